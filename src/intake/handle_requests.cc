// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/handle_requests.h"

#include "database/database_reply.h"
#include "files/file_names.h"
#include "info/information_reply.h"
#include "intake/read_request.h"
#include "intake/server_mail.h"
#include "intake/split_policy.h"
#include "intake/split_subject.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "reply/not_recognized.h"
#include "reply/signature.h"
#include "text/text.h"

namespace talvorin {

std::string BuildLogEntry(const std::tm& now, const RequestMessage& message,
                          const std::string& status_text) {
  return DateText(now) + " " + TimeText(now) + "  " + message.sender_address + " " +
         message.subject + " ** " + status_text + " **";
}

bool IsInformationWord(std::string_view first_word) {
  // The words are short: a long first word is neither, and is not copied to be compared.
  const std::string_view first = TrimLeft(first_word);
  const std::string word = first.size() <= 4 ? UpperCase(first) : std::string();
  return word == "I" || word == "INFO";
}

void DispatchRequest(RunContext& run, RequestContext& request) {
  RequestMessage& message = request.message;
  if (IsServerMail(run.setup, message)) {
    request.status_text = kStatusServerMail;
    return;
  }
  request.status_text = kStatusOk;
  request.blank_subject = message.first_word.empty();
  if (request.blank_subject) {
    message.first_word = std::string(1, 'I');  // not = "I": GCC 12 warns falsely (-Wrestrict)
    request.status_text = kStatusNoSubject;
  }
  // Looked for anew for every request: a database made or removed meanwhile counts from the
  // next request on.
  const FileInfo database =
      run.files->Stat(DatabaseFileName(run.setup.directory_prefix, ServerName(run.request_file)));
  if (!database.IsFile()) {
    request.status_text = ReplyNotRecognized(run, request);
    return;
  }
  if (IsInformationWord(message.first_word)) {
    request.status_text = SendInformationReply(run, request);
  } else {
    request.status_text = SendDatabaseReply(run, request, database);
  }
}

void HandleRequests(RunContext& run, TextReader& requests,
                    const std::function<void(const std::string&)>& log_request) {
  do {
    for (;;) {
      RequestContext request;  // nothing of one request carries over to the next
      ResetSignature(request);
      if (!ReadNextRequest(run, requests, request.message)) break;
      SplitSubject(request.message);
      request.policy = ChooseSplitPolicy(run, request.message);
      DispatchRequest(run, request);
      run.place.header_at = -1;  // the reply is complete
      log_request(BuildLogEntry(run.platform->Now(), request.message, request.status_text));
      if (requests.AtEnd()) break;
    }
    // Requests that reached the file while the run read it are answered in this run too.
  } while (requests.ReadOn());
  run.request_read = requests.Consumed();
  requests.Close();
}

}  // namespace talvorin
