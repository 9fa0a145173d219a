// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/station_files.h"

#include <algorithm>

#include "context/execution_error.h"
#include "files/text_reader.h"
#include "platform/file_system.h"
#include "text/dos_names.h"

namespace talvorin {

namespace {

// Follows a resolution as a run makes it, step by step, and notes what it meets on the way:
// steps found only by case folding, entries that differ only in case, directories that cannot
// be listed.
class WatchingLookup : public DirectoryLookup {
 public:
  WatchingLookup(FileAccess& access, StationFile& file) : access_(access), file_(file) {}

  bool HasEntry(const std::string& dir, const std::string& name) override {
    const std::vector<std::string> entries = access_.EntriesFoldedAs(dir, name);
    if (entries.size() > 1 && file_.twins.empty()) {
      file_.twins = entries;
      const bool exact = std::find(entries.begin(), entries.end(), name) != entries.end();
      file_.twin_taken = dir + (exact ? name : entries.front());
    }
    if (entries.empty() && file_.unlisted_directory.empty() && !access_.ListableDirectory(dir)) {
      file_.unlisted_directory = dir.empty() ? "." : dir;
    }
    return std::find(entries.begin(), entries.end(), name) != entries.end();
  }

  std::string FoldedEntry(const std::string& dir, const std::string& name) override {
    const std::vector<std::string> entries = access_.EntriesFoldedAs(dir, name);
    if (entries.empty()) return std::string();
    if (file_.folded_from.empty()) {
      file_.folded_from = dir + name;
      file_.folded_to = dir + entries.front();
    }
    return entries.front();
  }

 private:
  FileAccess& access_;
  StationFile& file_;
};

}  // namespace

StationFile LookAtFile(FileAccess& access, FileSystem& files, std::string_view dos_name) {
  StationFile file;
  file.name = dos_name;
  file.path = files.Resolve(dos_name);
  WatchingLookup watch(access, file);
  ResolveDosName(dos_name, watch);
  // Only a directory that kept a step from being found matters.
  if (access.ProbePath(file.path).kind != EntryKind::kMissing) file.unlisted_directory.clear();
  file.probe = access.ProbePath(file.path);
  if (file.probe.kind == EntryKind::kMissing && file.path.size() > 1 && file.path.back() == '/') {
    // A name that ends in a separator names a directory; what stands there may be a file.
    const PathProbe without = access.ProbePath(file.path.substr(0, file.path.size() - 1));
    if (without.kind != EntryKind::kDirectory) file.probe = without;
  }
  return file;
}

bool ReadStationFile(FileSystem& files, std::string_view dos_name, size_t largest,
                     std::string* bytes, int* error) {
  try {
    TextReader reader(files, dos_name);
    if (reader.ReadWhole(bytes, largest)) return true;
    *error = 0;
    return false;
  } catch (const ExecutionError& failure) {
    *error = failure.number;
    return false;
  }
}

std::string KindText(EntryKind kind) {
  switch (kind) {
    case EntryKind::kMissing:
      return "missing";
    case EntryKind::kFile:
      return "a file";
    case EntryKind::kDirectory:
      return "a directory";
    case EntryKind::kFifo:
      return "a FIFO";
    case EntryKind::kOther:
      return "neither a file nor a directory";
  }
  return "";
}

}  // namespace talvorin
