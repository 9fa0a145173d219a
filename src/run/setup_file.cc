// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/setup_file.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/file_names.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/text_reader.h"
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

bool ReadSetupFile(RunContext& run) {
  std::unique_ptr<ReadableFile> file = run.files->OpenIfFound(kSetupFile);
  if (!file) {
    run.platform->Bell();
    // Sysops know this message, its final blank included.
    run.platform->WriteText(
        "*** Talvorin ERROR *** Can't find setup file, have you edited Talvorin.cfg ? ", true);
    return false;
  }
  TextReader setup(std::move(file));
  SetupConfig& config = run.setup;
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
