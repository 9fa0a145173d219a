// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The setup file TALVORIN.CFG: five non-empty lines, written by the setup program or the sysop.

#ifndef TALVORIN_RUN_SETUP_FILE_H_
#define TALVORIN_RUN_SETUP_FILE_H_

#include "context/server_context.h"

namespace talvorin {

inline constexpr char kSetupFile[] = "TALVORIN.CFG";

// Reads the first five non-empty lines into ctx.setup. When the file is missing, sounds the
// bell, shows the setup-file message and returns false. A file of fewer than five non-empty
// lines raises input past end (62).
bool ReadSetupFile(ServerContext& ctx);

}  // namespace talvorin

#endif  // TALVORIN_RUN_SETUP_FILE_H_
