// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The split table TALSPLIT.CFG: per sender address, the split size, the hold flag and a
// multiplier of the size limit.

#ifndef TALVORIN_INTAKE_SPLIT_POLICY_H_
#define TALVORIN_INTAKE_SPLIT_POLICY_H_

#include <string>
#include <string_view>

#include "context/request_context.h"
#include "context/run_context.h"

namespace talvorin {

// One line of the split table as the sysop wrote it.
struct SplitRule {
  bool comment = false;  // first byte after the leading blanks is ";"
  std::string pattern;   // before the first blank, upper-cased; empty when the line begins
                         // with a blank or holds none
  double split_size = 0;
  bool hold = false;      // HOLD anywhere in the line, any case
  bool has_star = false;  // the line holds a "*"
  double multiplier = 0;  // the number after the first "*"
};

SplitRule ParseSplitRule(std::string_view line);

// True when a pattern matches a sender address: LOCAL matches an address without "."; a
// pattern ending in "." matches anywhere in the address; any other pattern matches the end of
// the address; the empty pattern matches every address.
bool PatternMatches(std::string_view pattern, std::string_view address);

// Where the search of the split table stopped: the line (from 1) of the first rule that
// matched, or the table's last line when none did; line 0 without a table or without lines.
struct SplitSearch {
  int line = 0;
  bool matched = false;
};

// The policy of a sender, from the setup values and the split table TALSPLIT.CFG (read from
// its first line every time; none is no error), and where the search stopped when `search` is
// given. A split table that cannot be read raises, as does a number of it too large for 32
// bits (6).
SplitPolicy ChooseSplitPolicy(RunContext& run, const RequestMessage& message,
                              SplitSearch* search = nullptr);

}  // namespace talvorin

#endif  // TALVORIN_INTAKE_SPLIT_POLICY_H_
