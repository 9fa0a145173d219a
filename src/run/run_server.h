// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// One run of the server: start-up, the request loop over one request file, and its end.

#ifndef TALVORIN_RUN_RUN_SERVER_H_
#define TALVORIN_RUN_RUN_SERVER_H_

#include <string>

#include "context/run_context.h"

namespace talvorin {

// The command tail as the server reads it: up to a carriage return, leading blanks removed,
// a-z upper-cased, trailing blanks kept.
std::string NormaliseCommandTail(const std::string& tail);

// The base name that a command tail names: after its first "/" one byte is skipped and the
// rest is the name (empty when nothing follows); ZORDAX without "/".
std::string CommandBaseName(const std::string& command_tail);

// Sets the request and reply file names from run.command_tail: the base name + ".IN" and
// ".OUT". When the request file is missing, its
// last three characters are dropped (ZORDAX.IN becomes ZORDAX).
void DeriveFileNames(RunContext& run);

// Runs the server on run.platform and run.files with run.command_tail. Every end of a run
// returns here; the exit status is the caller's, always 0. Never raises: an execution error
// ends in the error trap, any failure before the request file is locked in the silent end.
void RunServer(RunContext& run);

}  // namespace talvorin

#endif  // TALVORIN_RUN_RUN_SERVER_H_
