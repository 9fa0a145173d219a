// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A fresh temporary directory that is the current directory while a test runs, and a
// context on a fake platform that works in it.

#ifndef TALVORIN_TESTS_SUPPORT_TEST_DIR_H_
#define TALVORIN_TESTS_SUPPORT_TEST_DIR_H_

#include <gtest/gtest.h>

#include <string>

#include "context/server_context.h"
#include "support/fake_platform.h"

namespace talvorin {

// Writes bytes to a file (creating directories is the caller's business).
void WriteFile(const std::string& path, const std::string& bytes);
// The whole file, or "<missing>" when it does not exist.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// A test in its own current directory with a context on a fake platform. The setup values are
// those of a small station: BBS N0BBS, server address ZORDAX, no prefix, limits 1500 and 0.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest();

  ScopedTempDir dir;
  FakePlatform fake;
  ServerContext ctx;
};

}  // namespace talvorin

#endif  // TALVORIN_TESTS_SUPPORT_TEST_DIR_H_
