// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What every implementation of the glue's files shares: path names, and the operations built
// on the seam's own.

#include "glue/system_files.h"

namespace talvorin::glue {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Files::Identity(const std::string& path) {
  PathInfo info = StatPath(path);
  if (!info.exists) return std::string();
  return std::to_string(info.device) + ":" + std::to_string(info.inode);
}

bool Files::SameFile(const std::string& a, const std::string& b) {
  PathInfo x = StatPath(a), y = StatPath(b);
  return x.exists && y.exists && x.device == y.device && x.inode == y.inode;
}

bool Files::CopyAtomic(const std::string& from, const std::string& to) {
  std::string bytes;
  return ReadWholeFile(from, &bytes) && WriteAtomic(to, bytes);
}

std::string Files::ReadText(const std::string& path) {
  std::string bytes;
  ReadWholeFile(path, &bytes);
  return bytes;
}

}  // namespace talvorin::glue
