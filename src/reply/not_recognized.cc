// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/not_recognized.h"

#include "files/fixed_lines.h"
#include "reply/reply_file.h"
#include "text/text.h"

namespace talvorin {

std::string ReplyNotRecognized(RunContext& run, const RequestContext& request) {
  const RequestMessage& message = request.message;
  ReplyFile reply(run, run.reply_file, ReplyFile::Record::kLastFileOpened);
  reply.WriteLine(message.send_line);
  reply.WriteLine(std::string(kTitleNotRecognized) + message.subject);
  if (IsKnownName(message.sender_name)) reply.WriteLine("Sorry, " + message.sender_name);
  // The wording, blanks included, is what users on the radio have always received.
  reply.WriteLine("REQFIL@" + run.setup.bbs_call +
                  " has found a message from you we cannot process ");
  reply.WriteLine("");
  reply.WriteLine("  Possibly your request is not formatted properly, please try again");
  reply.WriteLine("  or Send Subject W for files available or I for help ");
  reply.WriteLine("");
  reply.WriteLine(request.signature);
  reply.WriteLine("");
  reply.WriteLine(kEndLine);
  reply.Finish();
  return std::string(kStatusNotRecognized);
}

}  // namespace talvorin
