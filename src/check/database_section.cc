// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The database: the records a run finds, and the record numbers that lead to another record.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <string_view>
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

// A heading as the report shows it: as far as its first kShownBytes bytes, with "..." after
// a longer one, so that the report holds no copy of a heading of any length.
constexpr size_t kShownBytes = 200;
std::string Shown(std::string_view heading) {
  return heading.size() <= kShownBytes ? std::string(heading)
                                       : std::string(heading.substr(0, kShownBytes)) + "...";
}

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
  std::string held;  // a heading longer than the buffer, held whole as a run holds it
  long number = 0;
  // Only headings are held whole: any other line is passed over in pieces.
  while (NextLineBounded(reader, kHeadingMark.size(), IsHeadingLine, &held, &line)) {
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

// The keys of the headings' record numbers, by their 64-bit hash, each with the line of the
// first heading whose record number gives it and of the first heading that holds it as
// HeadingMatches finds it (0 while none is known): a table of fixed entries, open addressing.
class KeyTable {
 public:
  struct Entry {
    uint64_t hash = 0;  // 0: an empty slot
    int64_t own = 0;
    int64_t holder = 0;
  };
  explicit KeyTable(size_t keys) {
    size_t slots = 16;
    shift_ = 60;
    while (slots < keys + keys / 3 + 1) {
      slots *= 2;
      --shift_;
    }
    slots_.assign(slots, Entry{});
  }
  // A key's hash, built from its last byte back to its first, so that the hashes of every
  // text that ends at one place of a heading come one from the other as the text grows to the
  // left (Extend), each then mixed (Mixed).
  static uint64_t Extend(uint64_t built, char byte) {
    return built * 0x100000001B3ull + static_cast<unsigned char>(byte) + 1;
  }
  static uint64_t Mixed(uint64_t built) {
    built ^= built >> 33;
    built *= 0xFF51AFD7ED558CCDull;
    built ^= built >> 33;
    return built == 0 ? 1 : built;
  }
  static uint64_t HashOf(std::string_view key) {
    uint64_t built = 0;
    for (size_t at = key.size(); at > 0; --at) built = Extend(built, key[at - 1]);
    return Mixed(built);
  }
  Entry& Add(uint64_t hash) {
    Entry& entry = Slot(hash);
    entry.hash = hash;
    return entry;
  }
  Entry* Find(uint64_t hash) {
    Entry& entry = Slot(hash);
    return entry.hash == 0 ? nullptr : &entry;
  }

 private:
  Entry& Slot(uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    // The high bits: the low ones of the keys of one share are alike.
    size_t at = static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
    while (slots_[at].hash != 0 && slots_[at].hash != hash) at = (at + 1) & mask;
    return slots_[at];
  }
  std::vector<Entry> slots_;
  int shift_;
};

// The keys one partition of the check keeps in memory: about 32 bytes each, so that its table
// stays near 12 MB. A database of more keys is parted by hash into as many partitions as it
// needs, each written to a temporary file and checked alone.
constexpr size_t kKeysPerShare = 384 * 1024;

// A record that a request for its number cannot reach: its line, the text asked for, the
// key, and the line of the first heading that holds the key.
struct Unreachable {
  int64_t line;
  std::string asked;
  std::string key;
  int64_t holder;
  bool operator<(const Unreachable& other) const { return line < other.line; }
};

// The first of the unreachable records, by line, and how many there are: the report names the
// first kUnreachableNamed, so that a database of one number throughout holds no more.
constexpr size_t kUnreachableNamed = 100;
struct UnreachableRecords {
  std::priority_queue<Unreachable> first;  // the latest on top, to be dropped first
  int64_t count = 0;
  void Add(Unreachable record) {
    ++count;
    if (first.size() == kUnreachableNamed && !(record < first.top())) return;
    first.push(std::move(record));
    if (first.size() > kUnreachableNamed) first.pop();
  }
};

// The keys of every heading's record number: how many, and the longest.
void CountKeys(const DatabaseFile& file, size_t* keys, size_t* longest) {
  EachHeading(file, [&](long, std::string_view heading) {
    const std::string key = KeyOf(heading);
    if (key.empty()) return;
    ++*keys;
    *longest = std::max(*longest, key.size());
  });
}

// One share of the keys (those whose hash is `share` modulo `shares`): the headings that give
// each, the first heading that holds each (tried at every place where a key can end, a blank or
// the heading's end, rather than every heading for every key), and the headings whose key an
// earlier heading holds.
void FindUnreachableShare(const DatabaseFile& file, size_t keys, size_t longest, uint64_t share,
                          uint64_t shares, UnreachableRecords* found) {
  KeyTable table(keys / shares + 1);
  size_t unfound = 0;
  EachHeading(file, [&](long number, std::string_view heading) {
    const std::string key = KeyOf(heading);
    const uint64_t hash = KeyTable::HashOf(key);
    if (key.empty() || hash % shares != share) return;
    KeyTable::Entry& entry = table.Add(hash);
    if (entry.own == 0) {
      entry.own = number;
      ++unfound;
    }
  });
  EachHeading(file, [&](long number, std::string_view heading) {
    for (size_t end = 1; unfound > 0 && end <= heading.size(); ++end) {
      if (end < heading.size() && heading[end] != ' ') continue;
      uint64_t built = 0;
      for (size_t length = 1; length <= std::min(longest, end); ++length) {
        built = KeyTable::Extend(built, heading[end - length]);
        const uint64_t hash = KeyTable::Mixed(built);
        if (hash % shares != share) continue;
        KeyTable::Entry* entry = table.Find(hash);
        if (entry == nullptr || entry->holder != 0) continue;
        entry->holder = number;
        --unfound;
      }
    }
  });
  EachHeading(file, [&](long number, std::string_view heading) {
    const std::string key = KeyOf(heading);
    const uint64_t hash = KeyTable::HashOf(key);
    if (key.empty() || hash % shares != share) return;
    const KeyTable::Entry* entry = table.Find(hash);
    if (entry == nullptr || entry->holder == 0 || entry->holder >= number) return;
    found->Add({number, Shown(RecordNumber(heading)), key.size() <= kShownBytes ? key : Shown(key),
                entry->holder});
  });
}

// A key's hash and the line of a heading: one that gives the key, or one that may hold it.
struct HashAtLine {
  uint64_t hash;
  int64_t line;
};

// A temporary file that cannot be made, written or read back.
struct TemporaryFileError {};

// A temporary file of HashAtLine entries, removed when closed: first the keys of one partition,
// then the headings that may hold them, each in the order of their lines.
class PartitionFile {
 public:
  PartitionFile() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw TemporaryFileError{};
  }
  PartitionFile(const PartitionFile&) = delete;
  PartitionFile& operator=(const PartitionFile&) = delete;
  ~PartitionFile() { std::fclose(file_); }
  void Put(HashAtLine entry) {
    if (std::fwrite(&entry, sizeof entry, 1, file_) != 1) throw TemporaryFileError{};
    ++written_;
  }
  void Rewind() {
    if (std::fflush(file_) != 0) throw TemporaryFileError{};
    std::rewind(file_);
  }
  HashAtLine Next() {
    HashAtLine entry{};
    if (std::fread(&entry, sizeof entry, 1, file_) != 1) throw TemporaryFileError{};
    return entry;
  }
  size_t keys = 0;  // the first entries, the keys; then written_ - keys holders
  size_t written() const { return written_; }

 private:
  std::FILE* file_;
  size_t written_ = 0;
};

