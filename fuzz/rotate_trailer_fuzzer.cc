// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A whole run on a fuzzed ROTATE.TRL: every database and information reply rotates it.

#include <cstddef>
#include <cstdint>

#include "fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talvorin::ResetStation();
  talvorin::PutFile("ROTATE.TRL", talvorin::FuzzBytes(data, size));
  talvorin::RunStation();
  return 0;
}
