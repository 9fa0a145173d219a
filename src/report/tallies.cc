// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "report/tallies.h"

#include <algorithm>
#include <utility>

#include "database/database_reply.h"
#include "files/fixed_lines.h"
#include "report/log_lines.h"
#include "run/end_of_run.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr size_t kShownBytes = 60;
// The most pairs of error entries and glue reports aligned as a whole (a table of 4 bytes each).
constexpr size_t kMostErrorPairs = size_t{4} << 20;

// Whether the server's search finds the record: a heading holds the key (a request without
// a number finds none).
bool IsInDatabase(const std::vector<std::string>& headings, std::string_view key) {
  return !key.empty() && key.front() != ' ' &&
         std::any_of(headings.begin(), headings.end(),
                     [&](const std::string& heading) { return HeadingMatches(heading, key); });
}

void NoteDamaged(Tallies& tallies, LogFileRead& read, long line, std::string_view text) {
  ++tallies.damaged;
  ++read.damaged;
  if (tallies.damaged_lines.size() < kShownDamaged) {
    tallies.damaged_lines.push_back({read.file, line, std::string(text.substr(0, kShownBytes))});
  }
}

// The record a record request asked for, as an id in directory.records; whether the database
// holds it is told when it is first asked for.
uint32_t RecordOf(std::string_view key, DirectoryTallies& directory) {
  bool added = false;
  const uint32_t id = directory.records.Insert(key, &added);
  if (added) directory.records.item(id).value.found = IsInDatabase(directory.headings, key);
  return id;
}

// What the subject asks for, told by the server's word split once per distinct subject.
SubjectKind KindOf(std::string_view subject, DirectoryTallies& directory, std::string& search_key) {
  const int64_t known = directory.subjects.Find(subject);
  if (known >= 0) return directory.subjects.item(static_cast<uint32_t>(known)).value;
  SubjectKind kind;
  kind.kind = KindOfSubject(subject, &search_key);
  if (kind.kind == RequestKind::kRecord) kind.record = RecordOf(search_key, directory);
  // A table of them all would grow with the entries when every subject is another one.
  if (subject.size() <= kLongestSubjectKept && directory.subjects.size() < kSubjectsKept) {
    directory.subjects[subject] = kind;
  }
  return kind;
}

void CountEntry(const LogEntry& entry, Tallies& tallies, DirectoryTallies& directory,
                std::string& search_key) {
  ++tallies.requests;
  if (tallies.first_date == 0 || entry.date < tallies.first_date) tallies.first_date = entry.date;
  if (entry.date > tallies.last_date) tallies.last_date = entry.date;
  SubjectKind kind;
  if (!KindOfStatus(entry.status, &kind.kind)) kind = KindOf(entry.subject, directory, search_key);
  const int k = static_cast<int>(kind.kind);
  ++tallies.kinds[k];
  // Entries come in the order of time: the day of the entry before is looked up once.
  if (entry.date != tallies.current_date) {
    tallies.current_day = &tallies.days[entry.date];
    tallies.current_date = entry.date;
  }
  ++(*tallies.current_day)[k];
  ++tallies.hours[entry.hour];
  // Most entries have the status of the entry before.
  if (tallies.current_status == nullptr ||
      !SameBytes(tallies.current_status->first, entry.status)) {
    auto status = tallies.statuses.find(entry.status);
    if (status == tallies.statuses.end()) {
      status = tallies.statuses.emplace(std::string(entry.status), 0).first;
    }
    tallies.current_status = &*status;
  }
  ++tallies.current_status->second;

  bool added = false;
  const uint32_t sender_id = tallies.senders.Insert(entry.sender, &added);
  SenderTally& sender = tallies.senders.item(sender_id).value;
  if (added) {
    // The home BBS of a forwarded sender, told once.
    const size_t at = entry.sender.find('@');
    if (at != std::string_view::npos) {
      sender.home_bbs = tallies.home_bbs.Insert(entry.sender.substr(at + 1));
    }
  }
  ++sender.requests;
  if (sender.home_bbs >= 0) ++tallies.home_bbs.item(static_cast<uint32_t>(sender.home_bbs)).value;
  if (kind.kind == RequestKind::kInformation) {
    // Every reply of the information service goes to the hold file for a sender held back.
    ++directory.information[entry.sender];
  }
  if (kind.record >= 0) {
    RecordTally& record = directory.records.item(static_cast<uint32_t>(kind.record)).value;
    ++record.requests;
    if (!record.found) {
      directory.record_senders.InsertSoon(static_cast<uint32_t>(kind.record), sender_id);
    }
  }
}

