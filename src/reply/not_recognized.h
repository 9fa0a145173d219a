// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The reply to a request that no database can serve.

#ifndef TALVORIN_REPLY_NOT_RECOGNIZED_H_
#define TALVORIN_REPLY_NOT_RECOGNIZED_H_

#include <string>

#include "context/request_context.h"
#include "context/run_context.h"

namespace talvorin {

// Appends one "Not recognized" message to the reply file, telling the sender how to ask for
// the catalogue or help, and returns the status text "Not recognized ". A failure to open or
// write the reply file raises (the reply file is then the last file opened), and the message is
// taken back.
std::string ReplyNotRecognized(RunContext& run, const RequestContext& request);

}  // namespace talvorin

#endif  // TALVORIN_REPLY_NOT_RECOGNIZED_H_
