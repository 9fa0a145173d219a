// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A fuzzed setup file: read as a run reads it, then a whole run on it when its directory prefix
// keeps the run inside the scratch directory (a prefix such as "/etc/" would send the activity
// log and ROTATE.TRL elsewhere on the machine).

#include <cstddef>
#include <cstdint>
#include <string>

#include "context/server_context.h"
#include "fuzz_fixture.h"
#include "run/setup_file.h"
#include "support/fake_platform.h"

namespace {

bool StaysInside(const std::string& prefix) {
  if (!prefix.empty() && (prefix[0] == '/' || prefix[0] == '\\')) return false;
  return prefix.find("..") == std::string::npos && prefix.find(':') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talvorin::ResetStation();
  talvorin::PutFile(talvorin::kSetupFile, talvorin::FuzzBytes(data, size));
  talvorin::FakePlatform fake;
  talvorin::ServerContext ctx;
  ctx.platform = &fake;
  try {
    if (!talvorin::ReadSetupFile(ctx)) return 0;
  } catch (...) {
    return 0;  // a short setup file: the run's error trap takes it
  }
  if (StaysInside(ctx.setup.directory_prefix)) talvorin::RunStation();
  return 0;
}