void SortByCount(std::vector<Ranked>& ranked) {
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
}

}  // namespace

std::vector<Ranked> ByCount(const TextTable<long>& tally) {
  std::vector<Ranked> ranked;
  ranked.reserve(tally.size());
  for (const auto& [name, count] : tally) ranked.push_back({std::string(name), count});
  SortByCount(ranked);
  return ranked;
}

std::vector<Ranked> ByCount(const TextTable<SenderTally>& tally) {
  std::vector<Ranked> ranked;
  ranked.reserve(tally.size());
  for (const auto& [name, sender] : tally) ranked.push_back({std::string(name), sender.requests});
  SortByCount(ranked);
  return ranked;
}

bool PairSet::Insert(uint32_t first, uint32_t second) {
  if (2 * (size_ + 1) > slots_.size()) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(1024, 2 * old.size()), 0);
    size_ = 0;
    for (uint64_t slot : old) {
      if (slot != 0)
        Insert(static_cast<uint32_t>((slot - 1) >> 32), static_cast<uint32_t>(slot - 1));
    }
  }
  const uint64_t key = (uint64_t{first} << 32 | second) + 1;
  const size_t mask = slots_.size() - 1;
  for (size_t at = Hash(key) & mask;; at = (at + 1) & mask) {
    if (slots_[at] == key) return false;
    if (slots_[at] == 0) {
      slots_[at] = key;
      ++size_;
      return true;
    }
  }
}

uint64_t PairSet::Hash(uint64_t key) {
  // The bits mixed (the finaliser of MurmurHash3), so that near pairs fall apart.
  uint64_t hash = key ^ (key >> 33);
  hash *= 0xff51afd7ed558ccdULL;
  return hash ^ (hash >> 33);
}

void PairSet::InsertSoon(uint32_t first, uint32_t second) {
  Flush();
  soon_ = (uint64_t{first} << 32 | second) + 1;
  if (!slots_.empty()) __builtin_prefetch(&slots_[Hash(soon_) & (slots_.size() - 1)]);
}

void PairSet::Flush() {
  if (soon_ == 0) return;
  const uint64_t pair = soon_ - 1;
  soon_ = 0;
  Insert(static_cast<uint32_t>(pair >> 32), static_cast<uint32_t>(pair));
}

void CollectRecordSenders(DirectoryTallies& directory) {
  directory.record_senders.ForEach([&](uint32_t record, uint32_t sender) {
    directory.records.item(record).value.senders.push_back(sender);
  });
  directory.record_senders = PairSet();
}

std::string_view CallOf(std::string_view address) { return address.substr(0, address.find('@')); }

