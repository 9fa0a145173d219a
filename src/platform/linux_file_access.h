// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The checker's view of the files on Linux: stat(2) and faccessat(2) with the effective user's
// rights (root may read and write nearly everything), directory listings, /proc/locks, the
// working directory and the password database.

#ifndef TALVORIN_PLATFORM_LINUX_FILE_ACCESS_H_
#define TALVORIN_PLATFORM_LINUX_FILE_ACCESS_H_

#include "platform/file_access.h"

namespace talvorin {

class LinuxFileAccess : public FileAccess {
 public:
  PathProbe ProbePath(const std::string& path) override;
  bool MayRemoveEntry(const std::string& path) override;
  std::vector<std::string> EntriesFoldedAs(const std::string& dir, std::string_view name) override;
  bool ListableDirectory(const std::string& dir) override;
  // As /proc/locks lists it; 0 also when that cannot be read.
  int64_t LockHolder(const FileIdentity& file) override;
  std::string CurrentDirectory() override;
  std::string EffectiveUserName() override;
};

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_LINUX_FILE_ACCESS_H_
