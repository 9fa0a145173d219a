// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "files/file_cache.h"

#include "files/text_reader.h"

namespace talvorin {

std::shared_ptr<const std::string> FileCache::Bytes(FileSystem& files, const std::string& name,
                                                    const FileInfo& info, size_t largest) {
  auto cached = cached_.find(name);
  if (cached != cached_.end() && cached->second.version == info.version) {
    return cached->second.bytes;
  }
  if (cached != cached_.end()) cached_.erase(cached);
  TextReader reader(files, name);
  auto bytes = std::make_shared<std::string>();
  FileVersion opened, after;
  // Read whole only when it can be cached: a larger file is the caller's to read line by line.
  if (!reader.OpenedVersion(&opened) || opened.size > static_cast<int64_t>(largest) ||
      !reader.ReadWhole(bytes.get(), largest)) {
    return nullptr;
  }
  if (reader.Version(&after) && after == opened && VersionSettled(files, after)) {
    cached_[name] = Cached{after, bytes};
  }
  return bytes;
}

FileCache& FileCacheOf(RunContext& run) {
  if (!run.file_cache) run.file_cache = std::make_shared<FileCache>();
  return *run.file_cache;
}

}  // namespace talvorin