namespace {

// Opens a log for counting and enters it among the logs read, with the error when it cannot be
// opened; the entry stays the last of `tallies.logs` while the log is counted.
LogFileRead& OpenLog(const std::string& path, Tallies& tallies, LogLines& lines, bool* opened) {
  tallies.logs.push_back({path, 0, 0, ""});
  LogFileRead& read = tallies.logs.back();
  *opened = lines.Open(path, &read.error);
  return read;
}

// Reads line `step` (2 to 4) of an ERROR.LOG entry into `error`, and moves `step` on: 0 once
// its hyphens ended it. False when the line is none that may stand there.
bool ReadErrorLine(std::string_view line, int& step, ExecutionErrorEntry& error) {
  switch (step) {
    case 1:
      error.explanation = std::string(line.substr(0, kShownBytes));
      step = 2;
      return true;
    case 2: {
      LogEntry entry;
      const std::string_view shown = TrimRight(line);
      if (!shown.empty() && ReadLogLine(shown, &entry) == LogLine::kEntry) {
        error.date = entry.date;
        error.time = std::string(entry.time);
      }
      step = 3;
      return true;
    }
    case 3:
      if (line.starts_with(kLastFileOpened)) {
        error.last_file = std::string(line.substr(kLastFileOpened.size(), kShownBytes));
        step = 4;
        return true;
      }
      [[fallthrough]];
    default:
      if (line != kLogSeparator) return false;
      step = 0;
      return true;
  }
}

// A line of the glue log that shows a screen line of server `server`'s run: its date, and the
// screen line in *text.
bool ReadGlueLine(std::string_view line, std::string_view server, int* date,
                  std::string_view* text) {
  if (line.size() < 21 || line[10] != ' ' || line[13] != ':' || line[16] != ':' ||
      line[19] != ' ') {
    return false;
  }
  *date = ParseDate(line.substr(0, 10));
  const size_t program_end = line.find(": ", 20);
  if (*date == 0 || program_end == std::string_view::npos) return false;
  const std::string_view rest = line.substr(program_end + 2);
  if (!rest.starts_with(server) || !rest.substr(server.size()).starts_with(": ")) return false;
  *text = rest.substr(server.size() + 2);
  return true;
}

}  // namespace

void CountActivityLog(const std::string& path, Tallies& tallies, DirectoryTallies& directory) {
  LogLines lines;
  bool opened;
  LogFileRead& read = OpenLog(path, tallies, lines, &opened);
  if (!opened) return;
  std::string_view line;
  bool cut = false;
  LogEntry entry;
  std::string search_key;
  while (lines.Next(&line, &cut)) {
    const LogLine form = cut ? LogLine::kDamaged : ReadLogLine(line, &entry);
    if (form == LogLine::kEntry) {
      // The separator after it, passed over in the buffer (the entry's views stay valid).
      lines.SkipLine(kLogSeparator);
      if (!tallies.period.Holds(entry.date)) continue;
      ++read.entries;
      CountEntry(entry, tallies, directory, search_key);
    } else if (form == LogLine::kLowMemory) {
      ++tallies.low_memory;
    } else if (form == LogLine::kRestart) {
      ++tallies.restarts;
    } else if (form == LogLine::kDamaged) {
      NoteDamaged(tallies, read, lines.line_number(), line);
    }
  }
  read.error = lines.error();
}

void ReadErrorLog(const std::string& path, Tallies& tallies,
                  std::vector<ExecutionErrorEntry>& entries) {
  LogLines lines;
  bool opened;
  LogFileRead& read = OpenLog(path, tallies, lines, &opened);
  if (!opened) return;
  // An entry: its heading, the explanation, the padded log entry of the request before it
  // (empty before the first of its run), "Last file opened " + name when there was one, the
  // hyphens.
  std::string_view line;
  bool cut = false;
  int step = 0;  // the line of the entry being read; 0: between entries
  ExecutionErrorEntry error;
  auto finish = [&]() {
    step = 0;
    error.log = tallies.logs.size() - 1;
    entries.push_back(std::move(error));
  };
  while (lines.Next(&line, &cut)) {
    int number = 0;
    if (!cut && IsErrorHeading(line, &number)) {
      if (step != 0) finish();
      error = ExecutionErrorEntry{};
      error.number = number;
      step = 1;
      continue;
    }
    if (step == 0 && line.empty()) continue;
    if (step != 0 && ReadErrorLine(line, step, error)) {
      if (step == 0) finish();
      continue;
    }
    if (step != 0) finish();
    NoteDamaged(tallies, read, lines.line_number(), line);
  }
  if (step != 0) finish();
  read.error = lines.error();
}

