// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The request file: each message as a run reads it, the lines it passes over and why, what
// each request would get, and what failed and killed runs left beside it.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "check/dry_run.h"
#include "check/station.h"
#include "check/station_files.h"
#include "context/execution_error.h"
#include "files/file_names.h"
#include "files/text_reader.h"
#include "intake/read_request.h"
#include "intake/split_policy.h"
#include "intake/split_subject.h"
#include "platform/file_system.h"
#include "reply/progress_file.h"
#include "text/text.h"

namespace talvorin {

namespace {

// The lines of a file read once from its beginning, each with its number, as far as a byte
// offset: a bounded buffer however long the file or its lines, and no record kept of lines
// passed. A line is looked at as far as its first kLookedAt bytes, where the header, the
// forwarding line and the end line that the diagnoses look for stand.
constexpr size_t kLookedAt = 64 * 1024;

class LineCursor {
 public:
  LineCursor(FileSystem& files, const std::string& name) : reader_(files, name) {}
  // The next line, when it begins before `end`, and its number.
  bool Next(int64_t end, std::string_view* line, long* number) {
    if (Position() >= end ||
        !NextLineBounded(
            reader_, kLookedAt, [](std::string_view) { return false; }, &held_, line)) {
      return false;
    }
    *number = ++lines_;
    return true;
  }
  // Passes over the lines that begin before `offset`.
  void SkipTo(int64_t offset) {
    std::string_view line;
    long number;
    while (Next(offset, &line, &number)) {
    }
  }
  int64_t Position() const { return static_cast<int64_t>(reader_.Position()); }
  // The number of the line at the cursor.
  long NextNumber() const { return lines_ + 1; }

