// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "info/information_reply.h"

#include <cstring>
#include <memory>
#include <utility>

#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "files/text_reader.h"
#include "platform/file_system.h"
#include "reply/reply_file.h"
#include "reply/signature.h"
#include "reply/trailer_file.h"
#include "text/line_scan.h"
#include "text/text.h"

namespace talvorin {

namespace {

// Counted toward the first message when the greeting line is written.
constexpr double kGreetingAllowance = 60;

// The close of the reply: an empty line, the signature, an empty line and "/EX".
void WriteClosing(ReplyFile& out, const std::string& signature) {
  out.WriteLine("");
  out.WriteLine(signature);
  out.WriteLine("");
  out.WriteLine(kEndLine);
}

// The reply when the sysop has provided no information file (its send line is written).
void WriteNotFound(ReplyFile& out, const RequestContext& request) {
  out.Reopen();
  out.WriteLine(std::string(kTitleFileNotFound) + "Information");
  if (IsKnownName(request.message.sender_name)) {
    out.WriteLine("Sorry, " + request.message.sender_name);
    out.WriteLine("");
  }
  out.WriteLine("The information file has not been provided by the sysop at this time");
  WriteClosing(out, request.signature);
}

// The part break before the line that carries the running count past the split size.
void WritePartBreak(ReplyFile& out, const std::string& send_line, int part) {
  out.WriteLine("");
  out.WriteLine("Continued in Split #" + NumberText(part));
  out.WriteLine(kEndLine);
  out.WriteLine(send_line);
  out.WriteLine("Split #" + NumberText(part) + " > Information");
  out.WriteLine("Continued from Split #" + NumberText(part - 1));
  out.WriteLine("");
}

// The whole lines from `*line` on within the bytes that cannot carry `*count` past the split
// size go out as they stand, up to the first that ends with a lone LF: passes over them and
// counts their bytes less two per line. True when it went as far as the last line feed within
// those bytes, which leaves the next of them to be looked at afresh; false when the line at
// `*line` is to go out on its own.
bool CountWholeLines(const char* end, double split_size, const char** line, double* count) {
  const double room = split_size - *count;
  const size_t left = static_cast<size_t>(end - *line);
  const size_t fits = !(room > 0)                         ? 0
                      : room >= static_cast<double>(left) ? left
                                                          : static_cast<size_t>(room);
  const void* last = memrchr(*line, '\n', fits);
  if (last == nullptr) return false;
  const char* after = static_cast<const char*>(last) + 1;
  size_t line_feeds = 0;
  const char* lone = FirstLoneLineFeed(*line, after, &line_feeds);
  const char* whole = after;
  if (lone != nullptr) {  // the lines before the one it ends
    const void* before = memrchr(*line, '\n', static_cast<size_t>(lone - *line));
    whole = before != nullptr ? static_cast<const char*>(before) + 1 : *line;
  }
  *count += static_cast<double>(static_cast<size_t>(whole - *line) - 2 * line_feeds);
  *line = whole;
  return lone == nullptr;
}

// The information file's lines, each ending with CR LF, with a part break before every line
// that carries the running count (of line bytes, without their ends) past the split size. The
// count starts with the greeting allowance when there is one. The text goes out in blocks of
// lines as the reader holds them: only a line end that is a lone LF, a part break and the last
// line without a line end cut a block.
void CopyInformation(ReplyFile& out, TextReader& info, const RequestContext& request,
                     double count) {
  const std::string& send_line = request.message.send_line;
  int part = 1;
  std::string_view lines;
  while (info.NextLines(&lines)) {
    const char* const end = lines.data() + lines.size();
    const char* unwritten = lines.data();
    for (const char* line = lines.data(); line < end;) {
      if (CountWholeLines(end, request.policy.split_size, &line, &count)) continue;
      // One line on its own: the one that the count may carry past the split size, or one
      // that needs its line end mended.
      const char* lf = static_cast<const char*>(std::memchr(line, '\n', end - line));
      const char* stop = lf != nullptr ? lf : end;
      const bool cr_lf = stop > line && lf != nullptr && stop[-1] == '\r';
      count += static_cast<double>(stop - line - (cr_lf ? 1 : 0));
      if (count > request.policy.split_size) {
        out.Write(std::string_view(unwritten, static_cast<size_t>(line - unwritten)));
        unwritten = line;
        count = 0;
        WritePartBreak(out, send_line, ++part);
      }
      if (!cr_lf) {  // a lone LF, or no line end at all: the line gets CR LF
        out.Write(std::string_view(unwritten, static_cast<size_t>(stop - unwritten)));
        out.Write("\r\n");
        unwritten = lf != nullptr ? lf + 1 : end;
      }
      line = lf != nullptr ? lf + 1 : end;
    }
    out.Write(std::string_view(unwritten, static_cast<size_t>(end - unwritten)));
  }
}

// The server trailer's lines, as they stand; they are not counted and never break a part.
void CopyTrailer(RunContext& run, ReplyFile& out) {
  const std::string name =
      ServerTrailerName(run.setup.directory_prefix, ServerName(run.request_file));
  run.last_file_opened = name;
  TrailerFile trailer(run, name);
  std::string_view line;
  while (trailer.lines().NextLine(&line)) out.WriteLine(line);
}

}  // namespace

std::string SendInformationReply(RunContext& run, RequestContext& request) {
  ResetSignature(request);
  AddRotatingTrailer(run, request);
  const RequestMessage& message = request.message;
  const std::string output =
      request.policy.hold ? HoldFileName(request.policy.split_size) : run.reply_file;
  ReplyFile out(run, output, ReplyFile::Record::kLastFileOpened);
  out.WriteLine(message.send_line);
  out.Flush();  // a reply file that cannot take it is the file to blame

  // The server trailer exists from here on, empty if it was missing.
  run.last_file_opened =
      ServerTrailerName(run.setup.directory_prefix, ServerName(run.request_file));
  run.files->CreateIfMissing(run.last_file_opened);

  const std::string info_name =
      InformationFileName(run.setup.directory_prefix, ServerName(run.request_file));
  run.last_file_opened = info_name;
  std::unique_ptr<ReadableFile> info_file = run.files->OpenIfFound(info_name);
  if (!info_file) {
    WriteNotFound(out, request);
    out.Finish();
    return request.status_text;
  }
  TextReader info(std::move(info_file));
  info.SkipByteOrderMark();
  std::string status = request.status_text;
  if (request.blank_subject) {
    out.WriteLine(std::string(kTitleNoRequest) + "Sent Information");
    status = kStatusBlankSubject;
  } else {
    out.WriteLine(std::string(kTitleAccepted) + "Information");
  }
  double count = 0;
  if (IsKnownName(message.sender_name)) {
    out.WriteLine("Hello, " + message.sender_name + " here is the information you requested");
    out.WriteLine("");
    count = kGreetingAllowance;
  }
  CopyInformation(out, info, request, count);
  info.Close();

  out.Reopen();
  CopyTrailer(run, out);
  WriteClosing(out, request.signature);
  out.Finish();
  return status;
}

}  // namespace talvorin
