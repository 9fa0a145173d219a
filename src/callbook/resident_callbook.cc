// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "callbook/resident_callbook.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "context/execution_error.h"
#include "files/text_reader.h"
#include "platform/multiplex_interrupt.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr int kCallbookMultiplex = kDefaultMultiplex;  // the only number it answers on
constexpr size_t kNameBytes = kNameField - 1;
constexpr std::string_view kIdentification = "Talvorin resident callbook";
// Without an index, so many calls are each looked for in the file before it is loaded whole.
constexpr size_t kScansBeforeLoading = 4;

std::string StoredName(std::string_view name) { return UpperCase(name.substr(0, kNameBytes)); }

// Field `number` (from 1) of a "|"-separated record, trimmed; empty when it has fewer fields.
std::string_view Field(std::string_view record, int number) {
  for (int i = 1; i < number; ++i) {
    size_t bar = record.find('|');
    if (bar == std::string_view::npos) return std::string_view();
    record.remove_prefix(bar + 1);
  }
  return Trim(record.substr(0, record.find('|')));
}

// The whole number a unique system identifier field begins with, as its digits without leading
// zeros (none for 0). Identifiers are numbers of any length.
std::string_view IdentifierDigits(std::string_view field) {
  size_t end = 0;
  while (end < field.size() && field[end] >= '0' && field[end] <= '9') ++end;
  size_t start = 0;
  while (start < end && field[start] == '0') ++start;
  return field.substr(start, end - start);
}

// True when identifier digits `a` stand for a higher number than `b`: the longer is higher,
// and of two as long the later in text order.
bool IsHigherIdentifier(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

// Up to 18 digits are held as their value in an identifier word; a longer identifier is held
// apart, the word then being this bit over its index.
constexpr size_t kValueDigits = 18;
constexpr uint64_t kHeldApart = uint64_t{1} << 63;

uint64_t IdentifierValue(std::string_view digits) {
  uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<uint64_t>(c - '0');
  return value;
}

// The call (upper-cased), the stored name and the identifier digits of a licence record; false
// when it lacks a call or a name.
bool ParseLicenceRecord(std::string_view line, std::string* call, std::string* name,
                        std::string_view* id) {
  std::string_view call_field = Field(line, 5);
  std::string_view name_field = Field(line, 9);
  if (name_field.empty()) name_field = Field(line, 8);
  if (call_field.empty() || name_field.empty()) return false;
  *id = IdentifierDigits(Field(line, 2));
  *call = UpperCase(call_field);
  *name = StoredName(name_field);
  return true;
}

// An empty line of a list, or a comment, which begins with ";" or "#" after its blanks.
bool IsListComment(std::string_view line) {
  line = Trim(line);
  return line.empty() || line[0] == ';' || line[0] == '#';
}

// The call (upper-cased) and the stored name of a list line; false for a line without both.
bool ParseListLine(std::string_view line, std::string* call, std::string* name) {
  if (IsListComment(line)) return false;
  line = Trim(line);
  size_t end = line.find_first_of(" \t,");
  if (end == 0 || end == std::string_view::npos) return false;  // no call, or no name after it
  size_t start = line.find_first_not_of(" \t,", end);
  if (start == std::string_view::npos) return false;
  std::string_view name_part = Trim(line.substr(start));
  if (name_part.empty()) return false;
  *call = UpperCase(line.substr(0, end));
  *name = StoredName(name_part);
  return true;
}

using AddEntry =
    std::function<void(const std::string&, const std::string&, std::string_view, bool)>;

// Reads an open callbook file of either form and hands every entry to `add`, with the record's
// identifier digits and true for the licence form, no digits and false for a list. False when
// the file cannot be read.
bool ReadCallbookFile(std::unique_ptr<ReadableFile> file, const AddEntry& add,
                      CallbookReading* reading) {
  CallbookReading met;
  try {
    TextReader reader(std::move(file));
    met.byte_order_mark = reader.SkipByteOrderMark();
    int form = 0;  // 0 not yet known, 1 licence entity file, 2 list of lines
    std::string_view line;
    std::string call, name;
    std::string_view id;
    while (reader.NextLine(&line)) {
      ++met.lines;
      if (form == 0) {
        if (line.empty()) continue;
        form = line.starts_with("EN|") ? 1 : 2;
        met.licence = form == 1;
      }
      bool entry = false;
      if (form == 1) {
        entry = line.starts_with("EN|") && ParseLicenceRecord(line, &call, &name, &id);
        if (entry) add(call, name, id, true);
      } else {
        entry = ParseListLine(line, &call, &name);
        if (entry) add(call, name, std::string_view(), false);
      }
      if (entry) {
        ++met.entries;
      } else if (!line.empty() && (form == 1 || !IsListComment(line))) {
        if (met.first_passed_over.size() < 10) met.first_passed_over.push_back(met.lines);
        ++met.passed_over;
      }
    }
    if (reading != nullptr) *reading = std::move(met);
  } catch (const ExecutionError&) {
    return false;
  }
  return true;
}

// The same, for the callbook file at `path`, a path of the machine.
bool ReadCallbookFile(FileSystem& files, const std::string& path, const AddEntry& add,
                      CallbookReading* reading) {
  if (path.empty()) return false;
  std::unique_ptr<ReadableFile> file;
  try {
    file = files.OpenPath(path);
  } catch (const ExecutionError&) {
    return false;
  }
  return ReadCallbookFile(std::move(file), add, reading);
}

}  // namespace

