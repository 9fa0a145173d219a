// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/linux_file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/dos_names.h"

namespace talvorin {

namespace {

// Answers questions about paths by asking the kernel afresh on each call, keeping no state between
// calls, and reports failure through return values. ProbePath and MayRemoveEntry both combine file
// metadata with this access check, where AT_EACCESS matters: without it the real user's rights
// would be tested instead of the effective user's. The device and inode that ProbePath records are
// the pair by which LockHolder recognises a file.
bool MayAccess(const std::string& path, int mode) {
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

}  // namespace

PathProbe LinuxFileAccess::ProbePath(const std::string& path) {
  PathProbe probe;
  struct stat st;
  if (path.empty()) {
    probe.error = ENOENT;
    return probe;
  }
  if (stat(path.c_str(), &st) != 0) {
    probe.error = errno;
    return probe;
  }
  probe.kind = S_ISREG(st.st_mode)    ? EntryKind::kFile
               : S_ISDIR(st.st_mode)  ? EntryKind::kDirectory
               : S_ISFIFO(st.st_mode) ? EntryKind::kFifo
                                      : EntryKind::kOther;
  probe.size = static_cast<int64_t>(st.st_size);
  probe.readable = MayAccess(path, R_OK);
  probe.writable = MayAccess(path, W_OK);
  // Execute permission means search only on a directory, so an executable file still gives false.
  probe.searchable = probe.kind == EntryKind::kDirectory && MayAccess(path, X_OK);
  probe.identity.device = static_cast<uint64_t>(st.st_dev);
  probe.identity.inode = static_cast<uint64_t>(st.st_ino);
  return probe;
}

bool LinuxFileAccess::MayRemoveEntry(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // The slash is kept so that an entry of the root works: "/a" gives "/", "in/a" gives "in/", and
  // a bare "a" gives ".".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat entry, parent;
  // Removing a symbolic link removes the link itself, so the entry is examined with lstat, while
  // the directory is followed to its target.
  if (lstat(path.c_str(), &entry) != 0 || stat(dir.c_str(), &parent) != 0) return false;
  if (!MayAccess(dir, W_OK | X_OK)) return false;
  const uid_t user = geteuid();
  // In a sticky directory, such as one of mode 1777, write permission is not enough: the user must
  // be root or own the entry or the directory.
  return (parent.st_mode & S_ISVTX) == 0 || user == 0 || entry.st_uid == user ||
         parent.st_uid == user;
}

std::vector<std::string> LinuxFileAccess::EntriesFoldedAs(const std::string& dir,
                                                          std::string_view name) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = readdir(d)) {
    if (NamesEqualFolded(entry->d_name, name)) names.emplace_back(entry->d_name);
  }
  closedir(d);
  // readdir promises no order; sorting makes the result repeatable when several names differ only
  // in case.
  std::sort(names.begin(), names.end());
  return names;
}

bool LinuxFileAccess::ListableDirectory(const std::string& dir) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  closedir(d);
  return true;
}

int64_t LinuxFileAccess::LockHolder(const FileIdentity& file) {
  // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF".
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  char line[512];
  int64_t holder = 0;
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    long long pid;
    unsigned major, minor;
    unsigned long long inode;
    char kind[16], mode[16], access[16];
    // Device numbers are hexadecimal and the inode decimal: the sample line gives major 8, minor
    // 1, inode 1234567 and holder 4242.
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %lld %x:%x:%llu", kind, mode, access, &pid,
                    &major, &minor, &inode) == 7 &&
        std::strcmp(kind, "->") != 0 && makedev(major, minor) == file.device &&
        inode == file.inode) {
      holder = pid;
    }
  }
  std::fclose(locks);
  return holder;
}

std::string LinuxFileAccess::CurrentDirectory() {
  // With a null buffer, glibc allocates one of the needed length, which must be freed after the
  // copy.
  char* path = getcwd(nullptr, 0);
  if (path == nullptr) return std::string();
  std::string result(path);
  std::free(path);
  return result;
}

std::string LinuxFileAccess::EffectiveUserName() {
  const uid_t uid = geteuid();
  if (const passwd* entry = getpwuid(uid)) return entry->pw_name;
  // A user id without a password entry is given as its decimal number.
  return std::to_string(uid);
}

}  // namespace talvorin
