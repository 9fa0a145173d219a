// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The trailer files that the sysop keeps beside the database (REQWHAT.TRL and NAME.TRL), whose
// lines database and information replies carry.

#ifndef TALVORIN_REPLY_TRAILER_FILE_H_
#define TALVORIN_REPLY_TRAILER_FILE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "context/run_context.h"
#include "files/text_reader.h"

namespace talvorin {

// A trailer is held in memory between requests while it stays the same, up to this size.
inline constexpr size_t kLargestCachedTrailer = 64 * 1024;

// A trailer file opened to be read line by line. A missing one is created empty first; one that
// exists is only read, never opened for writing, so that the server needs no right to write
// the sysop's trailers. An unchanged small trailer is read from the copy cached in memory.
class TrailerFile {
 public:
  // Raises when a missing trailer cannot be created, or the trailer cannot be read (a
  // directory, a FIFO or a device under its name raises 75).
  TrailerFile(RunContext& run, const std::string& name);
  TextReader& lines() { return *reader_; }

 private:
  std::shared_ptr<const std::string> cached_;
  std::unique_ptr<TextReader> reader_;
};

}  // namespace talvorin

#endif  // TALVORIN_REPLY_TRAILER_FILE_H_
