// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What tells one file from every other: the run records the identity of its request file and
// of the files it writes, so that a later run knows whether a name still holds the same file.

#ifndef TALVORIN_CONTEXT_FILE_IDENTITY_H_
#define TALVORIN_CONTEXT_FILE_IDENTITY_H_

#include <cstdint>

namespace talvorin {

// The device, the inode and, where the file system records it, the time the file was made, so
// that a later file that reuses the inode number is not taken for the earlier one.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t born_ns = 0;  // 0 where the file system does not say
  bool operator==(const FileIdentity&) const = default;
};

}  // namespace talvorin

#endif  // TALVORIN_CONTEXT_FILE_IDENTITY_H_
