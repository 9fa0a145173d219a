// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/not_recognized.h"

#include <vector>

#include "reply/reply_file.h"
#include "text/text.h"

namespace talvorin {

void ReplyNotRecognized(ServerContext& ctx, std::string& status_text) {
  status_text = "Not recognized ";
  const RequestMessage& request = ctx.request;
  std::vector<std::string> lines;
  lines.push_back(request.send_line);
  lines.push_back("Not recognized > " + request.subject);
  if (IsKnownName(request.sender_name)) lines.push_back("Sorry, " + request.sender_name);
  // The wording, blanks included, is what users on the radio have always received.
  lines.push_back("REQFIL@" + ctx.setup.bbs_call +
                  " has found a message from you we cannot process ");
  lines.push_back("");
  lines.push_back("  Possibly your request is not formatted properly, please try again");
  lines.push_back("  or Send Subject W for files available or I for help ");
  lines.push_back("");
  lines.push_back(ctx.signature);
  lines.push_back("");
  lines.push_back("/EX");
  ReplyFile(ctx).WriteLines(lines);
}

}  // namespace talvorin
