// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The database: the records a run finds, and the record numbers that lead to another record.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/dry_run.h"
#include "check/station.h"
#include "check/station_files.h"
#include "context/execution_error.h"
#include "database/database_image.h"
#include "database/database_reply.h"
#include "files/file_names.h"
#include "files/text_reader.h"
#include "intake/split_subject.h"
#include "platform/file_system.h"
#include "text/hash_slots.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr size_t kHeadingsShown = 100;
// The local user whose catalogue request the section shows when no sender is asked about: a
// call without a home BBS, as the split table's LOCAL rule takes it.
constexpr std::string_view kLocalUserCall = "N0CALL";

// The database file, read afresh for each pass over its lines, so that it is never held whole.
struct DatabaseFile {
  FileSystem& files;
  std::string name;
};

// For each key that a heading's record number gives: the first heading that holds it (its
// line; 0 while none was found), and how many headings it is the record number's key of.
struct Holder {
  int64_t line = 0;
  int64_t own = 0;
};

// The holders by key, packed (the keys' bytes in one string, a small entry each, found through
// hashed slots), as a database may give a key for every one of its records.
class HolderTable {
 public:
  // The holder of `key`, added when there is none.
  Holder& Add(std::string_view key) {
    slots_.MakeRoom(entries_.size(), 1024);
    const uint32_t hash = HashOf(key);
    const size_t slot = SlotOf(key, hash);
    if (slots_.Holds(slot)) return entries_[slots_.EntryAt(slot)].holder;
    entries_.push_back({bytes_.size(), key.size(), Holder{}});
    bytes_.append(key);
    slots_.Put(slot, hash, entries_.size() - 1);
    return entries_.back().holder;
  }
  // The holder of `key`; null when there is none.
  Holder* Find(std::string_view key) {
    const size_t entry = EntryOf(key);
    return entry == kNone ? nullptr : &entries_[entry].holder;
  }
  const Holder* Find(std::string_view key) const {
    const size_t entry = EntryOf(key);
    return entry == kNone ? nullptr : &entries_[entry].holder;
  }
  size_t size() const { return entries_.size(); }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  struct Entry {
    size_t offset;
    size_t size;
    Holder holder;
  };
  static uint32_t HashOf(std::string_view key) {
    return static_cast<uint32_t>(std::hash<std::string_view>()(key));
  }
  size_t EntryOf(std::string_view key) const {
    if (slots_.empty()) return kNone;
    const size_t slot = SlotOf(key, HashOf(key));
    return slots_.Holds(slot) ? slots_.EntryAt(slot) : kNone;
  }
  size_t SlotOf(std::string_view key, uint32_t hash) const {
    return slots_.Find(hash, [&](size_t entry) {
      return std::string_view(bytes_).substr(entries_[entry].offset, entries_[entry].size) == key;
    });
  }

  std::string bytes_;
  std::vector<Entry> entries_;
  HashSlots slots_;
};

struct Holders {
  HolderTable of_key;
  // The texts of the holders that a finding names: only those of a key that another heading
  // than its holder has for its own, so that a database without such numbers keeps no text.
  std::unordered_map<std::string, std::string> texts;
};

// The number a user who reads the catalogue line of a heading sends for it: the first word
// after "Subject:", when it holds a digit.
std::string RecordNumber(std::string_view heading) {
  std::string_view rest = TrimLeft(heading.substr(kHeadingMark.size()));
  rest = rest.substr(0, rest.find(' '));
  return rest.find_first_of("0123456789") == std::string_view::npos ? std::string()
                                                                    : std::string(rest);
}

// Calls `each` with the line number and text of every heading line of the database file.
template <typename Each>
long EachHeading(const DatabaseFile& file, Each each) {
  TextReader reader(file.files, file.name);
  reader.SkipByteOrderMark();  // as a run does; the files section tells of it
  std::string_view line;
  long number = 0;
  while (reader.NextLine(&line)) {
    ++number;
    if (IsHeadingLine(line)) each(number, line);
  }
  return number;
}

// The search key of a request for a heading's record number; empty when it has none.
std::string KeyOf(std::string_view heading) {
  const std::string asked = RecordNumber(heading);
  return asked.empty() ? "" : CutSubjectWords(asked).search_key;
}

// For every key that a heading's record number gives, the first heading that holds it as
// HeadingMatches finds it: found in one pass over the headings, each tried for the keys that
// end where a blank or its end follows, instead of every heading for every key.
Holders FirstHolders(const DatabaseFile& file) {
  Holders first;
  size_t longest = 0;
  EachHeading(file, [&](long, std::string_view heading) {
    const std::string key = KeyOf(heading);
    if (key.empty()) return;
    longest = std::max(longest, key.size());
    ++first.of_key.Add(key).own;
  });
  size_t unfound = first.of_key.size();
  EachHeading(file, [&](long number, std::string_view heading) {
    std::string own;  // the heading's own key, once a key it holds is found
    bool own_known = false;
    for (size_t end = 1; unfound > 0 && end <= heading.size(); ++end) {
      if (end < heading.size() && heading[end] != ' ') continue;
      for (size_t length = 1; length <= std::min(longest, end); ++length) {
        const std::string_view key = heading.substr(end - length, length);
        Holder* found = first.of_key.Find(key);
        if (found == nullptr || found->line != 0) continue;
        found->line = number;
        --unfound;
        if (!own_known) {
          own = KeyOf(heading);
          own_known = true;
        }
        if (found->own > 1 || key != own) first.texts[std::string(key)] = heading;
      }
    }
  });
  return first;
}