bool LoadCallbook(FileSystem& files, const std::string& path, CallbookTable* table,
                  CallbookReading* reading) {
  table->Clear();
  bool read = ReadCallbookFile(
      files, path,
      [&](const std::string& call, const std::string& name, std::string_view id, bool licence) {
        table->Add(call, name, id, licence);
      },
      reading);
  table->DropIdentifiers();
  if (!read) table->Clear();
  return read;
}

bool ReadCallbook(FileSystem& files, const std::string& path, CallbookReading* reading) {
  return ReadCallbookFile(
      files, path, [](const std::string&, const std::string&, std::string_view, bool) {}, reading);
}

void CallbookTable::Clear() {
  bytes_.clear();
  bytes_.shrink_to_fit();
  entries_ = std::vector<Entry>();
  slots_.Clear();
  DropIdentifiers();
}

void CallbookTable::DropIdentifiers() {
  identifiers_ = std::vector<uint64_t>();
  identifiers_apart_ = std::vector<std::string>();
}

uint64_t CallbookTable::HoldIdentifier(std::string_view digits) {
  if (digits.size() <= kValueDigits) return IdentifierValue(digits);
  identifiers_apart_.emplace_back(digits);
  return kHeldApart | (identifiers_apart_.size() - 1);
}

bool CallbookTable::IsAbove(std::string_view digits, uint64_t held) const {
  if (held & kHeldApart) return IsHigherIdentifier(digits, identifiers_apart_[held & ~kHeldApart]);
  return digits.size() > kValueDigits || IdentifierValue(digits) > held;
}

std::string_view CallbookTable::CallOf(const Entry& entry) const {
  return std::string_view(bytes_).substr(entry.offset, entry.call_size);
}

size_t CallbookTable::SlotOf(std::string_view call, uint32_t hash) const {
  return slots_.Find(hash, [&](size_t entry) { return CallOf(entries_[entry]) == call; });
}

uint32_t CallbookTable::HashOf(std::string_view call) {
  return static_cast<uint32_t>(std::hash<std::string_view>()(call));
}

void CallbookTable::Add(std::string_view call, std::string_view name, std::string_view id,
                        bool by_identifier) {
  slots_.MakeRoom(entries_.size(), 1024);
  const uint32_t hash = HashOf(call);
  size_t slot = SlotOf(call, hash);
  if (slots_.Holds(slot)) {
    Entry& entry = entries_[slots_.EntryAt(slot)];
    uint64_t& stored_id = identifiers_[slots_.EntryAt(slot)];
    if (!by_identifier || !IsAbove(id, stored_id)) return;
    stored_id = HoldIdentifier(id);
    entry.name_offset = bytes_.size();  // the replaced name's bytes stay unused
    entry.name_size = static_cast<uint8_t>(name.size());
    bytes_.append(name);
    return;
  }
  Entry entry;
  entry.offset = bytes_.size();
  entry.call_size = static_cast<uint32_t>(call.size());
  bytes_.append(call);
  entry.name_offset = bytes_.size();
  entry.name_size = static_cast<uint8_t>(name.size());
  bytes_.append(name);
  entries_.push_back(entry);
  identifiers_.push_back(HoldIdentifier(id));
  slots_.Put(slot, hash, entries_.size() - 1);
}

bool CallbookTable::Find(std::string_view call, std::string* name) const {
  if (slots_.empty()) return false;
  const size_t slot = SlotOf(call, HashOf(call));
  if (!slots_.Holds(slot)) return false;
  const Entry& entry = entries_[slots_.EntryAt(slot)];
  name->assign(bytes_, entry.name_offset, entry.name_size);
  return true;
}

