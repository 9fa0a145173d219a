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
#include "files/fixed_lines.h"
#include "files/text_reader.h"

namespace talvorin {

// The sender call of a header line: from the second byte after the first "<" up to the next
// blank. False (not a header) without "<", without a blank after the call, when the call
// would be empty, or when it holds a "<" (which would name a second sender in a send line).
bool CutSenderCall(std::string_view line, std::string* call);

// True when a first body line opens a forwarding block: it begins with "R:" and holds "@".
bool IsForwardingLine(std::string_view line);

// True for the bytes a home BBS is made of: letters, digits, ".", "#", "-" and "_".
bool IsHomeBbsByte(char byte);

// The home BBS of a forwarding line: the run of home BBS bytes after its first "@" (less one
// ":" right after the "@"), up to the first other byte, whose offset goes to `stop` when given
// (the line's length when it runs to the end or the line has no "@"). Empty when the line has
// no "@" or no such byte follows it: no home BBS.
std::string CutHomeBbs(std::string_view line, size_t* stop = nullptr);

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
// forwarding block end the message when they are "/EX" lines. Only a first body line that
// begins with "R:" and holds "@" opens a forwarding block. False when the file ends before
// another header line. Reading past the end after a header raises input past end (62).
bool ReadNextRequest(RunContext& run, TextReader& requests, RequestMessage& message);

}  // namespace talvorin

#endif  // TALVORIN_INTAKE_READ_REQUEST_H_
