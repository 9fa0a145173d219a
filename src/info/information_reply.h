// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The information service: the sysop's information file sent line by line, split into
// numbered messages by the sender's split size, to the reply file or, for senders held back,
// to a hold file.

#ifndef TALVORIN_INFO_INFORMATION_REPLY_H_
#define TALVORIN_INFO_INFORMATION_REPLY_H_

#include <string>

#include "context/request_context.h"
#include "context/run_context.h"

namespace talvorin {

// Sends the information file, or the not-found reply when the sysop has provided none, and
// returns the status text: "Blank Subject" for a request with a blank subject when the file was
// sent, else the request's status unchanged. A failure to open or write the output file, or to
// create or read the server trailer or the information file, raises (the trap reports the file
// recorded last) and nothing of the reply stays in the output file.
std::string SendInformationReply(RunContext& run, RequestContext& request);

}  // namespace talvorin

#endif  // TALVORIN_INFO_INFORMATION_REPLY_H_