ResidentCallbook::ResidentCallbook(FileSystem& files, std::string path, CallbookIndex* index)
    : files_(files), path_(std::move(path)), index_(index) {}

bool ResidentCallbook::Install() {
  if (index_ == nullptr) return LoadCallbook(files_, path_, &table_);
  if (path_.empty()) return false;
  std::unique_ptr<ReadableFile> file;
  try {
    file = files_.OpenPath(path_);
  } catch (const ExecutionError&) {
    return false;
  }
  const FileVersion version = file->opened().version;
  if (index_->Open(version)) return true;
  if (!index_->BeginWrite()) {
    scan_ = true;  // no index can be kept: each call is looked for in the file itself
    return true;
  }
  // The index is built from the table loaded as a run without one loads it, so that both
  // answer alike; the table then answers this run's own lookups when the index is not written.
  const bool read = ReadCallbookFile(
      std::move(file),
      [&](const std::string& call, const std::string& name, std::string_view id, bool licence) {
        table_.Add(call, name, id, licence);
      },
      nullptr);
  table_.DropIdentifiers();
  if (!read) {
    index_->AbandonWrite();
    table_.Clear();
    return false;
  }
  bool written = true;
  table_.ForEach([&](std::string_view call, std::string_view name) {
    written = written && index_->Add(call, name);
  });
  if (written && index_->FinishWrite(version)) {
    table_.Clear();
  } else {
    index_->AbandonWrite();
  }
  return true;
}

bool ResidentCallbook::Find(const std::string& call, std::string* name) {
  if (index_ != nullptr && index_->IsOpen()) return index_->Find(call, name);
  if (scan_ && scanned_.size() >= kScansBeforeLoading && !scanned_.contains(call)) {
    // A run that asks for many calls is served better by one reading of the whole file.
    scan_ = false;
    scanned_.clear();
    LoadCallbook(files_, path_, &table_);
  }
  if (!scan_) return table_.Find(call, name);
  auto seen = scanned_.find(call);
  if (seen == scanned_.end()) {
    // One pass over the file for the one call, by the loader's own rule of which entry wins.
    CallbookTable found;
    ReadCallbookFile(
        files_, path_,
        [&](const std::string& entry_call, const std::string& entry_name, std::string_view id,
            bool licence) {
          if (entry_call == call) found.Add(entry_call, entry_name, id, licence);
        },
        nullptr);
    std::string entry_name;
    const bool there = found.Find(call, &entry_name);
    seen = scanned_.emplace(call, there ? std::optional(entry_name) : std::nullopt).first;
  }
  if (!seen->second) return false;
  *name = *seen->second;
  return true;
}

Registers ResidentCallbook::Interrupt(int number, const Registers& in, const std::string& request,
                                      std::string& area) {
  Registers out = in;
  if (number != kMultiplexInterrupt || (in.ax >> 8) != kCallbookMultiplex) return out;
  int function = in.ax & 0xFF;
  if (function == kInstallationCheck && !loaded_) {
    loaded_ = true;
    available_ = Install();
  }
  if (!available_) return out;
  if (function == kInstallationCheck) {
    out.ax = static_cast<uint16_t>((kCallbookMultiplex << 8) | kInstalled);
  } else if (function == kRequestFunction && !request.empty()) {
    if (request[0] == kInformationRequest) {
      area.replace(0, std::min(area.size(), kIdentification.size()),
                   kIdentification.substr(0, area.size()));
    } else if (request[0] == kLookupRequest) {
      Lookup(request, area);
    }
  }
  return out;
}

void ResidentCallbook::Lookup(const std::string& request, std::string& area) {
  size_t mark = request.find('?');
  if (mark == std::string::npos) return;
  size_t end = request.find_first_of(std::string_view(" \0", 2), mark + 1);
  std::string call = UpperCase(std::string_view(request).substr(mark + 1, end - mark - 1));
  std::string field;
  if (!Find(call, &field) || area.size() < kNameOffset + kNameBytes + 1) return;
  area.replace(0, std::min(call.size(), kNameOffset), call.substr(0, kNameOffset));
  field += '\0';
  area.replace(kNameOffset, field.size(), field);
}

Registers InstalledCallbook::Interrupt(int number, const Registers& in, const std::string& request,
                                       std::string& area) {
  if (!callbook_) {
    index_ = std::make_unique<CallbookIndex>(CallbookCacheDirectory(), keep_index_);
    callbook_ = std::make_unique<ResidentCallbook>(
        files_, platform_.GetEnvironment("TALVORIN_CALLBOOK"), index_.get());
  }
  return callbook_->Interrupt(number, in, request, area);
}

}  // namespace talvorin
