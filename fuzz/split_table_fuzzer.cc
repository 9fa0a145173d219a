// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A whole run of mixed requests (local, held, European senders) on a fuzzed split table.

#include <cstddef>
#include <cstdint>

#include "fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talvorin::ResetStation();
  talvorin::PutFile("TALSPLIT.CFG", talvorin::FuzzBytes(data, size));
  talvorin::RunStation();
  return 0;
}
