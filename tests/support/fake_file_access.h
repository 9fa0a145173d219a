// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What the user may do with the files of a MemoryFileSystem, for the checker's logic tests: each
// entry has a mode and an owner (by default 0644, 0755 for a directory, owned by the user), a
// directory may be sticky (mode 01000) or unlistable, other processes may hold locks, and the
// user has a number (0: root, who may read and write everything) and a name. Paths are those
// the memory file system resolves names to, relative to the server directory.

#ifndef TALVORIN_TESTS_SUPPORT_FAKE_FILE_ACCESS_H_
#define TALVORIN_TESTS_SUPPORT_FAKE_FILE_ACCESS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_access.h"
#include "support/memory_file_system.h"

namespace talvorin {

class FakeFileAccess : public FileAccess {
 public:
  explicit FakeFileAccess(MemoryFileSystem& files) : files_(files) {}

  // Setting the machine up.
  void SetMode(const std::string& path, unsigned mode) { modes_[Key(path)] = mode; }
  void SetOwner(const std::string& path, int owner) { owners_[Key(path)] = owner; }
  void HoldLock(const std::string& path, int64_t process) {
    locks_[files_.InfoOf(path).version.inode] = process;
  }
  int user = 1000;
  std::string user_name = "bbs";
  std::string current_directory = "/srv/bbs/zordax";

  PathProbe ProbePath(const std::string& path) override;
  bool MayRemoveEntry(const std::string& path) override;
  std::vector<std::string> EntriesFoldedAs(const std::string& dir, std::string_view name) override;
  bool ListableDirectory(const std::string& dir) override;
  int64_t LockHolder(const FileIdentity& file) override;
  std::string CurrentDirectory() override { return current_directory; }
  std::string EffectiveUserName() override { return user_name; }

 private:
  // A path as the memory file system keys it: "" is the server directory.
  static std::string Key(std::string path);
  unsigned ModeOf(const std::string& key, bool directory) const;
  int OwnerOf(const std::string& key) const;
  // Whether the user may do `what` (4 read, 2 write, 1 search) with the entry at `key`.
  bool May(const std::string& key, bool directory, unsigned what) const;

  MemoryFileSystem& files_;
  std::map<std::string, unsigned> modes_;
  std::map<std::string, int> owners_;
  std::map<uint64_t, int64_t> locks_;  // by inode
};

}  // namespace talvorin

#endif  // TALVORIN_TESTS_SUPPORT_FAKE_FILE_ACCESS_H_
