// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The command lines of the glue's programs.

#include "glue/command_line.h"

#include <cstdio>

namespace talvorin::glue {

// getopts: clustered flags, a value in the same word or the next; the first word that is no
// option (or "--") ends them. False for an unknown option or a missing value.
namespace {

bool ParseOptions(const std::vector<std::string>& args, std::string_view spec,
                  std::map<char, std::string>* options, std::vector<std::string>* operands) {
  size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    for (size_t j = 1; j < arg.size(); ++j) {
      size_t at = spec.find(arg[j]);
      if (arg[j] == ':' || at == std::string_view::npos) return false;
      if (at + 1 < spec.size() && spec[at + 1] == ':') {
        if (j + 1 < arg.size()) {
          (*options)[arg[j]] = arg.substr(j + 1);
        } else if (i + 1 < args.size()) {
          (*options)[arg[j]] = args[++i];
        } else {
          return false;
        }
        break;
      }
      (*options)[arg[j]] = std::string();
    }
  }
  operands->assign(args.begin() + static_cast<long>(i), args.end());
  return true;
}

}  // namespace

// The command line of a program: true with its options and operands to go on; false with
// `status` set when it ends here (0 after --help or -h, which print `usage`; 2 after a wrong
// option, which prints it to standard error).
bool TakeCommandLine(const std::vector<std::string>& args, std::string_view spec, const char* usage,
                     std::map<char, std::string>* options, std::vector<std::string>* operands,
                     int* status) {
  bool help = args.size() > 1 && args[1] == "--help";
  if (!help && !ParseOptions(args, spec, options, operands)) {
    std::fputs(usage, stderr);
    *status = 2;
    return false;
  }
  if (help || options->count('h')) {
    std::fputs(usage, stdout);
    *status = 0;
    return false;
  }
  return true;
}

}  // namespace talvorin::glue
