// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/resident_callbook.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "context/execution_error.h"
#include "platform/files.h"

namespace talvorin {

namespace {

// Loads a callbook file into a map from call to name and answers register-style requests from it.
// The first installation check makes Interrupt call LoadCallbook, which picks one of two line
// parsers for the whole file. Both parsers fold calls with Upper, as Lookup does with the call
// asked for, so stored and requested calls match in any case. The check has to come first: until
// it has loaded the file, other requests return with registers and area unchanged.
constexpr int kMultiplexInterrupt = 0x2F;
constexpr int kCallbookMultiplex = 0x99;
constexpr size_t kNameOffset = 70;
constexpr size_t kNameBytes = 11;
constexpr std::string_view kIdentification = "Talvorin resident callbook";

std::string_view TrimBlanks(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::string_view();
  size_t end = text.find_last_not_of(' ');
  return text.substr(start, end - start + 1);
}

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Cuts to 11 bytes, so that the ending 00h still fits the 12-byte field: "Christopher Lee" is
// stored as "CHRISTOPHER".
std::string StoredName(std::string_view name) { return Upper(name.substr(0, kNameBytes)); }

// Field `number` (from 1) of a "|"-separated record, trimmed; empty when it has fewer fields.
std::string_view Field(std::string_view record, int number) {
  for (int i = 1; i < number; ++i) {
    size_t bar = record.find('|');
    if (bar == std::string_view::npos) return std::string_view();
    record.remove_prefix(bar + 1);
  }
  // The last field has no bar after it, and the count npos then takes the rest. The result points
  // into the record, which must outlive it.
  return TrimBlanks(record.substr(0, record.find('|')));
}

// Compared as numbers, 10 beats 9, which a text comparison would reverse. Reading stops at the
// first non-digit, and an empty field gives 0.
uint64_t Identifier(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

void AddLicenceRecord(std::string_view line, CallbookEntries* entries,
                      std::unordered_map<std::string, uint64_t>* identifiers) {
  std::string_view call = Field(line, 5);
  std::string_view name = Field(line, 9);
  if (name.empty()) name = Field(line, 8);
  if (call.empty() || name.empty()) return;
  uint64_t id = Identifier(Field(line, 2));
  std::string key = Upper(call);
  auto [it, inserted] = identifiers->try_emplace(key, id);
  // Records with identifiers 100, 250 and 180 for one call leave the name of 250; on a tie the
  // earlier record stays.
  if (!inserted && id <= it->second) return;
  it->second = id;
  (*entries)[std::move(key)] = StoredName(name);
}

void AddListLine(std::string_view line, CallbookEntries* entries) {
  line = TrimBlanks(line);
  if (line.empty() || line[0] == ';' || line[0] == '#') return;
  size_t end = line.find_first_of(" \t,");
  if (end == 0 || end == std::string_view::npos) return;  // no call, or no name after it
  std::string_view call = line.substr(0, end);
  // Skips a whole run of separators, so "AB1C, , John Doe" gives "John Doe"; blanks inside the
  // name stay.
  size_t start = line.find_first_not_of(" \t,", end);
  if (start == std::string_view::npos) return;
  std::string_view name = TrimBlanks(line.substr(start));
  if (name.empty()) return;
  entries->try_emplace(Upper(call), StoredName(name));
}

}  // namespace

bool LoadCallbook(const std::string& path, CallbookEntries* entries) {
  entries->clear();
  if (path.empty()) return false;
  try {
    TextReader reader(path, /*dos_name=*/false);
    std::unordered_map<std::string, uint64_t> identifiers;
    int form = 0;  // 0 not yet known, 1 licence entity file, 2 list of lines
    std::string line;
    while (!reader.AtEnd()) {
      reader.ReadLine(&line);
      if (form == 0) {
        if (line.empty()) continue;
        // Settled once, by the first line that is not empty; even a ";" line there makes the file
        // a list.
        form = line.rfind("EN|", 0) == 0 ? 1 : 2;
      }
      if (form == 1) {
        // Other record types in a licence file are passed over.
        if (line.rfind("EN|", 0) == 0) AddLicenceRecord(line, entries, &identifiers);
      } else {
        AddListLine(line, entries);
      }
    }
  } catch (const ExecutionError&) {
    // Drops the entries read before the failure, so false comes with an empty map.
    entries->clear();
    return false;
  }
  return true;
}

ResidentCallbook::ResidentCallbook(std::string path) : path_(std::move(path)) {}

Registers ResidentCallbook::Interrupt(int number, const Registers& in, const std::string& request,
                                      std::string& area) {
  Registers out = in;
  if (number != kMultiplexInterrupt || (in.ax >> 8) != kCallbookMultiplex) return out;
  int function = in.ax & 0xFF;
  if (function == 0 && !loaded_) {
    // Set before loading, so a failed load is not tried again at the next check.
    loaded_ = true;
    available_ = LoadCallbook(path_, &entries_);
  }
  if (!available_) return out;
  if (function == 0) {
    out.ax = static_cast<uint16_t>((kCallbookMultiplex << 8) | 0x01);
  } else if (function == 1 && !request.empty()) {
    if (request[0] == 0x03) {
      // Replaces as many bytes as it writes, so the area keeps its size; a 10-byte area gets the
      // first 10 characters.
      area.replace(0, std::min(area.size(), kIdentification.size()),
                   kIdentification.substr(0, area.size()));
    } else if (request[0] == 0x04) {
      Lookup(request, area);
    }
  }
  return out;
}

void ResidentCallbook::Lookup(const std::string& request, std::string& area) const {
  size_t mark = request.find('?');
  if (mark == std::string::npos) return;
  // The explicit length 2 keeps the NUL in the set of end marks. Without an end mark, end is npos
  // and substr takes the rest of the request.
  size_t end = request.find_first_of(std::string_view(" \0", 2), mark + 1);
  std::string call = Upper(std::string_view(request).substr(mark + 1, end - mark - 1));
  auto found = entries_.find(call);
  // The area needs 70 + 11 + 1 = 82 bytes; a smaller one, like an unknown call, is left untouched.
  if (found == entries_.end() || area.size() < kNameOffset + kNameBytes + 1) return;
  area.replace(0, std::min(call.size(), kNameOffset), call.substr(0, kNameOffset));
  // At most 12 bytes with the 00h, so the field ends by offset 81.
  std::string field = found->second + '\0';
  area.replace(kNameOffset, field.size(), field);
}

}  // namespace talvorin
