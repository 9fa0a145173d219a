// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The request loop: every request read, prepared, answered by exactly one service and logged.

#ifndef TALVORIN_INTAKE_HANDLE_REQUESTS_H_
#define TALVORIN_INTAKE_HANDLE_REQUESTS_H_

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "context/request_context.h"
#include "context/run_context.h"
#include "files/text_reader.h"

namespace talvorin {

// The activity-log entry of a request: date, time, sender address, subject and status text.
std::string BuildLogEntry(const std::tm& now, const RequestMessage& message,
                          const std::string& status_text);

// True for a first subject word that the information service answers: I or INFO, in any case,
// after leading blanks.
bool IsInformationWord(std::string_view first_word);

// Calls the one service that answers the request and keeps the status text it gives: the
// not-recognized reply when the server's database file is missing, the information service
// for I and INFO (and an empty subject, which becomes I with the status text NS), the database
// service for anything else. Server mail (intake/server_mail.h) gets no service and the status
// text "Not answered: server mail". A failure of the service raises, for the error trap.
void DispatchRequest(RunContext& run, RequestContext& request);

// Answers every request of the open request file until it is exhausted, those that reach it
// meanwhile included, and sets run.request_read to what was read. After each request
// `log_request` receives its log entry, to append to the activity log and show. Raises on the
// first failure, with run.place telling the error trap where the request under way began.
void HandleRequests(RunContext& run, TextReader& requests,
                    const std::function<void(const std::string&)>& log_request);

}  // namespace talvorin

#endif  // TALVORIN_INTAKE_HANDLE_REQUESTS_H_