// Whether a text's hash may be that of a key: a filter of fixed size (a false yes costs only an
// entry in a partition file), so that the holders written are mostly those of real keys.
class KeyFilter {
 public:
  KeyFilter() : bits_(kBytes / sizeof(uint64_t)) {}
  void Add(uint64_t hash) {
    for (int probe = 0; probe < kProbes; ++probe) {
      const uint64_t bit = Bit(hash, probe);
      bits_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
  bool MayHold(uint64_t hash) const {
    for (int probe = 0; probe < kProbes; ++probe) {
      const uint64_t bit = Bit(hash, probe);
      if ((bits_[bit / 64] & (uint64_t{1} << (bit % 64))) == 0) return false;
    }
    return true;
  }

 private:
  static constexpr size_t kBytes = 4 * 1024 * 1024;
  static constexpr int kProbes = 4;
  static uint64_t Bit(uint64_t hash, int probe) {
    const uint64_t step = (hash * 0x9E3779B97F4A7C15ull) | 1;
    return (hash + static_cast<uint64_t>(probe) * step) % (kBytes * 8);
  }
  std::vector<uint64_t> bits_;
};

// The partitions of the keys, by hash modulo their number.
struct Partitions {
  explicit Partitions(size_t count) : files(count) {}
  std::vector<PartitionFile> files;
  PartitionFile& Of(uint64_t hash) { return files[hash % files.size()]; }
};

// Writes each heading's key, and the line that gives it, to its partition.
void WriteKeys(const DatabaseFile& file, Partitions* partitions, KeyFilter* filter) {
  EachHeading(file, [&](long number, std::string_view heading) {
    const std::string key = KeyOf(heading);
    if (key.empty()) return;
    const uint64_t hash = KeyTable::HashOf(key);
    filter->Add(hash);
    PartitionFile& partition = partitions->Of(hash);
    partition.Put({hash, number});
  });
  for (PartitionFile& partition : partitions->files) partition.keys = partition.written();
}

// Writes, for every place where a key can end in a heading (a blank or the heading's end), the
// hash of each text that ends there and may be a key, with the heading's line. A hash written
// lately is not written again: the first heading that holds a key is all the check needs.
void WriteHolders(const DatabaseFile& file, size_t longest, const KeyFilter& filter,
                  Partitions* partitions) {
  constexpr int kRecentBits = 16;
  std::vector<uint64_t> recent(size_t{1} << kRecentBits, 0);
  EachHeading(file, [&](long number, std::string_view heading) {
    for (size_t end = 1; end <= heading.size(); ++end) {
      if (end < heading.size() && heading[end] != ' ') continue;
      uint64_t built = 0;
      for (size_t length = 1; length <= std::min(longest, end); ++length) {
        built = KeyTable::Extend(built, heading[end - length]);
        const uint64_t hash = KeyTable::Mixed(built);
        if (!filter.MayHold(hash)) continue;
        uint64_t& seen = recent[(hash * 0x9E3779B97F4A7C15ull) >> (64 - kRecentBits)];
        if (seen == hash) continue;
        seen = hash;
        partitions->Of(hash).Put({hash, number});
      }
    }
  });
}

// One partition alone: the first heading that gives each key, the first that holds it, and
// the headings whose key an earlier heading holds (their texts are read later, by line).
void CheckPartition(PartitionFile& partition, size_t table_keys, UnreachableRecords* found) {
  KeyTable table(table_keys);
  partition.Rewind();
  for (size_t at = 0; at < partition.keys; ++at) {
    const HashAtLine key = partition.Next();
    KeyTable::Entry& entry = table.Add(key.hash);
    if (entry.own == 0) entry.own = key.line;
  }
  for (size_t at = partition.keys; at < partition.written(); ++at) {
    const HashAtLine holder = partition.Next();
    KeyTable::Entry* entry = table.Find(holder.hash);
    if (entry != nullptr && entry->holder == 0) entry->holder = holder.line;
  }
  partition.Rewind();
  for (size_t at = 0; at < partition.keys; ++at) {
    const HashAtLine key = partition.Next();
    const KeyTable::Entry* entry = table.Find(key.hash);
    if (entry->holder != 0 && entry->holder < key.line)
      found->Add({key.line, {}, {}, entry->holder});
  }
}

// The keys parted by hash into `shares` temporary files, each checked alone; false when they
// cannot be written.
bool FindInPartitions(const DatabaseFile& file, size_t keys, size_t longest, size_t shares,
                      UnreachableRecords* found) {
  try {
    Partitions partitions(shares);
    {
      KeyFilter filter;
      WriteKeys(file, &partitions, &filter);
      WriteHolders(file, longest, filter, &partitions);
    }
    for (PartitionFile& partition : partitions.files) {
      CheckPartition(partition, keys / shares + 1, found);
    }
  } catch (const TemporaryFileError&) {
    return false;
  }
  return true;
}

// The first unreachable records by line, with the text asked for and the key read from their
// headings, and how many there are in all.
std::vector<Unreachable> FindUnreachable(const DatabaseFile& file, size_t keys_per_share,
                                         int64_t* count) {
  size_t keys = 0;
  size_t longest = 0;
  CountKeys(file, &keys, &longest);
  const size_t shares = std::max<size_t>(1, (keys + keys_per_share - 1) / keys_per_share);
  UnreachableRecords found;
  if (keys > 0 && (shares == 1 || !FindInPartitions(file, keys, longest, shares, &found))) {
    // All the keys at once, in memory; or, with no temporary file to part them into, a share
    // at a time, each in three passes over the database.
    found = UnreachableRecords{};
    for (uint64_t share = 0; share < shares; ++share) {
      FindUnreachableShare(file, keys, longest, share, shares, &found);
    }
  }
  *count = found.count;
  std::vector<Unreachable> named;
  for (; !found.first.empty(); found.first.pop()) named.push_back(found.first.top());
  std::reverse(named.begin(), named.end());
  EachHeading(file, [&](long number, std::string_view heading) {
    const auto record =
        std::lower_bound(named.begin(), named.end(), Unreachable{number, {}, {}, 0});
    if (record == named.end() || record->line != number) return;
    const std::string key = KeyOf(heading);
    record->asked = Shown(RecordNumber(heading));
    record->key = key.size() <= kShownBytes ? key : Shown(key);
  });
  return named;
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
      const std::string shown = Shown(heading);
      section.AddRow(LineLabel(number) + shown, {{"line", std::to_string(number), true},
                                                 {"heading", shown},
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
    // A file saved in another form shows its headings to the sysop, and none to a run.
    const ForeignForm form = ForeignFormOf(HeadOfStationFile(file.files, database), database);
    section.AddProblem("database.no-records", database,
                       "no line begins with \"Subject:\" (capital S, the colon, nothing before "
                       "it)" +
                           (form.what.empty() ? std::string() : ": the file " + form.what) +
                           ": every W and WHAT request gets the None found reply",
                       form.what.empty()
                           ? "begin every record with a heading line \"Subject: NUMBER TITLE\""
                           : form.fix);
  }
}

// The records that a request for their number cannot reach: the first heading that holds the
// number's key is another's. The headings of the records named are read in a last pass, and a
// record is named only when that heading holds the key indeed (the check finds keys by hash).
void FindUnreachableRecords(Section& section, const DatabaseFile& file, size_t keys_per_share) {
  int64_t count = 0;
  const std::vector<Unreachable> named = FindUnreachable(file, keys_per_share, &count);
  std::map<int64_t, std::string> holders;  // the headings of the holders, by line, as shown
  for (const Unreachable& record : named) holders[record.holder];
  EachHeading(file, [&](long number, std::string_view heading) {
    const auto holder = holders.find(number);
    if (holder == holders.end()) return;
    holder->second = Shown(heading);
    for (const Unreachable& record : named) {
      if (record.holder == number && !HeadingMatches(heading, record.key)) {
        holder->second.clear();  // a hash that two texts share: no holder after all
      }
    }
  });
  for (const Unreachable& record : named) {
    const std::string& holder = holders[record.holder];
    if (holder.empty()) continue;
    section.AddProblem("database.number-reaches-other", LineOf(file.name, record.line),
                       "a request for " + record.asked + " gets the record of line " +
                           std::to_string(record.holder) + " (" + holder + "), which holds " +
                           record.key +
                           " first: this record cannot be asked for "
                           "by its number",
                       "give it a number that no heading before it holds (" + record.key +
                           " followed by a blank or the end of the line)");
  }
  if (count > static_cast<int64_t>(named.size())) {
    section.AddRow("... and " + std::to_string(count - static_cast<int64_t>(named.size())) +
                   " more records that a request for their number cannot reach");
  }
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
  return BuildDatabaseSection(station, setup, kKeysPerShare);
}

Section BuildDatabaseSection(Station& station, const SetupFacts& setup, size_t keys_per_share) {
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
  FindUnreachableRecords(section, file, keys_per_share);
  DescribeCatalogueReply(section, station);
  return section;
}

}  // namespace talvorin
