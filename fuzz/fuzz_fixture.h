// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The station that the fuzz targets run in: files in memory, those of a small BBS written
// afresh for every input, and whole runs on a fake machine whose resident callbook answers from
// a callbook file.

#ifndef TALVORIN_FUZZ_FUZZ_FIXTURE_H_
#define TALVORIN_FUZZ_FUZZ_FIXTURE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/memory_file_system.h"

namespace talvorin {

inline constexpr char kFuzzCallbook[] = "CALLBOOK.TXT";

// The fuzzer's bytes as a string.
std::string FuzzBytes(const uint8_t* data, size_t size);

// The station's files.
MemoryFileSystem& StationFiles();

// Empties the station's files, then writes them: setup file, database, information file,
// trailers, split table, ROTATE.TRL, callbook and a request file with a mix of requests. A
// target overwrites the one it fuzzes.
void ResetStation();

// Writes a file of the station.
void PutFile(const std::string& name, std::string_view bytes);

// A request message as the BBS exports it, from `call` with `subject`.
std::string RequestMessageText(const std::string& call, std::string_view subject);

// Runs the server on the station's files and the fake machine twice: with the files just
// written, so that each is read as it stands, and again from the same files once they have
// settled, so that those a run may cache are cached; aborts when the two leave the station's files
// different. The station is left as the second run left it.
void RunStation();

}  // namespace talvorin

#endif  // TALVORIN_FUZZ_FUZZ_FIXTURE_H_
