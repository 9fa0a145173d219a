// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Plumbing of POSIX calls shared by the Linux layers.

#include "platform/posix_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace talvorin {

// Wraps read and write so that interrupted calls are repeated and short writes continued, and
// builds file replacement on that: WriteAndRename writes and syncs a temporary file, renames it
// over the target, then syncs the directory through SyncPath.
std::ptrdiff_t ReadRetrying(int fd, char* buffer, size_t size) {
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void SyncPath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool WriteAndRename(const std::string& temporary, const std::string& path, std::string_view text,
                    const std::string& directory) {
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  // The close stands first so that it runs even after a failed write, and its own error counts
  // too.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // The new name survives a crash only once its directory is synced.
  SyncPath(directory);
  return true;
}

}  // namespace talvorin
