// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "support/test_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "reply/signature.h"

namespace talvorin {

// Gives tests real files in a fresh current directory. The fixture's directory member is built
// before the constructor body runs, so relative paths land there; its destructor goes back, then
// deletes the tree.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  // An empty file sets the fail bit on this stream, yet the result is still an empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

ScopedTempDir::ScopedTempDir() {
  // A writable array, since mkdtemp replaces the six X characters in place.
  char pattern[] = "/tmp/talvorin-test-XXXXXX";
  path_ = mkdtemp(pattern);
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
  std::filesystem::current_path(previous_);
  // With an error code, remove_all reports failures here and doesn't throw a filesystem error from
  // a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ServerTest::ServerTest() {
  ctx.platform = &fake;
  ctx.request_file = "ZORDAX.IN";
  ctx.reply_file = "ZORDAX.OUT";
  ctx.last_file_opened = "ZORDAX.IN";
  ctx.banner = kBanner;
  ctx.signature = kBanner;
  ctx.status_text = "OK";
  ctx.setup.bbs_call = "N0BBS";
  ctx.setup.server_address = "ZORDAX";
  ctx.setup.base_size_limit = 1500;
  ctx.setup.default_split_size = 0;
}

}  // namespace talvorin
