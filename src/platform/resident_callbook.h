// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The resident callbook of this platform: it answers the multiplex interrupt on number 99h from
// a callbook file, as a memory-resident callbook program answers it on DOS.

#ifndef TALVORIN_PLATFORM_RESIDENT_CALLBOOK_H_
#define TALVORIN_PLATFORM_RESIDENT_CALLBOOK_H_

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

namespace talvorin {

// Names by upper-case call, each upper-cased and cut to the 11 bytes that the reply's name
// field holds.
using CallbookEntries = std::unordered_map<std::string, std::string>;

// Reads a callbook file: the entity file of the public licence database (first non-empty line
// beginning "EN|"; call field 5, first name field 9 or entity name field 8; the record with the
// highest unique system identifier, field 2, wins), or lines "CALL NAME" (call, then blanks,
// tabs or commas, then the name; ";" and "#" lines skipped; the first entry of a call wins).
// Lines without a call or a name are passed over. False when the file cannot be read.
bool LoadCallbook(const std::string& path, CallbookEntries* entries);

class ResidentCallbook {
 public:
  // `path` is the callbook file, a Linux path; empty means no callbook is installed.
  explicit ResidentCallbook(std::string path);

  // Answers interrupt 2Fh on multiplex number 99h: AL=00h the installation check (AX=9901h),
  // AL=01h with request 03h the identification text, with request 04h the lookup, which writes
  // the upper-case call at offset 0 and the name, cut to 11 bytes, and 00h at offset 70 of
  // `area`. Any other call comes back unanswered, its registers unchanged.
  Registers Interrupt(int number, const Registers& in, const std::string& request,
                      std::string& area);

 private:
  void Lookup(const std::string& request, std::string& area) const;

  std::string path_;
  bool loaded_ = false;
  bool available_ = false;
  CallbookEntries entries_;
};

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_RESIDENT_CALLBOOK_H_
