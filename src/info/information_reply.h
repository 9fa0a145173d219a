// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The information service: the sysop's information file sent line by line, split into
// numbered messages by the sender's split size, to the reply file or, for senders held back,
// to a hold file.

#ifndef TALVORIN_INFO_INFORMATION_REPLY_H_
#define TALVORIN_INFO_INFORMATION_REPLY_H_

#include <string>

#include "context/server_context.h"

namespace talvorin {

// The hold file of a split size: its number text without the leading blank, + ".OUT"
// (2000 gives "2000.OUT"), in the current directory.
std::string HoldFileName(float split_size);

// Sends the information file, or the not-found reply when the sysop has provided none. A
// status text of "NS" (blank subject) becomes "Blank Subject" when the file was sent.
void SendInformationReply(ServerContext& ctx, std::string& status_text);

}  // namespace talvorin

#endif  // TALVORIN_INFO_INFORMATION_REPLY_H_
