// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Plumbing of POSIX calls that the Linux layers of the server and of the glue share: reads and
// writes carried on past interruptions, and flushes.

#ifndef TALVORIN_PLATFORM_POSIX_IO_H_
#define TALVORIN_PLATFORM_POSIX_IO_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace talvorin {

// read(2) of up to `size` bytes, tried again when a signal interrupts it: the bytes read, 0 at
// the end, -1 with errno set on failure.
std::ptrdiff_t ReadRetrying(int fd, char* buffer, size_t size);

// Writes all of `bytes`, as many write(2) calls as it takes; false with errno set when one
// fails (or writes nothing).
bool WriteAll(int fd, std::string_view bytes);

// Flushes a file or directory to the disk; a path that cannot be opened is passed over.
void SyncPath(const std::string& path);

// Writes `text` to `temporary`, flushes it and renames it over `path`, so that `path` holds its
// old content or all of `text`; the directory is flushed after. False, with `temporary`
// removed, when a step fails.
bool WriteAndRename(const std::string& temporary, const std::string& path, std::string_view text,
                    const std::string& directory);

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_POSIX_IO_H_
