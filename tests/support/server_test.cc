// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "support/server_test.h"

#include "version.h"

namespace talvorin {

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

}  // namespace talvorin
