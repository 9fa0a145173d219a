// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What lives for the whole run: the machine it runs on, the names of its files, the setup
// values, where it stands in the request file, and what the error trap and the progress file
// need to know. Operations take it first.

#ifndef TALVORIN_CONTEXT_RUN_CONTEXT_H_
#define TALVORIN_CONTEXT_RUN_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context/file_identity.h"

namespace talvorin {

class DatabaseImage;
class FileCache;
class FileSystem;
class LockedFile;
class Platform;
class RewritableFile;

// The five values of the setup file TALVORIN.CFG.
struct SetupConfig {
  std::string bbs_call;          // upper-cased, trimmed
  std::string server_address;    // upper-cased, trimmed
  std::string directory_prefix;  // upper-cased, trimmed; empty or ending in a separator
  float base_size_limit = 1500;  // 0 gives 1500, then at least 500
  float default_split_size = 0;  // taken unchanged
};

// Where the request file stands. A header is looked for only where a message can begin: after
// the "/EX" line that ends the message before it.
struct RequestPlace {
  int64_t next = 0;             // where the search for the next request goes on, in bytes
  bool inside_message = false;  // the lines from `next` on belong to a message, up to its "/EX"
  int64_t header_at = -1;       // where the header line of the request under way begins; -1
                                // when none is under way (none read yet, or the last answered)
  bool searched = false;        // the search has begun in this run or in a killed one before it
};

// A file the run writes (reply, hold, activity log, error log, failed requests), as it stood
// after the last request that was completely answered.
struct OutputMark {
  std::string name;      // the name the run opens it by
  bool present = false;  // false: no file of that name existed then
  FileIdentity identity;
  int64_t length = 0;
};

// The record of the progress file beside the request file: which request file it is about,
// where its next request begins, and every output file's mark.
struct ProgressRecord {
  // Counts the records written to the file, from 1; of the whole records it holds, the one with
  // the highest count is the newest. 0 for a record of the first two forms, which held one.
  uint64_t sequence = 0;
  FileIdentity request;
  std::string server_address;  // the address its replies are sent from
  int64_t next = 0;
  bool inside_message = false;
  // A checksum of the request file's bytes before `next`: what proves, where an inode number
  // comes back or a file is rewritten in place, that the file is still the one recorded.
  uint64_t read_checksum = 0;
  bool checksummed = true;  // false for a record of the first form, which holds none
  // The entry due in a log (its name, and its lines with their line ends) for a request whose
  // reply the record counts as complete: the run appends it once the record is written. Empty
  // when none is due.
  std::string entry_log;
  std::string entry;
  std::vector<OutputMark> outputs;
};

// The progress file while the run writes one, and where the run's output files stand.
struct ProgressState {
  std::string name;                      // empty while no progress file is written
  std::shared_ptr<RewritableFile> file;  // null while none is written
  ProgressRecord record;                 // as last written
  std::vector<OutputMark> outputs;       // every output file's mark as of now
  // Where the newest whole record stands in the file, its length and its text: a new record is
  // never written over it, and one that would say the same is not written.
  int64_t record_at = 0;
  int64_t record_length = 0;
  std::string written;
  // The log entry that the next record holds (see ProgressRecord), and whether it is due: not
  // known to be in its log.
  std::string entry_log;
  std::string entry;
  bool entry_due = false;
};

struct RunContext {
  Platform* platform = nullptr;  // console, clock, environment, free memory, interrupt port
  FileSystem* files = nullptr;   // every file the run reads and writes

  std::string command_tail;  // the arguments joined by blanks, as given
  int saved_row = 25;        // the cursor when the run began, put back at every end
  int saved_column = 1;
  std::string request_file;  // from the command line; the server name is it less 3 bytes
  std::string reply_file;
  SetupConfig setup;

  std::string last_file_opened;  // for the error trap: the file whose name was recorded last
  std::string log_entry;         // the entry of the last request logged, with 40 blanks after

  // Held on the request file for the whole run; where the run stands in it; how much of it the
  // request loop read.
  std::shared_ptr<LockedFile> request_lock;
  RequestPlace place;
  int64_t request_read = 0;

  ProgressState progress;

  // The database file and the trailers cached in memory while they stay the same version.
  std::shared_ptr<const DatabaseImage> database_image;
  std::shared_ptr<FileCache> file_cache;
};

}  // namespace talvorin

#endif  // TALVORIN_CONTEXT_RUN_CONTEXT_H_
