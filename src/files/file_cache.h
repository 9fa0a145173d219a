// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Small files that a run reads for request after request (the trailers), cached in memory while
// they stay the same version, so that an unchanged file is looked at, not read again. A file is
// cached only once its last change is settled (see VersionSettled): a change in the same clock
// tick as the one before would leave its version as it was.

#ifndef TALVORIN_FILES_FILE_CACHE_H_
#define TALVORIN_FILES_FILE_CACHE_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "context/run_context.h"
#include "platform/file_system.h"

namespace talvorin {

class FileCache {
 public:
  // The bytes of the ordinary file `name`, whose version `info` (from FileSystem::Stat) was
  // just seen: the cached bytes while the version is the one cached, else the file read as it
  // stands now, and cached when it is no larger than `largest` and its version settled. Raises
  // as reading the file does.
  std::shared_ptr<const std::string> Bytes(FileSystem& files, const std::string& name,
                                           const FileInfo& info, size_t largest);

 private:
  struct Cached {
    FileVersion version;
    std::shared_ptr<const std::string> bytes;
  };
  std::map<std::string, Cached> cached_;
};

// The run's file cache, made at first use.
FileCache& FileCacheOf(RunContext& run);

}  // namespace talvorin

#endif  // TALVORIN_FILES_FILE_CACHE_H_
