// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Reading the request file message by message: header line, sender call, subject, forwarding
// block and home BBS, sender address and send line.

#ifndef TALVORIN_INTAKE_READ_REQUEST_H_
#define TALVORIN_INTAKE_READ_REQUEST_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "context/request_context.h"
#include "context/run_context.h"
#include "platform/text_reader.h"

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

// Reads past the rest of the current message, up to and including its "/EX" line. False when
// the file ends first. Lines are never held whole in memory. Raises when a read fails.
bool PassOverMessage(TextReader& requests);

// Reads on to the next header line at a place where a message can begin: first past the rest
// of the current message, up to and including its "/EX" line, when `inside_message`; then over
// lines until one is a header. True with the header's call and the offset in the file where its
// line begins; false at the end of the file. Lines passed over are never held whole in memory.
// Raises when a read fails.
bool FindNextHeader(TextReader& requests, bool inside_message, std::string* call,
                    int64_t* header_at);

// Reads the next request into `message` (sender call, name from the callbook, subject, sender
// address, send line) and keeps run.place up to date: the header line of the request under way,
// and where the search for the one after it goes on. A header is looked for only
// where a message can begin (FindNextHeader); the first body line and the line that ends the
// forwarding block end the message when they are "/EX" lines. False when the file ends before
// another header line. Reading past the end after a header raises input past end (62).
bool ReadNextRequest(RunContext& run, TextReader& requests, RequestMessage& message);

}  // namespace talvorin

#endif  // TALVORIN_INTAKE_READ_REQUEST_H_
