// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/trailer_file.h"

#include "files/file_cache.h"
#include "platform/file_system.h"

namespace talvorin {

TrailerFile::TrailerFile(RunContext& run, const std::string& name) {
  FileSystem& files = *run.files;
  FileInfo info = files.Stat(name);
  if (info.kind == FileInfo::Kind::kMissing) {
    files.CreateIfMissing(name);
    info = files.Stat(name);
  }
  if (info.IsFile()) cached_ = FileCacheOf(run).Bytes(files, name, info, kLargestCachedTrailer);
  reader_ = cached_ ? std::make_unique<TextReader>(TextReader::InMemory{}, *cached_)
                    : std::make_unique<TextReader>(files, name);
  reader_->SkipByteOrderMark();  // the cached copy and the file alike
}

}  // namespace talvorin
