// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The request loop: every request read, prepared, answered by exactly one service and logged.

#ifndef TALVORIN_INTAKE_HANDLE_REQUESTS_H_
#define TALVORIN_INTAKE_HANDLE_REQUESTS_H_

#include <ctime>
#include <functional>
#include <string>

#include "context/server_context.h"
#include "platform/files.h"

namespace talvorin {

// The activity-log entry of a request: date, time, sender address, subject and status text.
std::string BuildLogEntry(const std::tm& now, const RequestMessage& request,
                          const std::string& status_text);

// Calls the one service that answers the current request: the not-recognized reply when the
// server's database file is missing, the information service for I and INFO (and an empty
// subject, which becomes I with the status text NS), the database service for anything else.
void DispatchRequest(ServerContext& ctx);

// Answers every request of the open request file until it is exhausted, those that reach it
// meanwhile included, and sets ctx.request_read to what was read. After each request
// `log_request` receives its log entry, to append to the activity log and show.
void HandleRequests(ServerContext& ctx, TextReader& requests,
                    const std::function<void(const std::string&)>& log_request);

}  // namespace talvorin

#endif  // TALVORIN_INTAKE_HANDLE_REQUESTS_H_
