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

  // Answers only for the exact name. Entries that differ from it in case are noted in file_ but
  // still give false, which leaves them to FoldedEntry.
  bool HasEntry(const std::string& dir, const std::string& name) override {
    const std::vector<std::string> entries = access_.EntriesFoldedAs(dir, name);
    // Only the first step with several matches is kept. With entries "List.txt" and "list.txt" and
    // the name "LIST.TXT", twin_taken becomes the directory plus "List.txt", the same front entry
    // that FoldedEntry returns, so the two must go on choosing alike.
    if (entries.size() > 1 && file_.twins.empty()) {
      file_.twins = entries;
      const bool exact = std::find(entries.begin(), entries.end(), name) != entries.end();
      file_.twin_taken = dir + (exact ? name : entries.front());
    }
    // An empty directory string stands for the current one and is noted as ".", since an empty
    // unlisted_directory means that none was met.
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
  // Called for what the watcher writes into `file`; the returned name is dropped, as file.path
  // already holds the result of files.Resolve.
  WatchingLookup watch(access, file);
  ResolveDosName(dos_name, watch);
  // Only a directory that kept a step from being found matters.
  if (access.ProbePath(file.path).kind != EntryKind::kMissing) file.unlisted_directory.clear();
  file.probe = access.ProbePath(file.path);
  // The length test keeps "/" from being cut down to an empty path.
  if (file.probe.kind == EntryKind::kMissing && file.path.size() > 1 && file.path.back() == '/') {
    // A name that ends in a separator names a directory; what stands there may be a file.
    const PathProbe without = access.ProbePath(file.path.substr(0, file.path.size() - 1));
    // For "logs/" this probes "logs": a plain file there replaces the missing result, while a
    // directory leaves the first probe as it was.
    if (without.kind != EntryKind::kDirectory) file.probe = without;
  }
  return file;
}

// On false, *error is the number of the ExecutionError, or 0 when ReadWhole itself returned false
// under the limit `largest`. On true, *error is left untouched.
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

namespace {

constexpr size_t kHeadBytes = 64;

std::string HeadOf(std::unique_ptr<ReadableFile> file) {
  std::string head(kHeadBytes, '\0');
  // A null file gives an empty head, and a short read shrinks the buffer to the bytes that ReadAt
  // reports, so no padding NULs reach the UTF-16 test.
  head.resize(file == nullptr ? 0 : file->ReadAt(0, head.data(), head.size()));
  return head;
}

// UTF-16 without a byte-order mark: a NUL after (or before) each of the first letters.
bool LooksLikeUtf16(std::string_view head) {
  // Asks for at least four byte pairs, so that a stray NUL in a very short file does not decide
  // the matter.
  if (head.size() < 8) return false;
  // `nul` is the NUL's place in each pair: 1 fits "H\0i\0", 0 fits "\0H\0i". One order must hold
  // for all the pairs looked at.
  for (const size_t nul : {size_t{0}, size_t{1}}) {
    bool every = true;
    // Looks at up to eight pairs. The at + 1 bound drops an odd last byte: a head of 9 bytes is
    // judged by its first 8.
    for (size_t at = 0; at + 1 < std::min<size_t>(head.size(), 16); at += 2) {
      every = every && head[at + nul] == '\0' && head[at + 1 - nul] != '\0';
    }
    if (every) return true;
  }
  return false;
}

}  // namespace

// A file that is not found, is empty or fails to open gives the same empty string, so callers
// cannot tell these apart here.
std::string HeadOfStationFile(FileSystem& files, std::string_view dos_name) {
  try {
    return HeadOf(files.OpenIfFound(dos_name));
  } catch (const ExecutionError&) {
    return "";
  }
}

std::string HeadOfPath(FileSystem& files, std::string_view path) {
  try {
    return HeadOf(files.OpenPath(path));
  } catch (const ExecutionError&) {
    return "";
  }
}

// A default ForeignForm means that none of these signatures was found. The marks are tested before
// the NUL pattern, which has no mark to name in the text.
ForeignForm ForeignFormOf(std::string_view head, const std::string& path) {
  const std::string quoted = "'" + path + "'";
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF") || LooksLikeUtf16(head)) {
    const std::string mark = head.starts_with("\xFF\xFE")   ? " (it begins FF FE)"
                             : head.starts_with("\xFE\xFF") ? " (it begins FE FF)"
                                                            : "";
    return {"is saved as UTF-16" + mark +
                ": a run reads its bytes as they stand, a NUL byte beside every letter, and "
                "finds none of the text it shows",
            "save it as 8-bit text: iconv -f UTF-16 -t UTF-8 " + quoted + " >" + quoted +
                ".new && mv " + quoted + ".new " + quoted};
  }
  if (head.starts_with("PK\x03\x04")) {
    return {"is a zip archive, not the text inside it: a run reads the packed bytes",
            "unpack it (unzip -l " + quoted + " lists what it holds) and name the text file"};
  }
  if (head.starts_with("\x1F\x8B")) {
    return {"is compressed with gzip: a run reads the packed bytes",
            "unpack it: gunzip <" + quoted + " >" + quoted + ".txt, and name the text file"};
  }
  return {};
}

// *line points into the reader's piece or into *held, so it must be used before either changes.
bool NextLineBounded(TextReader& reader, size_t cut,
                     const std::function<bool(std::string_view)>& keep_whole, std::string* held,
                     std::string_view* line) {
  constexpr size_t kDecidedBy = 64;
  std::string_view piece;
  bool ends = false;
  if (!reader.NextPiece(&piece, &ends)) return false;
  // A line that comes in one piece is handed on uncut, even when longer than `cut`, and *held
  // keeps its old content.
  if (ends) {
    *line = piece;
    return true;
  }
  held->assign(piece);
  bool whole = false;
  bool decided = false;
  // Reads on to the end of the line even once `held` is full, so that the next call starts at the
  // next line. keep_whole is asked at most once, when a further piece arrives with 64 bytes or
  // more already held.
  while (!ends && reader.NextPiece(&piece, &ends)) {
    if (!decided && held->size() >= kDecidedBy) {
      whole = keep_whole(*held);
      decided = true;
    }
    if (whole) {
      held->append(piece);
    } else if (held->size() < cut) {
      // With cut 100 and 90 bytes held, a piece of 30 adds only its first 10.
      held->append(piece.substr(0, cut - held->size()));
    }
  }
  // The first piece was stored in full, so it alone may exceed `cut`.
  if (!whole && held->size() > cut) held->resize(cut);
  *line = *held;
  return true;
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
  // Reached only by a value outside the enumerators listed above.
  return "";
}

}  // namespace talvorin
