// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// One run of the server: start-up, the request loop over one request file, and its end.

#ifndef TALVORIN_RUN_RUN_SERVER_H_
#define TALVORIN_RUN_RUN_SERVER_H_

#include <string>

#include "context/server_context.h"

namespace talvorin {

// The command tail as the server reads it: up to a carriage return, leading blanks removed,
// a-z upper-cased, trailing blanks kept.
std::string NormaliseCommandTail(const std::string& tail);

// Sets the request and reply file names from ctx.command_tail: "/", one skipped byte and the
// base name (ZORDAX without "/"), + ".IN" and ".OUT". When the request file is missing, its
// last three characters are dropped (ZORDAX.IN becomes ZORDAX).
void DeriveFileNames(ServerContext& ctx);

// Runs the server on ctx.platform with ctx.command_tail. Every end of a run returns here; the
// exit status is the caller's, always 0.
void RunServer(ServerContext& ctx);

}  // namespace talvorin

#endif  // TALVORIN_RUN_RUN_SERVER_H_
