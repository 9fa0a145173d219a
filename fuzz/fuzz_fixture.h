// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The station that the fuzz targets run in: a scratch directory that is the current directory,
// the files of a small BBS written afresh for every input, and whole runs on a fake machine
// whose resident callbook answers from a callbook file.

#ifndef TALVORIN_FUZZ_FUZZ_FIXTURE_H_
#define TALVORIN_FUZZ_FUZZ_FIXTURE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvorin {

inline constexpr char kFuzzCallbook[] = "CALLBOOK.TXT";

// The fuzzer's bytes as a string.
std::string FuzzBytes(const uint8_t* data, size_t size);

// Makes the scratch directory the current directory (once) and empties it, then writes the
// station's files: setup file, database, information file, trailers, split table, ROTATE.TRL,
// callbook and a request file with a mix of requests. A target overwrites the one it fuzzes.
void ResetStation();

// Writes a file of the scratch directory.
void PutFile(const std::string& name, std::string_view bytes);

// A request message as the BBS exports it, from `call` with `subject`.
std::string RequestMessageText(const std::string& call, std::string_view subject);

// Runs the server once in the scratch directory on the fake machine.
void RunStation();

}  // namespace talvorin

#endif  // TALVORIN_FUZZ_FUZZ_FIXTURE_H_
