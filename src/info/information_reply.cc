// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "info/information_reply.h"

#include <memory>
#include <utility>

#include "platform/file_names.h"
#include "platform/file_system.h"
#include "platform/text_reader.h"
#include "reply/reply_file.h"
#include "reply/signature.h"
#include "reply/trailer_file.h"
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
  out.WriteLine("/EX");
}

// The reply when the sysop has provided no information file (its send line is written).
void WriteNotFound(ReplyFile& out, const RequestContext& request) {
  out.Reopen();
  out.WriteLine("File not found > Information");
  if (IsKnownName(request.message.sender_name)) {
    out.WriteLine("Sorry, " + request.message.sender_name);
    out.WriteLine("");
  }
  out.WriteLine("The information file has not been provided by the sysop at this time");
  WriteClosing(out, request.signature);
}

// The information file's lines, with a part break before every line that carries the running
// count past the split size. The count starts with the greeting allowance when there is one.
void CopyInformation(ReplyFile& out, TextReader& info, const RequestContext& request,
                     double count) {
  const std::string& send_line = request.message.send_line;
  int part = 1;
  std::string_view text;  // each line is written straight from the reader's buffer
  while (info.NextLine(&text)) {
    count += static_cast<double>(text.size());
    if (count > request.policy.split_size) {
      count = 0;
      ++part;
      out.WriteLine("");
      out.WriteLine("Continued in Split #" + NumberText(part));
      out.WriteLine("/EX");
      out.WriteLine(send_line);
      out.WriteLine("Split #" + NumberText(part) + " > Information");
      out.WriteLine("Continued from Split #" + NumberText(part - 1));
      out.WriteLine("");
    }
    out.WriteLine(text);
  }
}

// The server trailer's lines, as they stand; they are not counted and never break a part.
void CopyTrailer(RunContext& run, ReplyFile& out) {
  const std::string name = ServerTrailerName(run);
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
  run.last_file_opened = ServerTrailerName(run);
  run.files->CreateIfMissing(run.last_file_opened);

  const std::string info_name = InformationFileName(run);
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
  if (status == kStatusNoSubject) {
    out.WriteLine("No request > Sent Information");
    status = kStatusBlankSubject;
  } else {
    out.WriteLine("Accepted > Information");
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
