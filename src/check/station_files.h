// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The checker's way to the station's files: where a run finds a file under its DOS name, what
// the user may do with it, and its bytes. Nothing here writes, creates, locks or deletes.

#ifndef TALVORIN_CHECK_STATION_FILES_H_
#define TALVORIN_CHECK_STATION_FILES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_access.h"

namespace talvorin {

class FileSystem;
class TextReader;

struct StationFile {
  std::string name;  // the DOS name as a run builds it
  std::string path;  // the path a run opens for it
  PathProbe probe;
  // Set when a step of the way was found only by case folding: that step as the name has it
  // and as it stands on disk.
  std::string folded_from;
  std::string folded_to;
  // Set when a step of the way has entries that differ only in case: all of them, and the one
  // a run takes.
  std::vector<std::string> twins;
  std::string twin_taken;
  // Set when a step could not be found because its directory cannot be listed, which finding a
  // name by case folding needs.
  std::string unlisted_directory;
};

// Looks at the file a run opens under `dos_name`.
// What the user may do with it, `access` tells.
StationFile LookAtFile(FileAccess& access, FileSystem& files, std::string_view dos_name);

// The bytes of the file a run reads under `dos_name`, as they stand (at most `largest`). False
// when it cannot be read, with the execution error a run would meet in `error` (0 when the
// file is too large).
bool ReadStationFile(FileSystem& files, std::string_view dos_name, size_t largest,
                     std::string* bytes, int* error);

// What a text file the sysop writes is saved as when a run cannot read it as the text it shows:
// UTF-16 (with its byte-order mark FF FE or FE FF, or a NUL after each of its first letters),
// a zip archive or a gzip-compressed file, from its first bytes `head`. Empty when it is none of
// them: 8-bit text, which a run reads byte for byte.
struct ForeignForm {
  std::string what;  // "saved as UTF-16 (it begins FF FE)"
  std::string fix;   // a command that makes it 8-bit text, with `path` in it
};
ForeignForm ForeignFormOf(std::string_view head, const std::string& path);

// The first bytes (at most 64) of the file a run reads under `dos_name`, or of the file at the
// machine's `path`; empty when it cannot be read.
std::string HeadOfStationFile(FileSystem& files, std::string_view dos_name);
std::string HeadOfPath(FileSystem& files, std::string_view path);

// Reads the next line of `reader` in pieces, so that a long line costs no more memory than
// the reader's buffer: whole when `keep_whole` says so of its first 64 bytes (or of all of a
// shorter line), else cut after `cut` bytes, the rest passed over. `line` views the reader's
// buffer or `held`, until the next read. False at the end of the file.
bool NextLineBounded(TextReader& reader, size_t cut,
                     const std::function<bool(std::string_view)>& keep_whole, std::string* held,
                     std::string_view* line);

// A short description of what stands under a path: "missing", "a directory", "a FIFO", ...
std::string KindText(EntryKind kind);

}  // namespace talvorin

#endif  // TALVORIN_CHECK_STATION_FILES_H_
