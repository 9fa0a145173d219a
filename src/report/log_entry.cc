// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "report/log_entry.h"

#include <cstdio>

#include "context/request_context.h"
#include "files/fixed_lines.h"
#include "intake/handle_requests.h"
#include "intake/split_subject.h"
#include "run/activity_log.h"
#include "run/end_of_run.h"
#include "text/text.h"

namespace talvorin {

namespace {

// The value of `count` digits at `text`, or -1 when one of them is not a digit.
int Digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The value of the two digits at `text`, or -1 when one of them is not a digit.
int TwoDigits(const char* text) {
  const unsigned tens = static_cast<unsigned char>(text[0]) - unsigned{'0'};
  const unsigned ones = static_cast<unsigned char>(text[1]) - unsigned{'0'};
  return tens <= 9 && ones <= 9 ? static_cast<int>(tens * 10 + ones) : -1;
}

// year * 10000 + month * 100 + day when the three are a date the log can hold, else 0.
int DateValue(int year, int month, int day) {
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  return year * 10000 + month * 100 + day;
}

// "MM-DD-YYYY" at the start of `text`, as DateValue gives it.
int LogDate(std::string_view text) {
  if (text.size() < 10 || text[2] != '-' || text[5] != '-') return 0;
  return DateValue(Digits(text, 6, 4), Digits(text, 0, 2), Digits(text, 3, 2));
}

}  // namespace

LogLine ReadLogLine(std::string_view line, LogEntry* entry) {
  // An entry begins with the digits of its date; the other lines never do.
  if (line.empty()) return LogLine::kBlank;
  if (line[0] < '0' || line[0] > '9') {
    if (line == kLogSeparator) return LogLine::kSeparator;
    if (line == kLowMemoryEntry) return LogLine::kLowMemory;
    if (line.size() > kRestartEntryStart.size() + kRestartEntryEnd.size() &&
        line.starts_with(kRestartEntryStart) && line.ends_with(kRestartEntryEnd)) {
      return LogLine::kRestart;
    }
    if (line.starts_with(kLogTitle)) return LogLine::kTitle;
    if (ParseSendLine(line)) return LogLine::kSendLine;
    return LogLine::kDamaged;
  }
  // Date, a blank, time, two blanks, then the sender, which holds no blank. Read in place, as
  // every entry of a year's log is.
  if (line.size() < 21 || line[2] != '-' || line[5] != '-' || line[10] != ' ' || line[13] != ':' ||
      line[16] != ':' || line[19] != ' ' || line[20] != ' ') {
    return LogLine::kDamaged;
  }
  const char* text = line.data();
  const int month = TwoDigits(text);
  const int day = TwoDigits(text + 3);
  const int century = TwoDigits(text + 6);
  const int year = TwoDigits(text + 8);
  entry->hour = TwoDigits(text + 11);
  entry->date = DateValue(century < 0 || year < 0 ? -1 : century * 100 + year, month, day);
  if (entry->date == 0 || entry->hour < 0 || entry->hour > 23 || TwoDigits(text + 14) < 0 ||
      TwoDigits(text + 17) < 0) {
    return LogLine::kDamaged;
  }
  entry->time = line.substr(11, 8);
  const size_t sender_end = line.find(' ', 21);
  if (sender_end == 21 || sender_end == std::string_view::npos || !line.ends_with(" **")) {
    return LogLine::kDamaged;
  }
  // The status is what stands between the last " ** " and the closing " **": a subject may
  // hold " ** " itself, a status text never does.
  const std::string_view body = line.substr(0, line.size() - 3);
  size_t status_at = body.size() - 4;  // the line is longer than 21 bytes
  while (status_at > sender_end && (text[status_at + 1] != '*' || text[status_at + 2] != '*' ||
                                    text[status_at] != ' ' || text[status_at + 3] != ' ')) {
    --status_at;
  }
  if (status_at < sender_end + 1) return LogLine::kDamaged;
  entry->sender = line.substr(21, sender_end - 21);
  entry->subject = line.substr(sender_end + 1, status_at - sender_end - 1);
  entry->status = body.substr(status_at + 4);
  return LogLine::kEntry;
}

RequestKind KindOfRequest(const LogEntry& entry, std::string* record) {
  RequestKind kind;
  if (KindOfStatus(entry.status, &kind)) {
    record->clear();
    return kind;
  }
  return KindOfSubject(entry.subject, record);
}

bool KindOfStatus(std::string_view status, RequestKind* kind) {
  if (status == kStatusNotRecognized) {
    *kind = RequestKind::kNotRecognized;
    return true;
  }
  if (status == kStatusNoSubject || status == kStatusBlankSubject) {
    *kind = RequestKind::kInformation;
    return true;
  }
  if (status == kStatusServerMail) {
    *kind = RequestKind::kServerMail;
    return true;
  }
  return false;
}

RequestKind KindOfSubject(std::string_view subject, std::string* record) {
  record->clear();
  SubjectWords words = CutSubjectWords(subject);
  if (words.first_word.empty() || IsInformationWord(words.first_word)) {
    return RequestKind::kInformation;
  }
  if (words.first_word == "W" || words.first_word == "WHAT") return RequestKind::kCatalogue;
  if (words.first_word == "WD") return RequestKind::kList;
  if (words.search_key.empty()) {
    record->assign(1, ' ');
    record->append(words.first_word, 0, kMaxWordKept);
  } else {
    record->swap(words.search_key);
  }
  return RequestKind::kRecord;
}

const char* KindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::kCatalogue:
      return "catalogue";
    case RequestKind::kList:
      return "list";
    case RequestKind::kRecord:
      return "record";
    case RequestKind::kInformation:
      return "information";
    case RequestKind::kServerMail:
      return "server mail";
    case RequestKind::kNotRecognized:
      break;
  }
  return "not recognized";
}

namespace {

// The number text after `heading` at the start of `line`.
bool NumberAfter(std::string_view line, std::string_view heading, int* number) {
  if (!line.starts_with(heading)) return false;
  std::string_view digits = line.substr(heading.size());
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  *number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || *number > 99999) return false;
    *number = *number * 10 + (c - '0');
  }
  return !digits.empty();
}

}  // namespace

bool IsErrorHeading(std::string_view line, int* number) {
  return NumberAfter(line, kErrorHeading, number);
}

bool IsErrorScreenLine(std::string_view line, int* number) {
  return NumberAfter(TrimRight(line), kErrorScreenHeading, number);
}

std::string IsoDate(int date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date / 10000, date / 100 % 100, date % 100);
  return text;
}

int ParseDate(std::string_view text) {
  if (text.size() != 10) return 0;
  if (text[4] == '-' && text[7] == '-') {
    return DateValue(Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2));
  }
  return LogDate(text);
}

}  // namespace talvorin
