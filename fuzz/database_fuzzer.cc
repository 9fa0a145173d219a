// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A whole run on a fuzzed database file and subject: the input's first line is the subject of
// a request, the rest the database file; a catalogue request follows.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = talvorin::FuzzBytes(data, size);
  const size_t line_end = bytes.find('\n');
  const std::string subject = bytes.substr(0, line_end);
  talvorin::ResetStation();
  talvorin::PutFile("ZORDAX.DAT", line_end == std::string::npos ? "" : bytes.substr(line_end + 1));
  talvorin::PutFile("ZORDAX.IN", talvorin::RequestMessageText("N0CALL", subject) +
                                     talvorin::RequestMessageText("F5XYZ", "W"));
  talvorin::RunStation();
  return 0;
}
