// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A whole run on a fuzzed request file, with database, information file, split table,
// ROTATE.TRL and callbook in place.

#include <cstddef>
#include <cstdint>

#include "fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talvorin::ResetStation();
  talvorin::PutFile("ZORDAX.IN", talvorin::FuzzBytes(data, size));
  talvorin::RunStation();
  return 0;
}
