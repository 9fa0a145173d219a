// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "info/information_reply.h"

#include <memory>

#include "platform/files.h"
#include "reply/reply_file.h"
#include "reply/signature.h"
#include "text/text.h"

namespace talvorin {

namespace {

// Counted toward the first message when the greeting line is written.
constexpr double kGreetingAllowance = 60;

// Opens the output file for appending, recording it for the error trap first.
std::unique_ptr<TextWriter> OpenOutput(ServerContext& ctx, const std::string& name) {
  ctx.last_file_opened = name;
  return std::make_unique<TextWriter>(name);
}

void WriteClosing(TextWriter& out, const std::string& signature) {
  out.WriteLine("");
  out.WriteLine(signature);
  out.WriteLine("");
  out.WriteLine("/EX");
}

}  // namespace

std::string HoldFileName(float split_size) {
  std::string number = NumberText(split_size);
  if (!number.empty() && number.front() == ' ') number.erase(0, 1);
  return number + ".OUT";
}

void SendInformationReply(ServerContext& ctx, std::string& status_text) {
  const RequestMessage& request = ctx.request;
  const float split_size = ctx.policy.split_size;
  int part = 1;
  double count = 0;
  ResetSignature(ctx);
  RotateTrailer(ctx);

  const std::string output = ctx.policy.hold ? HoldFileName(split_size) : ctx.reply_file;
  OutputGuard guard(ctx, output);
  std::unique_ptr<TextWriter> out = OpenOutput(ctx, output);
  out->WriteLine(request.send_line);

  const std::string base = ctx.setup.directory_prefix + ServerName(ctx);
  const std::string trailer_file = base + ".TRL";
  ctx.last_file_opened = trailer_file;
  CreateIfMissing(trailer_file);

  const std::string info_file = base + ".REP";
  ctx.last_file_opened = info_file;
  if (!FindFile(info_file)) {
    out->Close();
    out = OpenOutput(ctx, output);
    out->WriteLine("File not found > Information");
    if (IsKnownName(request.sender_name)) {
      out->WriteLine("Sorry, " + request.sender_name);
      out->WriteLine("");
    }
    out->WriteLine("The information file has not been provided by the sysop at this time");
    WriteClosing(*out, ctx.signature);
    guard.Commit(*out);
    return;
  }

  TextReader info(info_file);
  if (status_text == "NS") {
    out->WriteLine("No request > Sent Information");
    status_text = "Blank Subject";
  } else {
    out->WriteLine("Accepted > Information");
  }
  if (IsKnownName(request.sender_name)) {
    out->WriteLine("Hello, " + request.sender_name + " here is the information you requested");
    out->WriteLine("");
    count += kGreetingAllowance;
  }
  std::string_view text;  // each line is written straight from the reader's buffer
  while (info.NextLine(&text)) {
    count += static_cast<double>(text.size());
    if (count > split_size) {
      count = 0;
      ++part;
      out->WriteLine("");
      out->WriteLine("Continued in Split #" + NumberText(part));
      out->WriteLine("/EX");
      out->WriteLine(request.send_line);
      out->WriteLine("Split #" + NumberText(part) + " > Information");
      out->WriteLine("Continued from Split #" + NumberText(part - 1));
      out->WriteLine("");
    }
    out->WriteLine(text);
  }
  info.Close();

  out->Close();
  out = OpenOutput(ctx, output);
  ctx.last_file_opened = trailer_file;
  CreateIfMissing(trailer_file);
  TextReader trailer(trailer_file);
  std::string line;
  while (!trailer.AtEnd()) {
    trailer.ReadLine(&line);
    out->WriteLine(line);
  }
  trailer.Close();
  WriteClosing(*out, ctx.signature);
  guard.Commit(*out);
}

}  // namespace talvorin