 private:
  TextReader reader_;
  std::string held_;  // a line longer than the buffer, as far as it is looked at
  long lines_ = 0;
};

// The text of a header line before its first "<": the BBS writes every header so ("SP ZORDAX ").
std::string_view HeaderForm(std::string_view line) { return line.substr(0, line.find('<')); }

// The header forms a file holds are few ("SP ZORDAX "); a file of many more forms than this
// has only the first ones remembered, so that a hostile file cannot make the memory grow.
constexpr size_t kHeaderFormsKept = 64;

struct Walk {
  Section& section;
  const std::string& name;
  LineCursor lines;       // the gaps between the messages and the messages' lines
  LineCursor body_lines;  // the bodies, looked through for headers swallowed
  std::set<std::string, std::less<>> forms;  // the header forms of the requests read so far
};

// The lines from `begin` to `end` are where a message can begin, and none of them is a header:
// a run passes over them without a trace. Says why for those that look like one.
void DiagnoseGap(Walk& walk, int64_t end) {
  std::string_view line;
  long number;
  long passed = 0;
  long first_passed = 0;
  while (walk.lines.Next(end, &line, &number)) {
    if (line.empty()) continue;
    std::string call;
    const std::string where = LineOf(walk.name, number);
    if (Contains(line, "<") && CutSenderCall(std::string(line) + " ", &call)) {
      walk.section.AddProblem("requests.nothing-after-call", where,
                              "nothing after the call " + call +
                                  ": not a request, so the message vanishes with no reply and "
                                  "no log line",
                              "the BBS must write a blank or a BID after the call");
      continue;
    }
    const bool header_form = Contains(line, "<") && walk.forms.contains(HeaderForm(line));
    if (header_form) {
      walk.section.AddProblem("requests.not-a-header", where,
                              std::string("'").append(line) +
                                  "' is not a header: a header holds '<', "
                                  "one blank, the call and a blank after it; the message vanishes "
                                  "with no reply",
                              "the BBS must write the header as SP NAME < CALL BID");
      continue;
    }
    if (passed++ == 0) first_passed = number;
  }
  if (passed > 0) {
    walk.section.AddNote("requests.passed-over", LineOf(walk.name, first_passed),
                         std::to_string(passed) + " line" + (passed == 1 ? "" : "s") +
                             " outside any message, passed over without a trace");
  }
}

// The rest of the message of the header at `header_at` (line `header_line`), from `begin` to
// `end`: a line that is a header of the same form stands inside it only when the message before
// lacks its "/EX" line. One after blanks and "/EX" (in the body, after the header and the
// subject line) is text the sender wrote, which the message's note tells of.
void DiagnoseBody(Walk& walk, int64_t header_at, long header_line, int64_t begin, int64_t end,
                  bool ended, std::string_view form) {
  std::string_view line;
  long number;
  walk.body_lines.SkipTo(header_at);
  for (int skipped = 0; skipped < 2 && walk.body_lines.Next(INT64_MAX, &line, &number);) {
    ++skipped;
  }
  bool typed_end = false;  // blanks and "/EX" came before
  while (walk.body_lines.Next(begin, &line, &number)) {
    typed_end = typed_end || IsEndLine(TrimLeft(line));
  }
  while (walk.body_lines.Next(end, &line, &number)) {
    std::string call;
    typed_end = typed_end || IsEndLine(TrimLeft(line));
    if (!typed_end && HeaderForm(line) == form && CutSenderCall(line, &call)) {
      walk.section.AddProblem(
          "requests.swallowed", LineOf(walk.name, number),
          "a header (from " + call + ") inside the message of line " + std::to_string(header_line) +
              ", which has no /EX line before it: everything up to "
              "the next /EX is swallowed into that message, and this request gets no reply",
          "end every message with a /EX line");
      return;
    }
  }
  if (!ended) {
    walk.section.AddNote("requests.no-end-line", LineOf(walk.name, header_line),
                         "the last message has no /EX line: a message added after it while a "
                         "run reads would be swallowed into it",
                         "end every message with a /EX line");
  }
}

// True when the home BBS cut at `stop` ends before the word that follows the "@" does: a byte
// other than a letter, digit, ".", "#", "-" or "_" stands there, and visible bytes follow it
// before the next blank.
bool HomeBbsEndsEarly(std::string_view line, size_t stop) {
  const std::string_view rest = line.substr(stop, line.find(' ', stop) - stop);
  return std::any_of(rest.begin(), rest.end(),
                     [](char byte) { return static_cast<unsigned char>(byte) > 32; });
}

// The note of a forwarding line whose home BBS, the one the request's sender address has, ends
// before the word after its "@" does. True when the line gave it.
bool TellHomeBbsCut(Walk& walk, const std::string& where, std::string_view line,
                    const RequestMessage& request) {
  const size_t at = request.sender_address.find('@');
  const std::string home = at == std::string::npos ? "" : request.sender_address.substr(at + 1);
  size_t stop = 0;
  if (!Contains(line, "@") || CutHomeBbs(line, &stop) != home || !HomeBbsEndsEarly(line, stop)) {
    return false;
  }
  char byte[8];
  std::snprintf(byte, sizeof byte, "%02Xh", static_cast<unsigned char>(line[stop]));
  walk.section.AddNote("requests.home-bbs-cut", where,
                       "the home BBS ends at column " + std::to_string(stop + 1) + " (byte " +
                           byte + "), before the word after '@' does: replies go to " +
                           request.sender_address);
  return true;
}

// The lines of the message whose header was read last, up to `end`, that a run reads otherwise
// than their plain text suggests: blanks and "/EX", which are text and end nothing; a first
// body line with "@" that is no forwarding line, which gives no home BBS; and a forwarding line
// whose home BBS ends before its word does.
void DiagnoseMessage(Walk& walk, int64_t end, const RequestMessage& request) {
  std::string_view line;
  long number;
  long read = 1;  // the header is line 1 of the message, the subject line 2
  bool body = false;
  bool block = false;
  bool home_told = false;
  while (walk.lines.Next(end, &line, &number)) {
    if (++read <= 2) continue;
    const std::string where = LineOf(walk.name, number);
    if (!IsEndLine(line) && IsEndLine(TrimLeft(line))) {
      walk.section.AddNote("requests.blank-end-line", where,
                           "blanks before /EX: to the BBS and to a run this is text of the "
                           "message, not its end; the lines after it up to the next /EX in the "
                           "first column belong to the message of " +
                               request.sender_call,
                           "write /EX in the first column to end a message");
    }
    bool forwarding = false;
    if (!body) {
      const std::string_view rest = TrimLeft(line);
      if (rest.empty() || static_cast<unsigned char>(rest.front()) <= 32) continue;
      body = true;
      forwarding = IsForwardingLine(line) && !IsEndLine(line);
      block = forwarding;
      if (!forwarding && !IsEndLine(line) && Contains(line, "@")) {
        walk.section.AddNote("requests.no-forwarding-line", where,
                             "the first body line holds '@' but does not begin with R:, so it "
                             "is no forwarding line: replies go to " +
                                 request.sender_address + ", with no home BBS");
      }
    } else if (block) {
      block = !IsEndLine(line) && Contains(line, "R:");
      forwarding = block;
    }
    if (forwarding && !home_told) home_told = TellHomeBbsCut(walk, where, line, request);
  }
}

// Counts the requests of a request file as a run would find them, reading it through once;
// -1 when it cannot be read.
long CountRequests(FileSystem& files, const std::string& name) {
  try {
    TextReader reader(files, name);
    long count = 0;
    bool inside = false;
    std::string call;
    int64_t at;
    while (FindNextHeader(reader, inside, &call, &at)) {
      ++count;
      inside = true;
    }
    return count;
  } catch (const ExecutionError&) {
    return -1;
  }
}

// What a run that finds no progress record to read cuts off the reply file: a torn last message
// of this server's, told as a clause of the note; empty when there is none.
std::string TornReplyCut(FileSystem& files, const RunContext& run) {
  try {
    if (!files.Stat(run.reply_file).IsFile()) return "";
    const int64_t at = TornLastMessage(files, run.reply_file, run.setup.server_address);
    if (at >= 0) {
      return ", cuts " + run.reply_file + " back to " + std::to_string(at) +
             " bytes (its last message is torn)";
    }
  } catch (const ExecutionError&) {
    // A reply file that cannot be read is not cut either.
  }
  return "";
}

// Requests that an execution error left in NAME.IN.failed: no run answers them until they are
// fed back.
void CheckFailedKept(Section& section, FileAccess& access, const RunContext& run) {
  FileSystem& files = *run.files;
  const std::string failed = FailedRequestsName(files.Resolve(run.request_file));
  const StationFile kept = LookAtFile(access, files, failed);
  if (kept.probe.kind == EntryKind::kFile && kept.probe.size > 0) {
    const long requests = CountRequests(files, failed);
    const std::string count =
        requests < 0 ? "requests"
                     : std::to_string(requests) + " request" + (requests == 1 ? "" : "s");
    section.AddProblem("requests.failed-kept", failed,
                       "holds " + count +
                           " that an execution error left unanswered (ERROR.LOG "
                           "says which error): no run answers them until they are fed back",
                       "once the cause is mended: flock " + run.request_file + " sh -c 'cat " +
                           failed + " >> " + run.request_file + " && rm " + failed + "'");
  }
}

// A run that holds the request file's lock now, whose progress file this is: what this report
// says may change as it goes. True when there is one.
bool TellRunUnderWay(Section& section, FileAccess& access, const std::string& progress,
                     const StationFile& request) {
  if (request.probe.kind != EntryKind::kFile) return false;
  const int64_t holder = access.LockHolder(request.probe.identity);
  if (holder == 0) return false;
  section.AddNote("requests.run-under-way", progress,
                  "a run is under way (process " + std::to_string(holder) +
                      "): what this report says of the request file may change as it goes");
  return true;
}

// The record of the progress file `left`, an ordinary file or not; false when none can be read,
// with what the next run makes of it then.
bool ReadLeftRecord(Section& section, const RunContext& run, const StationFile& left,
                    ProgressRecord* record) {
  FileSystem& files = *run.files;
  const std::string progress = ProgressFileName(files.Resolve(run.request_file));
  std::string bytes;
  int error = 0;
  if (left.probe.kind == EntryKind::kFile &&
      ReadStationFile(files, progress, 1024 * 1024, &bytes, &error) &&
      ParseProgressRecord(bytes, record)) {
    return true;
  }
  const std::string cut = TornReplyCut(files, run);
  section.AddNote("requests.progress-unusable", progress,
                  (left.probe.kind == EntryKind::kFile ? std::string("cannot be read as a record")
                                                       : "is " + KindText(left.probe.kind)) +
                      ": the next run deletes it" + cut + " and answers " + run.request_file +
                      " from its beginning, so requests a killed run answered may be answered "
                      "again");
  return false;
}

// The outputs that hold bytes past the marks of the record, which the next run cuts back
// whatever the record says of the request file, as a list; empty when none does.
std::string TornOutputs(FileSystem& files, const ProgressRecord& record) {
  std::string torn;
  for (const OutputMark& mark : record.outputs) {
    const FileInfo info = files.Stat(mark.name);
    const int64_t length = info.length();
    if (mark.present && info.IsFile() && info.identity() == mark.identity && length > mark.length) {
      torn += (torn.empty() ? "" : ", ") + mark.name + " holds " +
              std::to_string(length - mark.length) + " bytes past what it completed";
    }
  }
  return torn;
}

// Whether the record is of the request file as it stands: the same file, still holding the
// bytes it recorded. False when not, with the note that the next run deletes the record (and
// cuts back what `cut` says).
bool RecordOfThisRequestFile(Section& section, const RunContext& run, const ProgressRecord& record,
                             const StationFile& request, const std::string& cut) {
  FileSystem& files = *run.files;
  const std::string progress = ProgressFileName(files.Resolve(run.request_file));
  if (request.probe.kind != EntryKind::kFile ||
      !(record.request == files.Stat(run.request_file).identity())) {
    section.AddNote("requests.stale-progress", progress,
                    "left by a run on an earlier request file: the next run deletes it" + cut);
    return false;
  }
  bool proven = false;
  try {
    std::unique_ptr<ReadableFile> requests = files.OpenForReading(run.request_file);
    proven = ProvesRequestFile(record, *requests, requests->opened().length());
  } catch (const ExecutionError&) {
    // Told as not proven: the run, which cannot read it either, answers nothing from it.
  }
  if (!proven) {
    section.AddNote("requests.progress-unproven", progress,
                    "left by a killed run, but " + run.request_file +
                        " no longer holds the bytes it recorded (rewritten in place?): the "
                        "next run deletes it and answers the file from its beginning" +
                        cut);
  }
  return proven;
}

// What the next run does with the record a killed run left of this request file: it goes on
// where that run stopped, cutting back the outputs `torn` names.
void TellResumedRun(Section& section, FileAccess& access, const RunContext& run,
                    const ProgressRecord& record, const StationFile& request,
                    const std::string& torn, const std::string& cut) {
  const std::string progress = ProgressFileName(run.files->Resolve(run.request_file));
  if (record.next >= request.probe.size &&
      !access.MayRemoveEntry(LookAtFile(access, *run.files, run.request_file).path)) {
    section.AddNote("requests.answered-not-deleted", progress,
                    "left by a run that answered every request in " + run.request_file +
                        " and could not delete it (see the files above): the next run answers "
                        "nothing of it and ends with error 70 again" +
                        cut);
  } else if (torn.empty()) {
    section.AddNote("requests.killed-run", progress,
                    "left by a run that was killed: the next run goes on where it stopped, "
                    "sending nothing twice");
  } else {
    section.AddProblem(
        "requests.killed-run", progress,
        "left by a run that was killed part way: " + torn + ", which the next run cuts back",
        "run the server again before the BBS imports " + run.reply_file);
  }
}

// What failed and killed runs left beside the request file: the requests kept, and the progress
// file, told with what the next run makes of it. Returns where the next run goes on in the
// request file, after the requests a killed run answered; -1 when it starts at the beginning.
int64_t CheckLeftBehind(Section& section, FileAccess& access, const RunContext& run) {
  FileSystem& files = *run.files;
  CheckFailedKept(section, access, run);
  const std::string progress = ProgressFileName(files.Resolve(run.request_file));
  const StationFile left = LookAtFile(access, files, progress);
  if (left.probe.kind == EntryKind::kMissing) return -1;
  const StationFile request = LookAtFile(access, files, run.request_file);
  if (TellRunUnderWay(section, access, progress, request)) return -1;
  if (left.probe.kind == EntryKind::kDirectory) {
    section.AddProblem("requests.progress-unusable", progress,
                       "is a directory: every run ends on it with execution error 75, keeping its "
                       "requests in " +
                           FailedRequestsName(files.Resolve(run.request_file)),
                       "rmdir " + progress);
    return -1;
  }
  ProgressRecord record;
  if (!ReadLeftRecord(section, run, left, &record)) return -1;
  const std::string torn = TornOutputs(files, record);
  const std::string cut = torn.empty() ? "" : " (" + torn + ", which it cuts back)";
  if (!RecordOfThisRequestFile(section, run, record, request, cut)) return -1;
  TellResumedRun(section, access, run, record, request, torn, cut);
  return record.next;
}

// An end-of-file mark (1Ah) with bytes after it, which a run never reads: the requests among
// them get no reply and no log line. The glue hands such a byte over as a blank.
void CheckEndOfFileMark(Section& section, FileSystem& files, const std::string& name) {
  try {
    TextReader reader(files, name);
    long lines = 0;
    std::string_view line;
    std::string held;  // nothing of a long line is kept: only lines are counted
    while (NextLineBounded(
        reader, 0, [](std::string_view) { return false; }, &held, &line)) {
      ++lines;
    }
    const int64_t mark = static_cast<int64_t>(reader.Position());
    const int64_t size = files.Stat(name).length();
    if (reader.Consumed() != INT64_MAX || size <= mark + 1) return;
    std::string before;
    if (mark > 0) reader.ReadAt(mark - 1, 1, &before);
    const long number = mark == 0 || before == "\n" ? lines + 1 : lines;
    section.AddProblem("requests.end-of-file-mark", LineOf(name, number),
                       "an end-of-file mark (1Ah) stands in this line with " +
                           std::to_string(size - mark - 1) +
                           " bytes after it: a run ends the request file there, and the requests "
                           "after it get no reply",
                       "take the 1Ah byte out, or let the glue hand the requests over");
  } catch (const ExecutionError&) {
    // A request file that cannot be read is told of above.
  }
}

// The limits a run gives the request's sender, as a clause of its row; only a run that has
// read its setup file gets this far.
std::string LimitsText(Station& station, bool setup_read, const RequestMessage& request) {
  if (!setup_read) return "";
  try {
    const SplitPolicy policy = ChooseSplitPolicy(station.run, request);
    return " (split size " + ValueText(policy.split_size) + ", size limit " +
           ValueText(policy.size_limit) + (policy.hold ? ", held)" : ")");
  } catch (const ExecutionError& failure) {
    return " (error " + ValueText(failure.number) + ")";
  }
}

// A header whose call stands right after '<': a run skips the call's first byte.
void CheckCallCut(Section& section, const std::string& where, std::string_view header,
                  const RequestMessage& request) {
  const size_t angle = header.find('<');
  if (angle + 1 < header.size() && header[angle + 1] != ' ') {
    section.AddProblem("requests.call-cut", where,
                       "a run takes this line for a header, skips the byte right after '<' "
                       "and answers " +
                           request.sender_call,
                       "the BBS must write '< ' and the call; a line outside any message must "
                       "hold no '<'");
  }
}

// A request's row: what a run reads of it, and the reply it gets (or that the killed run before
// answered it).
void AddRequestRow(Section& section, long header_line, const RequestMessage& request,
                   const std::string& limits, ReplyPrediction prediction, bool answered_before) {
  std::vector<Field> fields = {{"line", std::to_string(header_line), true},
                               {"sender", request.sender_address},
                               {"subject", request.subject},
                               {"first_word", request.first_word},
                               {"search_key", request.search_key}};
  const std::string subject = request.subject.empty() ? "(empty subject)" : request.subject;
  const std::string reply =
      answered_before ? "answered by the run that was killed" : PredictionText(prediction);
  for (Field& field : PredictionFields(std::move(prediction))) fields.push_back(std::move(field));
  section.AddRow(LineLabel(header_line) + request.sender_address + "  " + subject + limits +
                     (reply.empty() ? "" : ": " + reply),
                 std::move(fields));
}

// The execution error the dry run ended with, after `answered` replies: a note where a problem
// found before foretells it, else a problem of its own.
void TellRunError(Section& section, const Station& station,
                  const std::vector<std::string>& problems_before, const std::string& error,
                  size_t answered) {
  const std::string& name = station.run.request_file;
  const std::string text = "a run answers " + std::to_string(answered) +
                           " of them and then ends with an execution error (" +
                           ErrorSummary(error) + "); it keeps the rest in " +
                           FailedRequestsName(station.run.files->Resolve(station.run.request_file));
  const int number = ErrorNumberOf(error);
  bool explained = false;
  for (const std::string& problem : problems_before) {
    explained = explained || ForetellsError(problem, number);
  }
  explained = explained || section.errors_named.contains(number);
  if (explained) {
    section.AddNote("requests.run-error", name, text);
  } else {
    section.AddProblem("requests.run-error", name, text, "mend what ERROR.LOG would name");
  }
}

// The requests of the file in the order a run reads them, each told by a row as it is read,
// with the lines around it that a run reads otherwise than they look.
struct RequestWalk {
  RequestWalk(Section& section, Station& station, int64_t resume_at, bool setup_read)
      : station(station),
        resume_at(resume_at),
        setup_read(setup_read),
        walk{section,
             station.run.request_file,
             {*station.run.files, station.run.request_file},
             {*station.run.files, station.run.request_file},
             {}},
        reader(*station.run.files, station.run.request_file) {
    station.run.place = RequestPlace{};
  }
  Station& station;
  int64_t resume_at;  // where a killed run's successor goes on in the request file; -1: none
  bool setup_read;    // the setup file could be read
  Walk walk;
  TextReader reader;
  long requests = 0;
  size_t predicted = 0;  // the requests that got a reply of the dry run
  bool done = false;
};

// Reads the next request, and what lies before it; false at the end of the file, or where a
// header ends it too early.
bool ReadRequest(RequestWalk& walk, RequestMessage& request) {
  RunContext& run = walk.station.run;
  bool found;
  try {
    found = ReadNextRequest(run, walk.reader, request);
  } catch (const ExecutionError& failure) {
    walk.walk.lines.SkipTo(run.place.header_at);
    walk.walk.section.AddProblem(
        "requests.ends-early", LineOf(walk.walk.name, walk.walk.lines.NextNumber()),
        "the file ends right after this header or its subject: a run ends with error " +
            ValueText(failure.number) + " there, and keeps this request in " +
            FailedRequestsName(run.files->Resolve(run.request_file)),
        "the BBS must write every message whole: header, subject, body, /EX");
    return false;
  }
  DiagnoseGap(walk.walk, found ? run.place.header_at : INT64_MAX);
  return found;
}

// The lines of the request just read, after its header: where its body swallows another
// header, and what its lines tell otherwise than they look.
void DiagnoseRequest(RequestWalk& walk, int64_t header_at, long header_line,
                     const std::string& header, const RequestMessage& request) {
  RunContext& run = walk.station.run;
  if (run.place.inside_message) {
    const int64_t rest = static_cast<int64_t>(walk.reader.Position());
    const bool ended = PassOverMessage(walk.reader);
    DiagnoseBody(walk.walk, header_at, header_line, rest,
                 static_cast<int64_t>(walk.reader.Position()), ended, HeaderForm(header));
    run.place.inside_message = false;
    run.place.next = static_cast<int64_t>(walk.reader.Position());
  }
  DiagnoseMessage(walk.walk, static_cast<int64_t>(walk.reader.Position()), request);
}

// The next request and its row, which takes `*reply` (when given) unless the killed run before
// answered the request; `*taken` tells whether it did. False at the end of the requests.
bool WalkRequest(RequestWalk& walk, ReplyPrediction* reply, bool* taken) {
  RequestMessage request;
  if (walk.done || !ReadRequest(walk, request)) {
    walk.done = true;
    return false;
  }
  const int64_t header_at = walk.station.run.place.header_at;
  std::string_view line;
  long header_line = walk.walk.lines.NextNumber();
  walk.walk.lines.Next(INT64_MAX, &line, &header_line);
  const std::string header(line);
  if (walk.walk.forms.size() < kHeaderFormsKept) walk.walk.forms.emplace(HeaderForm(header));
  SplitSubject(request);
  CheckCallCut(walk.walk.section, LineOf(walk.walk.name, header_line), header, request);
  // The requests before the place a killed run left were answered by that run.
  const bool answered_before = header_at < walk.resume_at;
  ReplyPrediction prediction;
  *taken = !answered_before && reply != nullptr;
  if (*taken) {
    prediction = std::move(*reply);
    ++walk.predicted;
  }
  ++walk.requests;
  AddRequestRow(walk.walk.section, header_line, request,
                LimitsText(walk.station, walk.setup_read, request), std::move(prediction),
                answered_before);
  DiagnoseRequest(walk, header_at, header_line, header, request);
  return true;
}

// Runs the server dry and walks the requests as it answers them: each reply goes to the row of
// the next request that a run answers, and is let go. What the walk raises ends it after the
// run, so that the run's own error trap never sees it. Returns the run's ERROR.LOG entry.
std::string WalkWithReplies(RequestWalk& walk) {
  std::exception_ptr failure;
  const std::string error = RunDry(walk.station, [&](ReplyPrediction reply) {
    if (failure) return;
    try {
      bool taken = false;
      while (!taken && WalkRequest(walk, &reply, &taken)) {
      }
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  bool taken;
  while (WalkRequest(walk, nullptr, &taken)) {
  }
  return error;
}

}  // namespace

Section BuildRequestsSection(Station& station, const SetupFacts& setup,
                             const std::vector<std::string>& problems_before, ReportSink* sink) {
  RunContext& run = station.run;
  const std::string name = run.request_file;
  Section section{"requests", "Request file " + name, {}, {}};
  section.sink = sink;
  const int64_t resume_at = CheckLeftBehind(section, *station.access, run);
  if (!station.request_present) {
    section.AddRow("no request file now");
    return section;
  }
  std::unique_ptr<RequestWalk> walk;
  try {
    walk = std::make_unique<RequestWalk>(section, station, resume_at, setup.read);
  } catch (const ExecutionError& failure) {
    section.AddRow("cannot be read (error " + ValueText(failure.number) + "): see the files above");
    return section;
  }
  const std::string error = WalkWithReplies(*walk);
  section.AddRow(std::to_string(walk->requests) + " request" + (walk->requests == 1 ? "" : "s"),
                 {{"requests", std::to_string(walk->requests), true},
                  error.empty() ? Field{"error_log", "null", true} : Field{"error_log", error}});
  if (!error.empty()) TellRunError(section, station, problems_before, error, walk->predicted);
  CheckEndOfFileMark(section, *run.files, name);
  return section;
}

}  // namespace talvorin
