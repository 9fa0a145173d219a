// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/setup_file.h"

#include <string>

#include "platform/files.h"
#include "platform/platform.h"
#include "text/text.h"

namespace talvorin {

namespace {

std::string NextValue(TextReader& setup) {
  std::string line;
  do {
    setup.ReadLine(&line);
  } while (line.empty());
  return std::string(Trim(UpperCase(line)));
}

}  // namespace

bool ReadSetupFile(ServerContext& ctx) {
  if (!FindFile(kSetupFile)) {
    ctx.platform->Bell();
    // Sysops know this message, its final blank included.
    ctx.platform->WriteText(
        "*** Talvorin ERROR *** Can't find setup file, have you edited Talvorin.cfg ? ", true);
    return false;
  }
  TextReader setup(kSetupFile);
  SetupConfig& config = ctx.setup;
  config.bbs_call = NextValue(setup);
  config.server_address = NextValue(setup);
  config.directory_prefix = NextValue(setup);
  float limit = ToSingle(NumberValue(NextValue(setup)));
  if (limit == 0) limit = 1500;
  if (limit < 500) limit = 500;
  config.base_size_limit = limit;
  config.default_split_size = ToSingle(NumberValue(NextValue(setup)));
  setup.Close();
  return true;
}

}  // namespace talvorin
