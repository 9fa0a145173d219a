// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A fuzzed callbook file: read as the resident callbook reads it, then a whole run whose
// senders are the input's first word (when it can be a call) and a fixed call.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_fixture.h"
#include "callbook/resident_callbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = talvorin::FuzzBytes(data, size);
  talvorin::ResetStation();
  talvorin::PutFile(talvorin::kFuzzCallbook, bytes);
  talvorin::CallbookTable table;
  talvorin::LoadCallbook(talvorin::StationFiles(), talvorin::kFuzzCallbook, &table);

  // A call is what a header line can carry: no blank, no line end, no end-of-file mark.
  size_t start = bytes.find_first_not_of(" \t,|");
  std::string call;
  if (start != std::string::npos) {
    call = bytes.substr(start, bytes.find_first_of(" \t,|\r\n\x1a", start) - start);
  }
  std::string requests = talvorin::RequestMessageText("N0CALL", "I");
  if (!call.empty() && call.size() < 64) {
    requests = talvorin::RequestMessageText(call, "W") + requests;
  }
  talvorin::PutFile("ZORDAX.IN", requests);
  talvorin::RunStation();
  return 0;
}
