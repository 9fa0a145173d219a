// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "report/tallies.h"

#include <algorithm>
#include <utility>

#include "report/log_lines.h"
#include "run/activity_log.h"

namespace talvorin {

namespace {

constexpr size_t kShownBytes = 60;

void NoteDamaged(Tallies& tallies, LogFileRead& read, long line, std::string_view text) {
  ++tallies.damaged;
  ++read.damaged;
  if (tallies.damaged_lines.size() < kShownDamaged) {
    tallies.damaged_lines.push_back({read.file, line, std::string(text.substr(0, kShownBytes))});
  }
}

void CountEntry(const LogEntry& entry, Tallies& tallies, DirectoryTallies& directory,
                std::string& search_key) {
  ++tallies.requests;
  if (tallies.first_date == 0 || entry.date < tallies.first_date) tallies.first_date = entry.date;
  if (entry.date > tallies.last_date) tallies.last_date = entry.date;
  const RequestKind kind = KindOfRequest(entry, &search_key);
  const int k = static_cast<int>(kind);
  ++tallies.kinds[k];
  ++tallies.days[entry.date][k];
  ++tallies.hours[entry.hour];
  auto status = tallies.statuses.find(entry.status);
  if (status == tallies.statuses.end()) {
    status = tallies.statuses.emplace(std::string(entry.status), 0).first;
  }
  ++status->second;

  auto sender = tallies.senders.find(entry.sender);
  if (sender == tallies.senders.end()) {
    sender = tallies.senders.emplace(std::string(entry.sender), 0).first;
  }
  ++sender->second;
  if (kind == RequestKind::kInformation) {
    // Every reply of the information service goes to the hold file for a sender held back.
    auto information = directory.information.find(entry.sender);
    if (information == directory.information.end()) {
      information = directory.information.emplace(entry.sender, 0).first;
    }
    ++information->second;
  }
  const size_t at = entry.sender.find('@');
  if (at != std::string_view::npos) {
    const std::string_view bbs = entry.sender.substr(at + 1);
    auto home = tallies.home_bbs.find(bbs);
    if (home == tallies.home_bbs.end()) home = tallies.home_bbs.emplace(bbs, 0).first;
    ++home->second;
  }

  if (kind == RequestKind::kRecord) {
    auto record = directory.records.find(search_key);
    if (record == directory.records.end()) {
      record = directory.records.emplace(search_key, RecordTally{}).first;
    }
    ++record->second.requests;
    record->second.senders.insert(&sender->first);
  }
}

}  // namespace

std::vector<Ranked> ByCount(const TextMap<long>& tally) {
  std::vector<Ranked> ranked;
  ranked.reserve(tally.size());
  for (const auto& [name, count] : tally) ranked.push_back({name, count});
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  return ranked;
}

std::string_view CallOf(std::string_view address) { return address.substr(0, address.find('@')); }

void CountActivityLog(const std::string& path, Tallies& tallies, DirectoryTallies& directory) {
  tallies.logs.push_back({path, 0, 0, ""});
  LogFileRead& read = tallies.logs.back();
  LogLines lines;
  if (!lines.Open(path, &read.error)) return;
  std::string_view line;
  bool cut = false;
  LogEntry entry;
  std::string search_key;
  while (lines.Next(&line, &cut)) {
    const LogLine form = cut ? LogLine::kDamaged : ReadLogLine(line, &entry);
    if (form == LogLine::kEntry) {
      if (!tallies.period.Holds(entry.date)) continue;
      ++read.entries;
      CountEntry(entry, tallies, directory, search_key);
    } else if (form == LogLine::kLowMemory) {
      ++tallies.low_memory;
    } else if (form == LogLine::kDamaged) {
      NoteDamaged(tallies, read, lines.line_number(), line);
    }
  }
  read.error = lines.error();
}

void CountErrorLog(const std::string& path, Tallies& tallies) {
  tallies.logs.push_back({path, 0, 0, ""});
  LogFileRead& read = tallies.logs.back();
  LogLines lines;
  if (!lines.Open(path, &read.error)) return;
  // An entry: its heading, the explanation, the padded log entry of the request before it
  // (empty before the first), "Last file opened " + name when there was one, the hyphens.
  std::string_view line;
  bool cut = false;
  int step = 0;  // the line of the entry being read; 0: between entries
  ExecutionErrorEntry error;
  auto finish = [&]() {
    step = 0;
    if (error.date == 0) {
      if (tallies.period.since != 0 || tallies.period.until != 0) return;
      ++tallies.undated_errors;
    } else if (!tallies.period.Holds(error.date)) {
      return;
    }
    ++read.entries;
    ++tallies.errors;
    ++tallies.errors_by_number[error.number];
    tallies.error_entries.push_back(std::move(error));
    if (tallies.error_entries.size() > kShownErrors) {
      tallies.error_entries.erase(tallies.error_entries.begin());
    }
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
    switch (step) {
      case 1:
        error.explanation = std::string(line.substr(0, kShownBytes));
        step = 2;
        continue;
      case 2: {
        LogEntry entry;
        const size_t end = line.find_last_not_of(' ');
        if (end != std::string_view::npos &&
            ReadLogLine(line.substr(0, end + 1), &entry) == LogLine::kEntry) {
          error.date = entry.date;
          error.time = std::string(entry.time);
        }
        step = 3;
        continue;
      }
      case 3:
        if (line.starts_with("Last file opened ")) {
          error.last_file = std::string(line.substr(17, kShownBytes));
          step = 4;
          continue;
        }
        [[fallthrough]];
      case 4:
        if (line == kLogSeparator) {
          finish();
          continue;
        }
        break;
      default:
        break;
    }
    if (step != 0) finish();
    NoteDamaged(tallies, read, lines.line_number(), line);
  }
  if (step != 0) finish();
  read.error = lines.error();
}

}  // namespace talvorin
