// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The glue's machine in memory.

#include "support/memory_glue_system.h"

#include <algorithm>

namespace talvorin::glue {

// Simulates a machine's files, locks and clock in one flat map from absolute path to node, so a
// directory's content is whatever keys have it as their parent. Paths go through Absolute before
// they reach the map. Operations that read or change file content call Step first, which counts
// them and can fail or kill the run there, while set-up helpers and plain queries such as StatPath
// are not counted. Changes then pass CanChange where a directory entry is made or removed, and
// Make creates or restamps the node. The root is entered here because directory checks need a
// parent that exists.
MemoryGlueSystem::MemoryGlueSystem() { nodes["/"].directory = true; }

// Works on the text alone, so the path need not exist. With cwd "/a/b", "../c/./d" gives "/a/c/d";
// an empty path gives cwd itself, and ".." at the root stays there.
std::string MemoryGlueSystem::Absolute(const std::string& path) const {
  std::string joined = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  size_t at = 0;
  // The equal case gives one last empty part, which is dropped; at then passes the size and the
  // loop ends.
  while (at <= joined.size()) {
    size_t end = joined.find('/', at);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

// Counts before comparing, so the first operation is 1 and a setting of 0 never matches. Callers
// test this first in their conditions, so an operation counts even when it would be refused
// anyway. Only the one chosen operation fails; later ones go on.
bool MemoryGlueSystem::Step() {
  ++operations;
  if (operations == kill_at) throw Killed();
  return operations != fail_at;
}

// Looks at the direct parent only; a read-only directory further up does not matter.
bool MemoryGlueSystem::CanChange(const std::string& absolute) const {
  auto dir = nodes.find(DirectoryOf(absolute));
  return dir != nodes.end() && dir->second.directory && !dir->second.read_only;
}

// Keeps the inode and bytes of a node that is there; inode 0 marks one the map has just made. It
// checks no permission, so callers do that first.
MemoryGlueSystem::Node& MemoryGlueSystem::Make(const std::string& absolute) {
  Node& node = nodes[absolute];
  if (node.inode == 0) node.inode = next_inode_++;
  // Waiting moves file times too: now 1800000000 with monotonic 0.5 stamps 1800000000500000000.
  node.modified_ns = now * 1000000000 + static_cast<int64_t>(monotonic * 1e9);
  return node;
}

void MemoryGlueSystem::MakeDirectory(const std::string& path) {
  std::string absolute = Absolute(path);
  if (absolute != "/") MakeDirectory(DirectoryOf(absolute));
  Make(absolute).directory = true;
}

// Works in a read-only directory too, as set-up does not ask CanChange.
void MemoryGlueSystem::Put(const std::string& path, const std::string& bytes) {
  std::string absolute = Absolute(path);
  MakeDirectory(DirectoryOf(absolute));
  Make(absolute).bytes = bytes;
}

std::string MemoryGlueSystem::Get(const std::string& path) const {
  auto node = nodes.find(Absolute(path));
  return node == nodes.end() ? std::string() : node->second.bytes;
}

bool MemoryGlueSystem::Has(const std::string& path) const { return nodes.count(Absolute(path)); }

void MemoryGlueSystem::Erase(const std::string& path) { nodes.erase(Absolute(path)); }

std::string MemoryGlueSystem::Names(const std::string& path) const {
  std::string names, dir = Absolute(path);
  for (const auto& [name, node] : nodes)
    if (name != dir && DirectoryOf(name) == dir) names += BaseName(name) + " ";
  return names;
}

PathInfo MemoryGlueSystem::StatPath(const std::string& path) {
  auto found = nodes.find(Absolute(path));
  if (found == nodes.end()) return PathInfo();
  PathInfo info;
  info.exists = true;
  info.is_directory = found->second.directory;
  info.is_file = !found->second.directory;
  info.device = 1;
  info.inode = found->second.inode;
  info.size = static_cast<int64_t>(found->second.bytes.size());
  info.modified_ns = found->second.modified_ns;
  return info;
}

bool MemoryGlueSystem::ReadWholeFile(const std::string& path, std::string* bytes,
                                     std::string* error) {
  bytes->clear();
  auto found = nodes.find(Absolute(path));
  if (!Step() || found == nodes.end() || found->second.directory) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  *bytes = found->second.bytes;
  return true;
}

// Takes two counted steps, the write and the rename. A failure at the second removes the temporary
// file; a kill there throws past the clean-up, leaving for pid 100 "NAME.tmp.100" beside the
// untouched target.
bool MemoryGlueSystem::WriteAtomic(const std::string& path, std::string_view text) {
  std::string absolute = Absolute(path), tmp = absolute + ".tmp." + std::to_string(pid);
  if (!Step() || !CanChange(absolute)) return false;
  Make(tmp).bytes = std::string(text);
  if (!Step()) {
    nodes.erase(tmp);
    return false;
  }
  // Copied before the erase, which would destroy the node. The target takes over the temporary
  // file's inode, so a reader can see that the file was replaced.
  Node moved = nodes[tmp];
  nodes.erase(tmp);
  nodes[absolute] = moved;
  return true;
}

bool MemoryGlueSystem::WriteRecord(const std::string& path, std::string_view text) {
  std::string absolute = Absolute(path);
  if (!Step() || !CanChange(absolute) || nodes.count(absolute) > 0) return false;
  Make(absolute).bytes = std::string(text);
  return true;
}

// missing is set before the step, so a failed read of an existing file is told apart from an
// absent one.
bool MemoryGlueSystem::ReadRecord(const std::string& path, std::string* text, bool* missing) {
  text->clear();
  auto found = nodes.find(Absolute(path));
  *missing = found == nodes.end();
  if (!Step() || found == nodes.end() || found->second.directory) return false;
  *text = found->second.bytes;
  return true;
}

// The directory's rights matter only when the file must be made; an existing file in a read-only
// directory still takes the bytes.
bool MemoryGlueSystem::AppendOnce(const std::string& path, std::string_view bytes, bool create,
                                  std::string* error) {
  std::string absolute = Absolute(path);
  bool exists = nodes.count(absolute) > 0;
  if (!Step() || (!exists && (!create || !CanChange(absolute)))) {
    *error = path + ": cannot be written";
    return false;
  }
  Make(absolute).bytes.append(bytes);
  return true;
}

bool MemoryGlueSystem::AppendLocked(const std::string& path, std::string_view bytes,
                                    std::string* error, const BeforeAppend& before, double wait,
                                    bool* busy) {
  std::string absolute = Absolute(path);
  // A negative wait passes over the held locks, as MoveTail does. Otherwise the lock stays held
  // throughout, so the whole wait passes on the clock before giving up.
  if (wait >= 0 && held.count(absolute)) {
    if (!Step()) return false;
    monotonic += wait;
    if (busy) *busy = true;
    *error = path + ": flock: Resource temporarily unavailable";
    return false;
  }
  bool exists = nodes.count(absolute) > 0;
  if (!Step() || (!exists && !CanChange(absolute))) {
    *error = path + ": Read-only file system";
    return false;
  }
  // The file is made before the callback runs, so a callback that refuses leaves a new file empty.
  // It gets the size before the append, 0 for a new file.
  int64_t size = static_cast<int64_t>(Make(absolute).bytes.size());
  if (before && !before(size, error)) return false;
  // Looked up again, since a reference kept across the callback would dangle if that erased the
  // entry.
  nodes[absolute].bytes.append(bytes);
  return true;
}

// Appends before it cuts, so a kill between the two steps leaves the tail in both files, not in
// neither. With "abcdef" and offset 4 the target gains "ef" and "abcd" stays.
bool MemoryGlueSystem::MoveTail(const std::string& path, int64_t offset, const std::string& target,
                                std::string* error) {
  std::string bytes = Get(path);
  if (offset < static_cast<int64_t>(bytes.size()) &&
      !AppendLocked(target, bytes.substr(static_cast<size_t>(offset)), error, nullptr, -1, nullptr))
    return false;
  return TruncatePath(path, offset);
}

bool MemoryGlueSystem::CreateExclusive(const std::string& path, std::string_view text,
                                       std::string* error) {
  std::string absolute = Absolute(path);
  if (!Step()) {
    *error = "Input/output error";
    return false;
  }
  if (nodes.count(absolute)) {
    *error = "EEXIST";
  } else if (!nodes.count(DirectoryOf(absolute))) {
    *error = "ENOENT";
  } else if (!CanChange(absolute)) {
    *error = "EROFS";
  } else {
    Make(absolute).bytes = std::string(text);
    return true;
  }
  return false;
}

bool MemoryGlueSystem::CopyMode(const std::string&, const std::string&) { return true; }

bool MemoryGlueSystem::RenamePath(const std::string& from, const std::string& to) {
  std::string a = Absolute(from), b = Absolute(to);
  if (!Step() || !nodes.count(a) || !CanChange(a) || !CanChange(b)) return false;
  Node moved = nodes[a];
  nodes.erase(a);
  nodes[b] = moved;
  return true;
}

bool MemoryGlueSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (Has(to)) {
    // Keeps a refused rename at one counted operation, like one that goes through.
    Step();
    return false;
  }
  return RenamePath(from, to);
}

Files::Writers MemoryGlueSystem::WritersOf(const std::string& path) {
  std::string absolute = Absolute(path);
  if (!Step() || !leases || !nodes.count(absolute)) return Writers::kUnknown;
  return writing.count(absolute) ? Writers::kSome : Writers::kNone;
}

bool MemoryGlueSystem::RemovePath(const std::string& path) {
  std::string absolute = Absolute(path);
  if (!Step()) return false;
  // Removing what is absent succeeds, even in a read-only directory, as this comes before the
  // rights check.
  if (!nodes.count(absolute)) return true;
  if (!CanChange(absolute)) return false;
  nodes.erase(absolute);
  return true;
}

// A length beyond the end pads with zero bytes; it must not be negative, as the cast would make it
// huge.
bool MemoryGlueSystem::TruncatePath(const std::string& path, int64_t length) {
  std::string absolute = Absolute(path);
  if (!Step() || !nodes.count(absolute)) return false;
  Make(absolute).bytes.resize(static_cast<size_t>(length));
  return true;
}

// A failure here goes unseen by the caller, but the step still counts and a kill can land on it.
void MemoryGlueSystem::SyncPath(const std::string&) { Step(); }

bool MemoryGlueSystem::TouchPath(const std::string& path) {
  std::string absolute = Absolute(path);
  if (!Step() || (!nodes.count(absolute) && !CanChange(absolute))) return false;
  Make(absolute);
  return true;
}

bool MemoryGlueSystem::IsWritableDirectory(const std::string& path) {
  auto found = nodes.find(Absolute(path));
  return found != nodes.end() && found->second.directory && !found->second.read_only;
}

bool MemoryGlueSystem::IsReadable(const std::string& path) { return Has(path); }

bool MemoryGlueSystem::IsExecutable(const std::string& path) {
  auto found = nodes.find(Absolute(path));
  return found != nodes.end() && !found->second.directory;
}

std::vector<std::string> MemoryGlueSystem::ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  std::string dir = Absolute(path);
  for (const auto& [name, node] : nodes)
    if (name != dir && DirectoryOf(name) == dir) names.push_back(BaseName(name));
  std::sort(names.begin(), names.end());
  return names;
}

bool MemoryGlueSystem::EnterDirectory(const std::string& path) {
  auto found = nodes.find(Absolute(path));
  if (found == nodes.end() || !found->second.directory) return false;
  cwd = found->first;
  return true;
}

std::string MemoryGlueSystem::RealPath(const std::string& path) {
  return Has(path) ? Absolute(path) : std::string();
}

// A lock taken here is not entered in held, which stands for other processes only.
std::unique_ptr<HeldFlock> MemoryGlueSystem::TakeFlock(const std::string& path, double wait_seconds,
                                                       bool* missing) {
  std::string absolute = Absolute(path);
  if (missing) *missing = !nodes.count(absolute);
  if (!Step() || !nodes.count(absolute)) return nullptr;
  if (held.count(absolute)) {
    monotonic += wait_seconds;
    return nullptr;
  }
  return std::make_unique<HeldFlock>();
}

// The program gets this same machine, so its own file operations count too and may be the ones to
// fail. Output is added to what the caller has, and 127 is the shell's status for a command not
// found.
int MemoryGlueSystem::RunProgram(const std::vector<std::string>& argv, std::string* output, bool) {
  if (!Step() || !program) return 127;
  std::string collected;
  int status = program(*this, argv, &collected);
  if (output) *output += collected;
  return status;
}

// A name with a slash comes back unchecked; others are sought in /usr/bin alone, whatever PATH
// says.
std::string MemoryGlueSystem::FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return Has("/usr/bin/" + name) ? "/usr/bin/" + name : std::string();
}

std::string MemoryGlueSystem::GetEnv(const std::string& name) {
  // Uses find because indexing would add an empty entry, which HasEnv would then report as set.
  auto found = env.find(name);
  return found == env.end() ? std::string() : found->second;
}

}  // namespace talvorin::glue
