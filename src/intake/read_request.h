// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Reading the request file message by message: header line, sender call, subject, forwarding
// block and home BBS, sender address and send line.

#ifndef TALVORIN_INTAKE_READ_REQUEST_H_
#define TALVORIN_INTAKE_READ_REQUEST_H_

#include <string>
#include <string_view>

#include "context/server_context.h"
#include "platform/files.h"

namespace talvorin {

// The sender call of a header line: from the second byte after the first "<" up to the next
// blank. False (not a header) without "<", without a blank after the call, or when the call
// would be empty.
bool CutSenderCall(std::string_view line, std::string* call);

// True when the first three bytes after the line's leading blanks are "/EX" in any case.
bool IsEndLine(std::string_view line);

// The home BBS of a forwarding line: after its first "@" up to the next blank, less one ":" at
// its start and every byte up to 32 at its end. Empty when the line has no "@".
std::string CutHomeBbs(std::string_view line);

// Reads the next request into ctx.request (sender call, name from the callbook, subject,
// sender address, send line). False when the file ends before another header line. Reading
// past the end after a header raises input past end (62).
bool ReadNextRequest(ServerContext& ctx, TextReader& requests);

}  // namespace talvorin

#endif  // TALVORIN_INTAKE_READ_REQUEST_H_
