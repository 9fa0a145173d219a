// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "support/server_test.h"

#include "platform/file_system.h"
#include "reply/trailer_file.h"
#include "version.h"

namespace talvorin {

// Ties the run to this fixture's own fake machine and in-memory files by address; both are
// declared before the run, so they are destroyed after it.
ServerTest::ServerTest() {
  run.platform = &fake;
  run.files = &files;
  run.request_file = "ZORDAX.IN";
  run.reply_file = "ZORDAX.OUT";
  run.last_file_opened = "ZORDAX.IN";
  run.setup.bbs_call = "N0BBS";
  run.setup.server_address = "ZORDAX";
  run.setup.base_size_limit = 1500;
  run.setup.default_split_size = 0;
  request.signature = kBanner;
  request.status_text = "OK";
}

void ServerTest::CacheTrailers(std::initializer_list<std::string> names) {
  files.now_ns += 1000000000;
  for (const std::string& name : names) {
    // The trailer object dies at once; what stays is whatever its constructor leaves in the run.
    if (files.Stat(name).IsFile()) TrailerFile trailer(run, name);
  }
}

}  // namespace talvorin
