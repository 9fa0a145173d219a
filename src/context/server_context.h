// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The run-wide records: the context of one run, the setup values, the current request and its
// split policy.

#ifndef TALVORIN_CONTEXT_SERVER_CONTEXT_H_
#define TALVORIN_CONTEXT_SERVER_CONTEXT_H_

#include <memory>
#include <string>
#include <vector>

namespace talvorin {

class DatabaseImage;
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
  std::vector<std::string> hold_files;  // hold files written this run, flushed before the end
  SetupConfig setup;
  RequestMessage request;
  SplitPolicy policy;
  std::shared_ptr<const DatabaseImage> database_image;  // the database file kept in memory
};

// The request file name less its last three characters (empty when it has three or fewer).
std::string ServerName(const ServerContext& ctx);

}  // namespace talvorin

#endif  // TALVORIN_CONTEXT_SERVER_CONTEXT_H_
