// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Server mail: a message that a server sent, or that answers one. It gets no reply, so that no
// two servers (nor one server and itself) can mail each other through the BBS without end.

#ifndef TALVORIN_INTAKE_SERVER_MAIL_H_
#define TALVORIN_INTAKE_SERVER_MAIL_H_

#include <string_view>

#include "context/request_context.h"
#include "context/run_context.h"

namespace talvorin {

// The call of an address: its text before the first "@", all of it when it has none.
std::string_view CallOfAddress(std::string_view address);

// True when the calls of the two addresses are the same, A-Z and a-z folded.
bool IsSameCall(std::string_view address, std::string_view other);

// True when the request is server mail: its sender call is, in any case, the call of the
// server address or the BBS call of `setup`, or its subject begins with one of the titles the
// server gives its replies.
bool IsServerMail(const SetupConfig& setup, const RequestMessage& message);

}  // namespace talvorin

#endif  // TALVORIN_INTAKE_SERVER_MAIL_H_