void ReadGlueLog(const std::string& path, std::string_view server, Tallies& tallies,
                 std::vector<GlueErrorLine>& lines) {
  LogLines log;
  bool opened;
  LogFileRead& read = OpenLog(path, tallies, log, &opened);
  if (!opened) return;
  std::string_view line;
  bool cut = false;
  std::string waiting;  // "PROGRAM: NAME: " of the report whose explanation comes next
  while (log.Next(&line, &cut)) {
    // "YYYY-MM-DD HH:MM:SS PROGRAM: NAME: " + a screen line of the run.
    std::string_view text;
    int date = 0;
    if (cut || !ReadGlueLine(line, server, &date, &text)) continue;
    const std::string_view prefix = line.substr(20, text.data() - line.data() - 20);
    if (!waiting.empty() && prefix == waiting) {
      lines.back().explanation = std::string(text.substr(0, kShownBytes));
      waiting.clear();
    }
    int number = 0;
    if (!IsErrorScreenLine(text, &number)) continue;
    lines.push_back({date, std::string(line.substr(11, 8)), number, ""});
    ++read.entries;
    waiting = std::string(prefix);
  }
  read.error = log.error();
}

void DateErrors(std::vector<ExecutionErrorEntry>& entries,
                const std::vector<GlueErrorLine>& lines) {
  const size_t n = entries.size(), m = lines.size();
  auto same = [&](size_t i, size_t k) {
    return lines[k].number == entries[i].number &&
           TrimRight(lines[k].explanation) == TrimRight(entries[i].explanation);
  };
  auto date = [&](size_t i, size_t k) {
    if (entries[i].date != 0) return;
    entries[i].date = lines[k].date;
    entries[i].time = lines[k].time;
  };
  if (n * m > kMostErrorPairs) {
    // Too many to align: each entry, from the newest back, takes the next earlier report.
    size_t free_before = m;
    for (size_t i = n; i-- > 0 && free_before > 0;) {
      for (size_t k = free_before; k-- > 0;) {
        if (!same(i, k)) continue;
        date(i, k);
        free_before = k;
        break;
      }
    }
    return;
  }
  // The longest run of entries and reports that match in order: longest[i][k] for the entries
  // from i on and the reports from k on. Where two entries could take one report (a run the
  // glue did not start failed as the next one did), the later entry takes it.
  std::vector<uint32_t> longest((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t k) -> uint32_t& { return longest[i * (m + 1) + k]; };
  for (size_t i = n; i-- > 0;) {
    for (size_t k = m; k-- > 0;) {
      at(i, k) = same(i, k) ? at(i + 1, k + 1) + 1 : std::max(at(i + 1, k), at(i, k + 1));
    }
  }
  for (size_t i = 0, k = 0; i < n && k < m;) {
    if (same(i, k) && at(i, k) == at(i + 1, k + 1) + 1) {
      date(i++, k++);
    } else if (at(i + 1, k) >= at(i, k + 1)) {
      ++i;
    } else {
      ++k;
    }
  }
}

void CountErrors(std::vector<ExecutionErrorEntry>& entries, Tallies& tallies) {
  const bool period = tallies.period.IsGiven();
  for (ExecutionErrorEntry& error : entries) {
    if (error.date == 0) {
      ++tallies.undated_errors;
      if (period) continue;
    } else if (!tallies.period.Holds(error.date)) {
      continue;
    }
    ++tallies.logs[error.log].entries;
    ++tallies.errors;
    ++tallies.errors_by_number[error.number];
    tallies.error_entries.push_back(std::move(error));
    if (tallies.error_entries.size() > kShownErrors) {
      tallies.error_entries.erase(tallies.error_entries.begin());
    }
  }
}

}  // namespace talvorin
