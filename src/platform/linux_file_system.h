// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The files of a real run on Linux, relative to the current directory (the server directory).
//
// A DOS name is tried as it stands first: most names exist just so, and then one system call
// opens or looks at them. Only a name missing as it stands is resolved case-folded, through a
// listing of its directory that is cached, so that a missing optional file costs a look at its
// directory, not a scan, however many files the directory holds. On a local file system the
// directory is watched (inotify) from before its listing is read, and every change since, the
// run's own and other programs', is written into the cached listing as it is reported: the
// directory is listed once per run whenever it last changed. Elsewhere the cached listing is
// checked against the directory's times, with the run's own creations and deletions written
// into it. Nothing is opened in a way that waits: a FIFO, device or socket under a DOS name is
// refused once it is seen for what it is.

#ifndef TALVORIN_PLATFORM_LINUX_FILE_SYSTEM_H_
#define TALVORIN_PLATFORM_LINUX_FILE_SYSTEM_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "text/dos_names.h"

namespace talvorin {

class LinuxFileSystem : public FileSystem {
 public:
  // `watch_directories` false keeps to the directories' times, as on a file system that other
  // machines change too (for the tests of that way).
  explicit LinuxFileSystem(bool watch_directories = true)
      : watch_fd_(watch_directories ? -1 : -2) {}
  ~LinuxFileSystem() override;
  LinuxFileSystem(const LinuxFileSystem&) = delete;
  LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;

  std::string Resolve(std::string_view name) override;
  FileInfo Stat(std::string_view name) override;
  std::vector<std::string> FindFiles(std::string_view pattern) override;
  std::unique_ptr<ReadableFile> OpenForReading(std::string_view name) override;
  std::unique_ptr<ReadableFile> OpenIfFound(std::string_view name) override;
  std::unique_ptr<ReadableFile> OpenPath(std::string_view path) override;
  std::unique_ptr<AppendableFile> OpenForAppending(std::string_view name) override;
  std::unique_ptr<AppendableFile> CreateNew(std::string_view name) override;
  std::unique_ptr<RewritableFile> OpenForRewriting(std::string_view name, bool create) override;
  void CreateIfMissing(std::string_view name) override;
  void Delete(std::string_view name) override;
  void Truncate(std::string_view name, int64_t length) override;
  void Sync(std::string_view name) override;
  std::unique_ptr<LockedFile> TryLock(std::string_view name) override;
  int64_t FileClockNs() override;

  // The names of a directory ("" for the current one, else ending in "/"), each with whether it
  // is known to be an ordinary file; cached while the directory stays as it was. Null when the
  // directory cannot be read.
  struct Listing {
    FileVersion version;    // the directory's, when it was read or last changed by this run
    FileIdentity identity;  // the directory's, for a watched listing
    bool trusted = false;   // no change can have escaped the version: may be used again
    int watch = -1;         // the watch set before the listing was read, -1 for none
    FoldedNameTable names;  // each flagged when it is an ordinary file for certain
  };
  const Listing* ListingOf(const std::string& dir);
  // How many times a directory has been read, for the tests of the cached listings.
  int64_t listings_read() const { return listings_read_; }

 private:
  // What to do when the name holds no ordinary file.
  enum class Absent { kRaise, kNullWhenMissing, kNullWhenNoFile };
  // Opens `name` with `flags`: as it stands first, then resolved when it is missing so. Raises
  // as the open's failure says, and anything but an ordinary file raises 75, unless `absent`
  // makes either a -1.
  int OpenName(std::string_view name, int flags, FileInfo* info, Absent absent = Absent::kRaise,
               std::string* path = nullptr);

  // The cached listing of the directory of `path` when it still stands for the directory as it
  // is, else null; asked just before the run changes that directory.
  Listing* CurrentListing(const std::string& path);
  // Writes the run's own creation (or deletion) of `path` into `cached`, the listing that
  // CurrentListing gave just before, with the directory's version after the change.
  void NoteOwnChange(Listing* cached, const std::string& path, bool created);
  // A watch on the directory `where` for the listing about to be read, or -1 where changes to it
  // may not all be reported here (another machine's, on a network file system).
  int WatchDirectory(const std::string& where);
  // Writes every change reported since the last call into the watched listings; a listing whose
  // watch ended, or whose changes were not all reported, is read again when next asked for.
  void TakeWatchedChanges();

  int watch_fd_;  // the inotify instance; -1 before the first watch, -2 when there is none
  std::map<std::string, Listing> listings_;
  int64_t listings_read_ = 0;
};

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_LINUX_FILE_SYSTEM_H_
