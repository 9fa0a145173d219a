// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/setup_file.h"

#include <memory>
#include <string>
#include <utility>

#include "files/file_names.h"
#include "files/text_reader.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "text/text.h"

namespace talvorin {

namespace {

std::string NextValue(TextReader& setup) {
  std::string line;
  do {
    setup.ReadLine(&line);
  } while (!IsSetupValueLine(line));
  return line;
}

}  // namespace

bool IsSetupValueLine(std::string_view line) { return !line.empty(); }

void TakeSetupValue(SetupConfig& config, int index, std::string_view line) {
  std::string value(Trim(UpperCase(line)));
  switch (index) {
    case 0:
      config.bbs_call = std::move(value);
      break;
    case 1:
      config.server_address = std::move(value);
      break;
    case 2:
      config.directory_prefix = std::move(value);
      break;
    case 3: {
      float limit = ToSingle(NumberValue(value));
      if (limit == 0) limit = 1500;
      if (limit < 500) limit = 500;
      config.base_size_limit = limit;
      break;
    }
    default:
      config.default_split_size = ToSingle(NumberValue(value));
      break;
  }
}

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
  setup.SkipByteOrderMark();  // an editor's byte-order mark is no part of the call sign
  for (int index = 0; index < kSetupValues; ++index) {
    TakeSetupValue(run.setup, index, NextValue(setup));
  }
  setup.Close();
  return true;
}

}  // namespace talvorin
