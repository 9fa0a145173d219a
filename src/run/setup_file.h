// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The setup file TALVORIN.CFG: five non-empty lines, written by the setup program or the sysop.

#ifndef TALVORIN_RUN_SETUP_FILE_H_
#define TALVORIN_RUN_SETUP_FILE_H_

#include <string_view>

#include "context/run_context.h"

namespace talvorin {

// The number of values the setup file holds, each on the next non-empty line.
inline constexpr int kSetupValues = 5;

// True for a line that holds a value: any line with at least one byte, a line of blanks too.
bool IsSetupValueLine(std::string_view line);

// Takes value `index` (0: BBS call sign, 1: server address, 2: directory prefix, 3: base size
// limit, 4: default split size) from its line into `config`, as a run takes it: upper-cased
// and trimmed of blanks; a base size limit of 0 becomes 1500, then at least 500. Raises
// overflow (6) for a number too large.
void TakeSetupValue(SetupConfig& config, int index, std::string_view line);

// Reads the first five non-empty lines of TALVORIN.CFG into run.setup. When the file is missing,
// sounds the bell, shows the setup-file message and returns false. A file of fewer than five
// non-empty lines raises input past end (62); a number too large for 32 bits raises 6.
bool ReadSetupFile(RunContext& run);

}  // namespace talvorin

#endif  // TALVORIN_RUN_SETUP_FILE_H_
