// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The lines of the activity log TALVO.LOG and of ERROR.LOG as the server writes them, read
// back: which line a line is, the fields of a request's entry, and what kind of request and
// outcome an entry records.

#ifndef TALVORIN_REPORT_LOG_ENTRY_H_
#define TALVORIN_REPORT_LOG_ENTRY_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace talvorin {

enum class LogLine {
  kEntry,      // a request's entry
  kLowMemory,  // the entry of a run that had too little memory to start
  kRestart,    // the entry of a run that began a killed run's request file again
  kSeparator,  // the 66 hyphens after every entry
  kSendLine,   // the heading's first line, "SP " + BBS call + " < " + server address
  kTitle,      // the heading's second line, "TALVO log >" + date + " " + time
  kBlank,      // the heading's third line
  kDamaged,    // anything else: a torn, cut or edited line
};

// A request's entry: "MM-DD-YYYY HH:MM:SS  SENDER SUBJECT ** STATUS **". The views point into
// the line.
struct LogEntry {
  int date = 0;  // year * 10000 + month * 100 + day
  int hour = 0;
  std::string_view time;  // HH:MM:SS
  std::string_view sender;
  std::string_view subject;
  std::string_view status;
};

// Which line `line` is; for an entry, its fields in *entry.
LogLine ReadLogLine(std::string_view line, LogEntry* entry);

// The kinds of request, as the server's dispatch tells them apart. Server mail is a message
// that a server sent or that answers a server: the server answers none of them.
enum class RequestKind { kCatalogue, kList, kRecord, kInformation, kNotRecognized, kServerMail };
inline constexpr int kRequestKinds = 6;

// The kind of request an entry records, and for a record request what it asked for: the
// search key (the digits of its subject's last word that has any), or, for a subject without
// digits, which the search answers with None found, a blank and the first word (its first
// kMaxWordKept bytes), so that the names users try are told apart.
RequestKind KindOfRequest(const LogEntry& entry, std::string* record);
inline constexpr size_t kMaxWordKept = 20;

// The two steps of KindOfRequest. The status tells the kind alone for a request that got the
// not-recognized reply, had no subject or was server mail: then true, with the kind in *kind.
bool KindOfStatus(std::string_view status, RequestKind* kind);
// Otherwise the subject tells it, and what a record request asked for.
RequestKind KindOfSubject(std::string_view subject, std::string* record);

// The name of a kind as the reports show it: "catalogue", "list", "record", "information",
// "not recognized", "server mail".
const char* KindName(RequestKind kind);

// The first line of an ERROR.LOG entry, "*** Talvorin *** Execution error #" + number text.
bool IsErrorHeading(std::string_view line, int* number);

// The screen line of an execution error, "*** Talvorin ***  Execution ERROR #" + number text,
// as the BBS glue logs it (trailing blanks taken off or not).
bool IsErrorScreenLine(std::string_view line, int* number);

// A date as YYYY-MM-DD from year * 10000 + month * 100 + day.
std::string IsoDate(int date);

// A date given on the command line, YYYY-MM-DD or the log's MM-DD-YYYY, as year * 10000 +
// month * 100 + day; 0 when it is neither.
int ParseDate(std::string_view text);

}  // namespace talvorin

#endif  // TALVORIN_REPORT_LOG_ENTRY_H_
