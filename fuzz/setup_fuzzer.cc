// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A fuzzed setup file: read as a run reads it, then a whole run on it.

#include <cstddef>
#include <cstdint>

#include "context/run_context.h"
#include "files/file_names.h"
#include "fuzz_fixture.h"
#include "run/setup_file.h"
#include "support/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talvorin::ResetStation();
  talvorin::PutFile(talvorin::kSetupFile, talvorin::FuzzBytes(data, size));
  talvorin::FakePlatform fake;
  talvorin::RunContext run;
  run.platform = &fake;
  run.files = &talvorin::StationFiles();
  try {
    if (!talvorin::ReadSetupFile(run)) return 0;
  } catch (...) {
    return 0;  // a short setup file: the run's error trap takes it
  }
  talvorin::RunStation();
  return 0;
}
