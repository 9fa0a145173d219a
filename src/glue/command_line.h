// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The command lines of the glue's programs, read as getopts reads them.

#ifndef TALVORIN_GLUE_COMMAND_LINE_H_
#define TALVORIN_GLUE_COMMAND_LINE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talvorin::glue {

// The options and operands of `args` (args[0] the program's name) by getopts' rules, `spec`
// as getopts takes it: clustered flags, a value in the same word or the next; the first word
// that is no option (or "--") ends them. True with its options and operands to go on; false
// with `status` set when the program ends here (0 after --help or -h, which print `usage`; 2
// after an unknown option or a missing value, which prints it to standard error).
bool TakeCommandLine(const std::vector<std::string>& args, std::string_view spec, const char* usage,
                     std::map<char, std::string>* options, std::vector<std::string>* operands,
                     int* status);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_COMMAND_LINE_H_
