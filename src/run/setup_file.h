// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The setup file TALVORIN.CFG: five non-empty lines, written by the setup program or the sysop.

#ifndef TALVORIN_RUN_SETUP_FILE_H_
#define TALVORIN_RUN_SETUP_FILE_H_

#include "context/run_context.h"

namespace talvorin {

// Reads the first five non-empty lines of TALVORIN.CFG into run.setup. When the file is missing,
// sounds the bell, shows the setup-file message and returns false. A file of fewer than five
// non-empty lines raises input past end (62); a number too large for 32 bits raises 6.
bool ReadSetupFile(RunContext& run);

}  // namespace talvorin

#endif  // TALVORIN_RUN_SETUP_FILE_H_
