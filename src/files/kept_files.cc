// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "files/kept_files.h"

#include "files/text_reader.h"

namespace talvorin {

std::shared_ptr<const std::string> KeptFiles::Bytes(FileSystem& files, const std::string& name,
                                                    const FileInfo& info, size_t largest) {
  auto kept = kept_.find(name);
  if (kept != kept_.end() && kept->second.version == info.version) return kept->second.bytes;
  if (kept != kept_.end()) kept_.erase(kept);
  TextReader reader(files, name);
  auto bytes = std::make_shared<std::string>();
  FileVersion opened, after;
  // Read whole only when it can be kept: a larger file is the caller's to read line by line.
  if (!reader.OpenedVersion(&opened) || opened.size > static_cast<int64_t>(largest) ||
      !reader.ReadWhole(bytes.get(), largest)) {
    return nullptr;
  }
  if (reader.Version(&after) && after == opened && VersionSettled(files, after)) {
    kept_[name] = Kept{after, bytes};
  }
  return bytes;
}

KeptFiles& KeptFilesOf(RunContext& run) {
  if (!run.kept_files) run.kept_files = std::make_shared<KeptFiles>();
  return *run.kept_files;
}

}  // namespace talvorin