// Whether the database file can be read as a run reads it; false when there is none to check,
// with a row or a note that says why.
bool OpenDatabase(Section& section, FileAccess& access, const RunContext& run) {
  const std::string database =
      DatabaseFileName(run.setup.directory_prefix, ServerName(run.request_file));
  const std::string& prefix = run.setup.directory_prefix;
  if (!prefix.empty() &&
      LookAtFile(access, *run.files, prefix).probe.kind != EntryKind::kDirectory) {
    section.AddRow("not checked: the directory prefix names no directory (see the setup file)");
    return false;
  }
  if (!FindFile(*run.files, database)) {
    section.AddNote("database.missing", database,
                    "no database file: every request gets the Not recognized reply");
    return false;
  }
  try {
    TextReader reader(*run.files, database);
  } catch (const ExecutionError& failure) {
    section.AddRow("cannot be read (error " + ValueText(failure.number) + "): see the files above");
    return false;
  }
  return true;
}

// A row that counts the records and lines, one for each of the first headings, and the problem
// of a database without a heading.
void DescribeRecords(Section& section, const DatabaseFile& file) {
  const std::string& database = file.name;
  long records = 0;
  const long lines = EachHeading(file, [&](long number, std::string_view heading) {
    if (records++ < static_cast<long>(kHeadingsShown)) {
      section.AddRow(LineLabel(number) + std::string(heading),
                     {{"line", std::to_string(number), true},
                      {"heading", std::string(heading)},
                      {"number", RecordNumber(heading)}});
    }
  });
  section.rows.insert(
      section.rows.begin(),
      Row{std::to_string(records) + (records == 1 ? " record" : " records") + " in " +
              std::to_string(lines) + " lines",
          {{"records", std::to_string(records), true}, {"lines", std::to_string(lines), true}}});
  if (records > static_cast<long>(kHeadingsShown)) {
    section.AddRow("... and " + std::to_string(records - static_cast<long>(kHeadingsShown)) +
                   " more records");
  }
  if (records == 0) {
    section.AddProblem("database.no-records", database,
                       "no line begins with \"Subject:\" (capital S, the colon, nothing before "
                       "it): every W and WHAT request gets the None found reply",
                       "begin every record with a heading line \"Subject: NUMBER TITLE\"");
  }
}

// The records that a request for their number cannot reach: the first heading that holds the
// number's key is another's.
void FindUnreachableRecords(Section& section, const DatabaseFile& file) {
  const std::string& database = file.name;
  const Holders first = FirstHolders(file);
  EachHeading(file, [&](long number, std::string_view heading) {
    const std::string key = KeyOf(heading);
    if (key.empty()) return;
    // A key missing from the passes before is of a file changed in between: nothing to tell.
    const Holder* found = first.of_key.Find(key);
    if (found == nullptr) return;
    const Holder& holder = *found;
    const auto text = first.texts.find(key);
    if (holder.line == 0 || holder.line >= number || text == first.texts.end()) return;
    section.AddProblem("database.number-reaches-other", LineOf(database, number),
                       "a request for " + RecordNumber(heading) + " gets the record of line " +
                           std::to_string(holder.line) + " (" + text->second + "), which holds " +
                           key +
                           " first: this record cannot be asked for "
                           "by its number",
                       "give it a number that no heading before it holds (" + key +
                           " followed by a blank or the end of the line)");
  });
}

// What a catalogue request from a local user (or the sender asked about) would get, as the
// server writes it. The BBS's own call would be server mail, which gets no reply.
void DescribeCatalogueReply(Section& section, Station& station) {
  const std::string sender =
      station.options.sender.empty() ? std::string(kLocalUserCall) : station.options.sender;
  std::string run_error;
  const ReplyPrediction w = PredictReply(station, sender, "W", &run_error);
  if (w.made) {
    section.AddRow("a W request from " + sender + " gets: " + PredictionText(w),
                   PredictionFields(w));
  } else if (!run_error.empty()) {
    section.AddRow("a W request from " + sender + " ends a run with an execution error (" +
                   ErrorSummary(run_error) + ")");
  }
}

}  // namespace

Section BuildDatabaseSection(Station& station, const SetupFacts& setup) {
  Section section{"database", "Database", {}, {}};
  if (!setup.read) {
    section.AddRow("not checked: the setup file gives no directory prefix");
    return section;
  }
  const std::string database =
      DatabaseFileName(station.run.setup.directory_prefix, ServerName(station.run.request_file));
  section.title += " " + database;
  if (!OpenDatabase(section, *station.access, station.run)) return section;
  const DatabaseFile file{*station.run.files, database};
  DescribeRecords(section, file);
  FindUnreachableRecords(section, file);
  DescribeCatalogueReply(section, station);
  return section;
}

}  // namespace talvorin
