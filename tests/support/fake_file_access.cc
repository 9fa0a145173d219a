// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "support/fake_file_access.h"

#include <algorithm>
#include <cerrno>

#include "text/dos_names.h"

namespace talvorin {

namespace {

// Answers what the user may do with entries of a MemoryFileSystem. Existence, kind, size and inode
// come from that file system, while modes, owners and locks come from maps a test fills. Paths are
// first brought to one key form by Key, and May then combines ModeOf and OwnerOf for the
// permission checks. Modes and owners are looked up at each question, so they can be set before
// the entry exists; a lock is stored under the inode found when HoldLock is called, so the file
// has to exist by then.
bool IsDirectory(const FileInfo& info) { return info.kind == FileInfo::Kind::kDirectory; }

std::string ParentOf(const std::string& key) {
  const size_t slash = key.find_last_of('/');
  return slash == std::string::npos ? std::string() : key.substr(0, slash);
}

}  // namespace

// Makes different spellings meet at one map key: "./DB/" becomes "DB", and "." becomes the empty
// key.
std::string FakeFileAccess::Key(std::string path) {
  while (path.starts_with("./")) path.erase(0, 2);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path == ".") path.clear();
  return path;
}

unsigned FakeFileAccess::ModeOf(const std::string& key, bool directory) const {
  auto found = modes_.find(key);
  if (found != modes_.end()) return found->second;
  return directory ? 0755 : 0644;
}

// The default owner is the value of `user` at the time of the question, so changing `user` also
// changes who owns the entries without a set owner.
int FakeFileAccess::OwnerOf(const std::string& key) const {
  auto found = owners_.find(key);
  return found != owners_.end() ? found->second : user;
}

bool FakeFileAccess::May(const std::string& key, bool directory, unsigned what) const {
  // Root reads and writes every file and searches every directory; running a file is never
  // asked.
  if (user == 0) return true;
  const unsigned mode = ModeOf(key, directory);
  // Only the owner's and the others' bits are used; the group's are passed over. With 0644 the
  // owner gets 6, read and write, and anyone else gets 4, read only.
  const unsigned bits = OwnerOf(key) == user ? (mode >> 6) & 7 : mode & 7;
  return (bits & what) == what;
}

PathProbe FakeFileAccess::ProbePath(const std::string& path) {
  PathProbe probe;
  const std::string key = Key(path);
  const FileInfo info = files_.InfoOf(key);
  // The empty path is refused by itself because its key is that of the server directory, which
  // exists.
  if (path.empty() || info.kind == FileInfo::Kind::kMissing) {
    probe.error = ENOENT;
    return probe;
  }
  // Key has dropped the trailing slash, so the path as given must be looked at to refuse "FILE/".
  if (path.back() == '/' && !IsDirectory(info)) {
    probe.error = ENOTDIR;
    return probe;
  }
  probe.kind = info.kind == FileInfo::Kind::kFile ? EntryKind::kFile
               : IsDirectory(info)                ? EntryKind::kDirectory
                                                  : EntryKind::kFifo;
  probe.size = info.version.size;
  probe.readable = May(key, IsDirectory(info), 4);
  probe.writable = May(key, IsDirectory(info), 2);
  probe.searchable = IsDirectory(info) && May(key, true, 1);
  probe.identity.device = info.version.device;
  probe.identity.inode = info.version.inode;
  return probe;
}

// Removal depends on the directory, which must allow writing and searching, and not on the mode of
// the entry itself. The server directory cannot be removed.
bool FakeFileAccess::MayRemoveEntry(const std::string& path) {
  const std::string key = Key(path);
  const std::string dir = ParentOf(key);
  if (key.empty() || files_.InfoOf(key).kind == FileInfo::Kind::kMissing) return false;
  if (!May(dir, true, 2) || !May(dir, true, 1)) return false;
  // In a sticky directory only root, the owner of the entry or the owner of the directory may
  // remove it.
  const bool sticky = (ModeOf(dir, true) & 01000) != 0;
  return !sticky || user == 0 || OwnerOf(key) == user || OwnerOf(dir) == user;
}

std::vector<std::string> FakeFileAccess::EntriesFoldedAs(const std::string& dir,
                                                         std::string_view name) {
  std::vector<std::string> names;
  if (!ListableDirectory(dir)) return names;
  const std::string key = Key(dir);
  for (std::string entry : files_.Names()) {
    // Names marks directories with a trailing slash, which would make ParentOf return the
    // directory itself instead of its parent.
    if (!entry.empty() && entry.back() == '/') entry.pop_back();
    if (ParentOf(entry) != key) continue;
    // With the key "DB", the entry "DB/A.TXT" loses three characters, the key and its slash.
    const std::string base = key.empty() ? entry : entry.substr(key.size() + 1);
    if (NamesEqualFolded(base, name)) names.push_back(base);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool FakeFileAccess::ListableDirectory(const std::string& dir) {
  const std::string key = Key(dir);
  if (!key.empty() && !IsDirectory(files_.InfoOf(key))) return false;
  return May(key, true, 4);
}

// Gives 0 when no process holds a lock. Lookup by inode keeps the lock with the file when it is
// renamed.
int64_t FakeFileAccess::LockHolder(const FileIdentity& file) {
  auto found = locks_.find(file.inode);
  return found != locks_.end() ? found->second : 0;
}

}  // namespace talvorin
