// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/handle_requests.h"

#include "database/database_reply.h"
#include "info/information_reply.h"
#include "intake/read_request.h"
#include "intake/split_policy.h"
#include "intake/split_subject.h"
#include "platform/platform.h"
#include "reply/not_recognized.h"
#include "reply/signature.h"
#include "text/text.h"

namespace talvorin {

std::string BuildLogEntry(const std::tm& now, const RequestMessage& request,
                          const std::string& status_text) {
  return DateText(now) + " " + TimeText(now) + "  " + request.sender_address + " " +
         request.subject + " ** " + status_text + " **";
}

void DispatchRequest(ServerContext& ctx) {
  RequestMessage& request = ctx.request;
  ctx.status_text = "OK";
  if (request.first_word.empty()) {
    request.first_word = std::string(1, 'I');  // not = "I": GCC 12 warns falsely (-Wrestrict)
    ctx.status_text = "NS";
  }
  const std::string database = ctx.setup.directory_prefix + ServerName(ctx) + ".DAT";
  if (!FindFile(database)) {
    ReplyNotRecognized(ctx, ctx.status_text);
    return;
  }
  // The words are short: a long first word is neither, and is not copied to be compared.
  const std::string_view first = TrimLeft(request.first_word);
  const std::string word = first.size() <= 4 ? UpperCase(first) : std::string();
  if (word == "I" || word == "INFO") {
    SendInformationReply(ctx, ctx.status_text);
  } else {
    SendDatabaseReply(ctx, request.first_word, request.search_key, ctx.status_text);
  }
}

void HandleRequests(ServerContext& ctx, TextReader& requests,
                    const std::function<void(const std::string&)>& log_request) {
  do {
    while (ReadNextRequest(ctx, requests)) {
      SplitSubject(ctx);
      ChooseSplitPolicy(ctx);
      DispatchRequest(ctx);
      ResetSignature(ctx);
      ctx.place.header_at = -1;  // the reply is complete
      log_request(BuildLogEntry(ctx.platform->Now(), ctx.request, ctx.status_text));
      if (requests.AtEnd()) break;
    }
    // Requests that reached the file while the run read it are answered in this run too.
  } while (requests.ReadOn());
  ctx.request_read = requests.Consumed();
  requests.Close();
}

}  // namespace talvorin
