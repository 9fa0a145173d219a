// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The run-wide records: the context of one run, the setup values, the current request and its
// split policy.

#ifndef TALVORIN_CONTEXT_SERVER_CONTEXT_H_
#define TALVORIN_CONTEXT_SERVER_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context/file_identity.h"

namespace talvorin {

class DatabaseImage;
class FileLock;
class InPlaceFile;
class Platform;

// The five values of the setup file TALVORIN.CFG.
struct SetupConfig {
  std::string bbs_call;          // upper-cased, trimmed
  std::string server_address;    // upper-cased, trimmed
  std::string directory_prefix;  // upper-cased, trimmed; empty or ending in a separator
  float base_size_limit = 1500;  // 0 gives 1500, then at least 500
  float default_split_size = 0;  // taken unchanged
};

// The request being answered; replaced by every request.
struct RequestMessage {
  std::string sender_call;
  std::string sender_address;  // call, or call + "@" + home BBS
  std::string sender_name;     // from the callbook; empty when unknown
  std::string subject;         // upper-cased
  std::string send_line;       // "SP " + sender address + " < " + server address
  std::string first_word;
  std::string search_key;
};

// Per-sender limits chosen from the split table.
struct SplitPolicy {
  float split_size = 0;
  float size_limit = 500;
  bool hold = false;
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
  FileIdentity request;
  std::string server_address;  // the address its replies are sent from
  int64_t next = 0;
  bool inside_message = false;
  std::vector<OutputMark> outputs;
};

// Everything one run shares. Operations take it first.
struct ServerContext {
  Platform* platform = nullptr;  // console, clock, environment, free memory, interrupt port
  std::string command_tail;      // as the command line gives it (before normalising)
  int saved_row = 25;
  int saved_column = 1;
  std::string line_break = "\r\n";
  std::string request_file;
  std::string reply_file;
  std::string last_file_opened;
  std::string banner;
  std::string signature;
  std::string status_text;
  std::string log_entry;  // entry of the last logged request, with the status line's 40 blanks
  SetupConfig setup;
  RequestMessage request;
  SplitPolicy policy;
  std::shared_ptr<const DatabaseImage> database_image;  // the database file kept in memory
  std::shared_ptr<FileLock> request_lock;  // held on the request file for the whole run
  RequestPlace place;               // where the request file stands
  int64_t request_read = 0;         // bytes of the request file the request loop has read
  std::string progress_name;        // the progress file's name while one is kept, else empty
  std::shared_ptr<InPlaceFile> progress_file;  // open while the progress file is kept
  ProgressRecord progress;          // as the progress file holds it
  std::vector<OutputMark> outputs;  // every output file's mark as of now
};

// The request file name less its last three characters (empty when it has three or fewer).
std::string ServerName(const ServerContext& ctx);

}  // namespace talvorin

#endif  // TALVORIN_CONTEXT_SERVER_CONTEXT_H_
