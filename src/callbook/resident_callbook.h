// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The resident callbook: the program on the other side of the platform's interrupt port, which
// answers the multiplex interrupt on number 99h from a callbook file, as a memory-resident
// callbook program answers it on DOS. Whoever builds the machine installs it there.

#ifndef TALVORIN_CALLBOOK_RESIDENT_CALLBOOK_H_
#define TALVORIN_CALLBOOK_RESIDENT_CALLBOOK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/callbook_index.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "text/hash_slots.h"

namespace talvorin {

// Names by upper-case call, each upper-cased and cut to the 11 bytes that the reply's name field
// holds, packed for a callbook of millions of entries: calls and names side by side in one byte
// store, found through an open-addressing index of entry numbers and hashes: about 48 bytes an
// entry besides the calls and names themselves.
class CallbookTable {
 public:
  // Adds an entry. When the call is already there, the entry there stays, unless
  // `by_identifier` is set and `id`, the digits of a whole number without leading zeros, is
  // greater than the identifier it came with.
  void Add(std::string_view call, std::string_view name, std::string_view id, bool by_identifier);
  // The name of a call into `name`; false when the call has no entry.
  bool Find(std::string_view call, std::string* name) const;
  // The number of calls held.
  size_t size() const { return entries_.size(); }
  // Calls `visit` with each call and its name.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Entry& entry : entries_) {
      visit(CallOf(entry), std::string_view(bytes_).substr(entry.name_offset, entry.name_size));
    }
  }
  // Frees the identifiers, which only loading needs.
  void DropIdentifiers();
  void Clear();

 private:
  struct Entry {
    uint64_t offset = 0;  // of the call in bytes_
    uint64_t name_offset = 0;
    uint32_t call_size = 0;
    uint8_t name_size = 0;
  };
  std::string_view CallOf(const Entry& entry) const;
  static uint32_t HashOf(std::string_view call);
  // The slot that holds `call` (of hash `hash`), or the empty slot where it would go.
  size_t SlotOf(std::string_view call, uint32_t hash) const;
  // An identifier as identifiers_ holds it, and whether `digits` are above one held so.
  uint64_t HoldIdentifier(std::string_view digits);
  bool IsAbove(std::string_view digits, uint64_t held) const;

  std::string bytes_;
  std::vector<Entry> entries_;
  std::vector<uint64_t> identifiers_;           // by entry, while loading
  std::vector<std::string> identifiers_apart_;  // those too long for an identifier word
  HashSlots slots_;                             // by the calls' hashes
};

// What reading a callbook file met: its form, its lines, the entries read (a call read again
// counts again), and the lines passed over: neither empty nor, in a list, a comment, yet without
// an entry (in a licence file, also the lines that do not begin "EN|").
struct CallbookReading {
  bool licence = false;
  bool byte_order_mark = false;  // the file began with one, which was passed over
  int64_t lines = 0;
  int64_t entries = 0;
  int64_t passed_over = 0;
  std::vector<int64_t> first_passed_over;  // the numbers (from 1) of the first ten of them
};

// Reads a callbook file (a path of the machine, used as given) into a table, and tells what it
// met when `reading` is given: the entity file of
// the public licence database (first non-empty line beginning "EN|"; call field 5, first name
// field 9 or entity name field 8; the record with the highest unique system identifier, field
// 2, wins), or lines "CALL NAME" (call, then blanks, tabs or commas, then the name; ";" and "#"
// lines skipped; the first entry of a call wins). Lines without a call or a name are passed
// over. False when the file cannot be read.
bool LoadCallbook(FileSystem& files, const std::string& path, CallbookTable* table,
                  CallbookReading* reading = nullptr);

// Reads a callbook file as LoadCallbook does and tells what it met, keeping no entry: memory
// that does not grow with the file. False when the file cannot be read.
bool ReadCallbook(FileSystem& files, const std::string& path, CallbookReading* reading);

class ResidentCallbook : public ResidentProgram {
 public:
  // `path` is the callbook file, a path of the machine; empty means no callbook is installed.
  // With an `index`, the file is looked up through the index kept for its version, which the
  // first installation check builds when there is none; when none can be written, each of the
  // first calls is looked for in the file itself, once per run, and the file is loaded whole
  // for the calls after them. Without one the file is loaded whole.
  ResidentCallbook(FileSystem& files, std::string path, CallbookIndex* index = nullptr);

  // Answers interrupt 2Fh on multiplex number 99h: AL=00h the installation check (AX=9901h),
  // AL=01h with request 03h the identification text, with request 04h the lookup, which writes
  // the upper-case call at offset 0 and the name, cut to 11 bytes, and 00h at offset 70 of
  // `area`. Any other call comes back unanswered, its registers unchanged.
  Registers Interrupt(int number, const Registers& in, const std::string& request,
                      std::string& area) override;

 private:
  // Opens the index, builds it, or loads the table: false when the file cannot be read.
  bool Install();
  bool Find(const std::string& call, std::string* name);
  void Lookup(const std::string& request, std::string& area);

  FileSystem& files_;
  std::string path_;
  CallbookIndex* index_;
  bool scan_ = false;
  std::map<std::string, std::optional<std::string>> scanned_;  // the calls looked for so far
  bool loaded_ = false;
  bool available_ = false;
  CallbookTable table_;
};

// The resident callbook as a run installs it: the callbook file that TALVORIN_CALLBOOK names,
// looked up through its index in the cache directory (CallbookCacheDirectory), both told at the
// first interrupt. With `keep_index` false an index there is used, but none is written.
class InstalledCallbook : public ResidentProgram {
 public:
  InstalledCallbook(FileSystem& files, Platform& platform, bool keep_index = true)
      : files_(files), platform_(platform), keep_index_(keep_index) {}

  Registers Interrupt(int number, const Registers& in, const std::string& request,
                      std::string& area) override;

 private:
  FileSystem& files_;
  Platform& platform_;
  bool keep_index_;
  std::unique_ptr<CallbookIndex> index_;
  std::unique_ptr<ResidentCallbook> callbook_;
};

}  // namespace talvorin

#endif  // TALVORIN_CALLBOOK_RESIDENT_CALLBOOK_H_
