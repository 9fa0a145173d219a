// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Small files that a run reads for request after request (the database, the trailers), kept in
// memory while they stay the same version, so that an unchanged file is looked at, not read
// again. A file is kept only once its last change is settled (see VersionSettled): a change in
// the same clock tick as the one before would leave its version as it was.

#ifndef TALVORIN_FILES_KEPT_FILES_H_
#define TALVORIN_FILES_KEPT_FILES_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "context/run_context.h"
#include "platform/file_system.h"

namespace talvorin {

class KeptFiles {
 public:
  // The bytes of the ordinary file `name`, whose version `info` (from FileSystem::Stat) was
  // just seen: the kept bytes while the version is the one kept, else the file read as it
  // stands now, and kept when it is no larger than `largest` and its version settled. Raises
  // as reading the file does.
  std::shared_ptr<const std::string> Bytes(FileSystem& files, const std::string& name,
                                           const FileInfo& info, size_t largest);

 private:
  struct Kept {
    FileVersion version;
    std::shared_ptr<const std::string> bytes;
  };
  std::map<std::string, Kept> kept_;
};

// The run's kept files, made at first use.
KeptFiles& KeptFilesOf(RunContext& run);

}  // namespace talvorin

#endif  // TALVORIN_FILES_KEPT_FILES_H_
