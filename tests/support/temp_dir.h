// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A fresh temporary directory on the real disk that is the current directory while it lives,
// for the tests that need the real machine: the Linux implementation and the checker.

#ifndef TALVORIN_TESTS_SUPPORT_TEMP_DIR_H_
#define TALVORIN_TESTS_SUPPORT_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace talvorin {

class ScopedTempDir {
 public:
  ScopedTempDir() {
    char pattern[] = "/tmp/talvorin-test-XXXXXX";
    path_ = mkdtemp(pattern);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScopedTempDir() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    // A test may have taken its own rights away.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace talvorin

#endif  // TALVORIN_TESTS_SUPPORT_TEMP_DIR_H_
