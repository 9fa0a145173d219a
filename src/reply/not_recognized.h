// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The reply to a request that no database can serve.

#ifndef TALVORIN_REPLY_NOT_RECOGNIZED_H_
#define TALVORIN_REPLY_NOT_RECOGNIZED_H_

#include <string>

#include "context/server_context.h"

namespace talvorin {

// Appends one "Not recognized" message to the reply file, telling the sender how to ask for
// the catalogue or help, and sets the status text to "Not recognized ".
void ReplyNotRecognized(ServerContext& ctx, std::string& status_text);

}  // namespace talvorin

#endif  // TALVORIN_REPLY_NOT_RECOGNIZED_H_
