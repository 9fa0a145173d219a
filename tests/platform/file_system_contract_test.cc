// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// One contract for every file system the server runs on: the Linux one on the disk, the tests'
// one in memory, and the checker's dry run (which reads the files below it and keeps its writes
// in memory), over the disk and over the fake. Each row of one table (a set-up, an operation,
// what it gives) runs on each of them, so that a logic test on the fake, or a reply the checker
// predicts, meets what a real run meets.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "check/dry_run_files.h"
#include "context/execution_error.h"
#include "platform/linux_file_access.h"
#include "platform/linux_file_system.h"
#include "support/fake_file_access.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace talvorin {
namespace {

// One step of a row's set-up; paths use "/" and are relative to the server directory.
struct Step {
  enum class Kind { kFile, kDirectory, kFifo, kNoRead, kNoWrite };
  Kind kind;
  std::string path;
  std::string bytes;
};
Step File(std::string path, std::string bytes = "") {
  return {Step::Kind::kFile, std::move(path), std::move(bytes)};
}
Step Dir(std::string path) { return {Step::Kind::kDirectory, std::move(path), ""}; }
Step Fifo(std::string path) { return {Step::Kind::kFifo, std::move(path), ""}; }
// Taken from every user but root: a file's reading, a file's or directory's writing.
Step NoRead(std::string path) { return {Step::Kind::kNoRead, std::move(path), ""}; }
Step NoWrite(std::string path) { return {Step::Kind::kNoWrite, std::move(path), ""}; }

// What an operation gives, as text: "error N" for the execution error it raises.
using Operation = std::function<std::string(FileSystem&)>;

std::string Outcome(const Operation& operation, FileSystem& files) {
  try {
    return operation(files);
  } catch (const ExecutionError& error) {
    return "error " + std::to_string(error.number);
  }
}

std::string Kind(const FileInfo& info) {
  switch (info.kind) {
    case FileInfo::Kind::kMissing:
      return "missing";
    case FileInfo::Kind::kFile:
      return "file " + std::to_string(info.length());
    case FileInfo::Kind::kDirectory:
      return "directory";
    case FileInfo::Kind::kOther:
      return "other";
  }
  return "?";
}

std::string AllOf(ReadableFile& file) {
  std::string bytes;
  char buffer[256];
  while (size_t n = file.Read(buffer, sizeof buffer)) bytes.append(buffer, n);
  return bytes;
}

// The ordinary files of a directory ("" or ending in a separator) as the file system lists
// them, each with its bytes: "NAME=bytes", separated by blanks.
std::string FilesOf(FileSystem& files, const std::string& dir) {
  std::string text;
  for (const std::string& name : files.FindFiles(dir + "*")) {
    text += (text.empty() ? "" : " ") + name + "=" +
            Outcome([&](FileSystem& f) { return AllOf(*f.OpenForReading(dir + name)); }, files);
  }
  return text;
}

// The directory part of a DOS name, ending in its separator; "" for none.
std::string DirOf(const std::string& name) {
  const size_t sep = name.find_last_of("/\\");
  return sep == std::string::npos ? "" : name.substr(0, sep + 1);
}

Operation Resolves(std::string name) {
  return [=](FileSystem& f) { return f.Resolve(name); };
}
Operation Looks(std::string name) {
  return [=](FileSystem& f) { return Kind(f.Stat(name)); };
}
Operation Lists(std::string pattern) {
  return [=](FileSystem& f) {
    std::string text;
    for (const std::string& name : f.FindFiles(pattern)) text += (text.empty() ? "" : " ") + name;
    return text;
  };
}
Operation Reads(std::string name) {
  return [=](FileSystem& f) { return AllOf(*f.OpenForReading(name)); };
}
Operation Finds(std::string name) {
  return [=](FileSystem& f) {
    std::unique_ptr<ReadableFile> file = f.OpenIfFound(name);
    return file ? AllOf(*file) : "null";
  };
}
Operation ReadsPath(std::string path) {
  return [=](FileSystem& f) { return AllOf(*f.OpenPath(path)); };
}
// The write operations give the files of the name's directory afterwards.
Operation Appends(std::string name, std::string bytes) {
  return [=](FileSystem& f) {
    std::unique_ptr<AppendableFile> file = f.OpenForAppending(name);
    file->Append(bytes);
    file->Close();
    return FilesOf(f, DirOf(name));
  };
}
Operation CreatesNew(std::string name, std::string bytes) {
  return [=](FileSystem& f) {
    std::unique_ptr<AppendableFile> file = f.CreateNew(name);
    if (!file) return std::string("null");
    file->Append(bytes);
    file->Close();
    return FilesOf(f, DirOf(name));
  };
}
Operation Rewrites(std::string name, int64_t offset, std::string bytes, bool create) {
  return [=](FileSystem& f) {
    std::unique_ptr<RewritableFile> file = f.OpenForRewriting(name, create);
    if (!file) return std::string("null");
    file->WriteAt(offset, bytes);
    char head[256];
    const std::string read(head, file->ReadAt(0, head, sizeof head));
    file->Close();
    return read + " | " + FilesOf(f, DirOf(name));
  };
}
Operation CreatesIfMissing(std::string name) {
  return [=](FileSystem& f) {
    f.CreateIfMissing(name);
    return Kind(f.Stat(name)) + " | " + FilesOf(f, DirOf(name));
  };
}
Operation Deletes(std::string name) {
  return [=](FileSystem& f) {
    f.Delete(name);
    return FilesOf(f, DirOf(name));
  };
}
Operation Truncates(std::string name, int64_t length) {
  return [=](FileSystem& f) {
    f.Truncate(name, length);
    return FilesOf(f, DirOf(name));
  };
}
Operation Syncs(std::string name) {
  return [=](FileSystem& f) {
    f.Sync(name);
    return std::string("ok");
  };
}
Operation Locks(std::string name) {
  return [=](FileSystem& f) {
    std::unique_ptr<LockedFile> lock = f.TryLock(name);
    return lock ? "locked " + std::to_string(lock->Length()) + " " + AllOf(*lock) : "null";
  };
}
// A second lock while the first is held, and a third once it is let go.
Operation LocksTwice(std::string name) {
  return [=](FileSystem& f) {
    std::unique_ptr<LockedFile> first = f.TryLock(name);
    if (!first) return std::string("null");
    const bool second = f.TryLock(name) != nullptr;
    first.reset();
    const bool third = f.TryLock(name) != nullptr;
    return std::string(second ? "again" : "held") + (third ? ", then free" : ", then held");
  };
}
// Every operation on a name that holds a NUL byte, which would cut it short on the disk.
Operation WithNul() {
  return [](FileSystem& f) {
    const std::string name("ABC.TXT\0/X", 10);
    const Operation operations[] = {Reads(name),
                                    Finds(name),
                                    Appends(name, "x"),
                                    CreatesNew(name, "x"),
                                    Rewrites(name, 0, "x", true),
                                    CreatesIfMissing(name),
                                    Deletes(name),
                                    Truncates(name, 0),
                                    Syncs(name),
                                    Lists(name + "*"),
                                    Looks(name),
                                    Locks(name)};
    std::string text;
    for (const Operation& operation : operations) {
      text += (text.empty() ? "" : ", ") + Outcome(operation, f);
    }
    return text;
  };
}

// The faults that one of the file systems had, each held by a test of its name.
enum class Fault {
  kNone,
  kSeparatorEndsNoFile,      // the fake took "ABC.TXT/" for the file, the dry run made one
  kMissingDirectoryIs76,     // 53 where a directory on the way is missing or is a file
  kDirectoryIsNoFile,        // the dry run deleted a directory, the fake cut one with 57
  kNulIsABadName,            // a name with a NUL byte passed where the disk refuses it
  kAppendOnlyIsNotReadable,  // the dry run read zeros from a file this user may not read
  kOwnFilesResolved          // the dry run resolved names without the files it made or deleted
};

struct Row {
  const char* what;
  std::vector<Step> setup;
  Operation operation;
  std::string expected;
  Fault fault = Fault::kNone;
  bool needs_lock = false;  // the dry run takes no lock: a running server's stays its own
};

// Three files, two of which fold alike; a directory with a file in it; a FIFO.
std::vector<Step> Station() {
  return {File("abc.txt", "hello"),    File("EXACT.TXT", "upper"),
          File("exact.txt", "lower"),  Dir("Sub"),
          File("Sub/Inner.Dat", "in"), Fifo("P.LOG")};
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // Resolve: exact, else the first folded in byte order, else as built, part by part.
      {"resolve: folded", Station(), Resolves("ABC.TXT"), "abc.txt"},
      {"resolve: exact wins over folded", Station(), Resolves("exact.txt"), "exact.txt"},
      {"resolve: first folded in byte order", Station(), Resolves("Exact.Txt"), "EXACT.TXT"},
      {"resolve: each part, both separators", Station(), Resolves("SUB\\INNER.DAT"),
       "Sub/Inner.Dat"},
      {"resolve: a new name as built", Station(), Resolves("sub/New.Log"), "Sub/New.Log"},
      {"resolve: a trailing separator stays", Station(), Resolves("SUB\\"), "Sub/"},
      {"resolve: a missing directory as built", Station(), Resolves("NOPE\\X"), "NOPE/X"},

      // Stat: a name ending in a separator names a directory, never a file.
      {"stat: file folded", Station(), Looks("ABC.TXT"), "file 5"},
      {"stat: file with \"/\" after it", Station(), Looks("ABC.TXT/"), "missing",
       Fault::kSeparatorEndsNoFile},
      {"stat: file with \"\\\" after it", Station(), Looks("ABC.TXT\\"), "missing",
       Fault::kSeparatorEndsNoFile},
      {"stat: directory", Station(), Looks("SUB"), "directory"},
      {"stat: directory with a separator", Station(), Looks("sub\\"), "directory"},
      {"stat: FIFO", Station(), Looks("p.log"), "other"},
      {"stat: under a file", Station(), Looks("ABC.TXT/X"), "missing"},
      {"stat: missing directory", Station(), Looks("NOPE/X"), "missing"},
      {"stat: empty name", Station(), Looks(""), "missing"},

      // FindFiles: ordinary files only, no dot files, case folded, in byte order.
      {"find files: pattern folded",
       {File("Abc.Dat"), File("ZORDAX.DAT"), File("qth.dat"), File(".hidden.dat"), Dir("sub.dat"),
        Fifo("p.dat"), File("notes.txt")},
       Lists("*.DAT"),
       "Abc.Dat ZORDAX.DAT qth.dat"},
      {"find files: \"?\" and a directory by \"\\\"",
       {Dir("db"), File("db/B.DAT"), File("db/C.DAT"), File("db/inner.dat")},
       Lists("DB\\?.dat"),
       "B.DAT C.DAT"},
      {"find files: directory by \"/\"", Station(), Lists("sub/*"), "Inner.Dat"},
      {"find files: none match", Station(), Lists("*.XYZ"), ""},
      {"find files: missing directory", Station(), Lists("NOPE\\*"), "error 76"},
      {"find files: a file for a directory", Station(), Lists("ABC.TXT\\*"), "error 76"},

      // OpenForReading: 53 for a missing file, 76 for a missing directory, 75 for no file.
      {"read: folded", Station(), Reads("ABC.TXT"), "hello"},
      {"read: first folded in byte order", Station(), Reads("Exact.txt"), "upper"},
      {"read: in a directory", Station(), Reads("SUB\\INNER.DAT"), "in"},
      {"read: missing file", Station(), Reads("NONE.TXT"), "error 53"},
      {"read: missing directory", Station(), Reads("NOPE\\X"), "error 76"},
      {"read: under a file", Station(), Reads("ABC.TXT\\X"), "error 76"},
      {"read: file with a separator after it", Station(), Reads("ABC.TXT/"), "error 76",
       Fault::kSeparatorEndsNoFile},
      {"read: directory", Station(), Reads("SUB"), "error 75"},
      {"read: FIFO", Station(), Reads("P.LOG"), "error 75"},
      {"read: not readable", {File("A.TXT", "a"), NoRead("A.TXT")}, Reads("A.TXT"), "error 70"},

      // OpenIfFound: null for anything but an ordinary file.
      {"open if found: folded", Station(), Finds("ABC.TXT"), "hello"},
      {"open if found: missing", Station(), Finds("NONE.TXT"), "null"},
      {"open if found: missing directory", Station(), Finds("NOPE\\X"), "null"},
      {"open if found: directory", Station(), Finds("SUB"), "null"},
      {"open if found: FIFO", Station(), Finds("P.LOG"), "null"},
      {"open if found: file with a separator after it", Station(), Finds("ABC.TXT\\"), "null"},
      {"open if found: found but not readable",
       {File("A.TXT", "a"), NoRead("A.TXT")},
       Finds("A.TXT"),
       "error 70"},

      // OpenPath: a path of the machine as given, never folded.
      {"open path: as given", Station(), ReadsPath("abc.txt"), "hello"},
      {"open path: not folded", Station(), ReadsPath("ABC.TXT"), "error 53"},
      {"open path: missing directory", Station(), ReadsPath("NOPE/X"), "error 76",
       Fault::kMissingDirectoryIs76},
      {"open path: directory", Station(), ReadsPath("Sub"), "error 75"},

      // OpenForAppending: creates a missing file under the name as built.
      {"append: folded", Station(), Appends("ABC.TXT", " world"),
       "EXACT.TXT=upper abc.txt=hello world exact.txt=lower"},
      {"append: first folded in byte order", Station(), Appends("Exact.Txt", "!"),
       "EXACT.TXT=upper! abc.txt=hello exact.txt=lower"},
      {"append: creates as built", {Dir("Sub")}, Appends("SUB\\New.Log", "x"), "New.Log=x"},
      {"append: missing directory", Station(), Appends("NOPE\\X", "x"), "error 76"},
      {"append: under a file", Station(), Appends("ABC.TXT\\X", "x"), "error 76"},
      {"append: file with a separator after it", Station(), Appends("ABC.TXT/", "x"), "error 75",
       Fault::kSeparatorEndsNoFile},
      {"append: missing file with a separator after it", Station(), Appends("NEW.LOG/", "x"),
       "error 75", Fault::kSeparatorEndsNoFile},
      {"append: directory", Station(), Appends("SUB", "x"), "error 75"},
      {"append: FIFO", Station(), Appends("P.LOG", "x"), "error 75"},
      {"append: not writable",
       {File("A.TXT", "a"), NoWrite("A.TXT")},
       Appends("A.TXT", "x"),
       "error 70"},
      {"append: a file that may not be read",
       {File("A.TXT", "a"), NoRead("A.TXT")},
       Appends("A.TXT", "x"),
       "A.TXT=error 70",
       Fault::kAppendOnlyIsNotReadable},
      {"append: new in a directory not writable",
       {Dir("RO"), NoWrite("RO")},
       Appends("RO/NEW.LOG", "x"),
       "error 70"},
      {"append: to a file in a directory not writable",
       {Dir("RO"), File("RO/A.LOG", "a"), NoWrite("RO")},
       Appends("RO/A.LOG", "b"),
       "A.LOG=ab"},

      // CreateNew: null when anything stands under the name.
      {"create new: new", Station(), CreatesNew("sub\\NEW.LOG", "x"), "Inner.Dat=in NEW.LOG=x"},
      {"create new: a file folded", Station(), CreatesNew("ABC.TXT", "x"), "null"},
      {"create new: a directory", Station(), CreatesNew("SUB", "x"), "null"},
      {"create new: a FIFO", Station(), CreatesNew("P.LOG", "x"), "null"},
      {"create new: missing directory", Station(), CreatesNew("NOPE\\X", "x"), "error 76"},
      {"create new: in a directory not writable",
       {Dir("RO"), NoWrite("RO")},
       CreatesNew("RO/NEW.LOG", "x"),
       "error 70"},

      {"create new: found folded once made",
       {},
       [](FileSystem& f) {
         f.CreateNew("new.log")->Close();
         return Kind(f.Stat("NEW.LOG")) + " " + Resolves("New.Log")(f) + " " + Lists("*")(f);
       },
       "file 0 new.log new.log",
       Fault::kOwnFilesResolved},
      {"create new: the first folded once the one before it is deleted", Station(),
       [](FileSystem& f) {
         f.Delete("EXACT.TXT");
         return Resolves("Exact.Txt")(f) + " " + Reads("Exact.Txt")(f);
       },
       "exact.txt lower", Fault::kOwnFilesResolved},

      // OpenForRewriting: in place; created only when asked.
      {"rewrite: folded, in place", Station(), Rewrites("ABC.TXT", 1, "EL", false),
       "hELlo | EXACT.TXT=upper abc.txt=hELlo exact.txt=lower"},
      {"rewrite: past the end",
       {File("A.TXT", "ab")},
       Rewrites("A.TXT", 3, "d", false),
       std::string("ab\0d | A.TXT=ab\0d", 17)},
      {"rewrite: missing, not created", {}, Rewrites("A.TXT", 0, "x", false), "null"},
      {"rewrite: missing, created", {}, Rewrites("A.TXT", 0, "x", true), "x | A.TXT=x"},
      {"rewrite: missing directory, not created", {}, Rewrites("NOPE\\A", 0, "x", false), "null"},
      {"rewrite: missing directory, created", {}, Rewrites("NOPE\\A", 0, "x", true), "error 76"},
      {"rewrite: directory", Station(), Rewrites("SUB", 0, "x", false), "error 75"},
      {"rewrite: FIFO", Station(), Rewrites("P.LOG", 0, "x", true), "error 75"},
      {"rewrite: not writable",
       {File("A.TXT", "a"), NoWrite("A.TXT")},
       Rewrites("A.TXT", 0, "x", false),
       "error 70"},
      {"rewrite: not readable",
       {File("A.TXT", "a"), NoRead("A.TXT")},
       Rewrites("A.TXT", 0, "x", false),
       "error 70"},

      // CreateIfMissing: whatever stands under the name is left as it is.
      {"create if missing: missing",
       {File("A.TXT", "a")},
       CreatesIfMissing("NEW.TRL"),
       "file 0 | A.TXT=a NEW.TRL="},
      {"create if missing: a file folded",
       {File("a.trl", "a")},
       CreatesIfMissing("A.TRL"),
       "file 1 | a.trl=a"},
      {"create if missing: a file not writable",
       {File("A.TRL", "a"), NoWrite("A.TRL")},
       CreatesIfMissing("A.TRL"),
       "file 1 | A.TRL=a"},
      {"create if missing: a directory", Station(), CreatesIfMissing("SUB"),
       "directory | EXACT.TXT=upper abc.txt=hello exact.txt=lower"},
      {"create if missing: a FIFO", Station(), CreatesIfMissing("P.LOG"),
       "other | EXACT.TXT=upper abc.txt=hello exact.txt=lower"},
      {"create if missing: missing directory", Station(), CreatesIfMissing("NOPE\\X"), "error 76"},
      {"create if missing: in a directory not writable",
       {Dir("RO"), NoWrite("RO")},
       CreatesIfMissing("RO/NEW.TRL"),
       "error 70"},

      // Delete: 53 for a missing file, 76 for a missing directory on the way.
      {"delete: folded", Station(), Deletes("ABC.TXT"), "EXACT.TXT=upper exact.txt=lower"},
      {"delete: first folded in byte order", Station(), Deletes("Exact.Txt"),
       "abc.txt=hello exact.txt=lower"},
      {"delete: in a directory", Station(), Deletes("SUB\\INNER.DAT"), ""},
      {"delete: missing file", Station(), Deletes("NONE.TXT"), "error 53"},
      {"delete: missing directory", Station(), Deletes("NOPE\\X"), "error 76",
       Fault::kMissingDirectoryIs76},
      {"delete: under a file", Station(), Deletes("ABC.TXT\\X"), "error 76",
       Fault::kMissingDirectoryIs76},
      {"delete: directory", Station(), Deletes("SUB"), "error 75", Fault::kDirectoryIsNoFile},
      {"delete: FIFO", Station(), Deletes("P.LOG"),
       "EXACT.TXT=upper abc.txt=hello exact.txt=lower"},
      {"delete: in a directory not writable",
       {Dir("RO"), File("RO/A.LOG"), NoWrite("RO")},
       Deletes("RO/A.LOG"),
       "error 70"},
      {"delete: a file not writable", {File("A.LOG", "a"), NoWrite("A.LOG")}, Deletes("A.LOG"), ""},

      // Truncate.
      {"truncate: folded", Station(), Truncates("ABC.TXT", 2),
       "EXACT.TXT=upper abc.txt=he exact.txt=lower"},
      {"truncate: missing file", Station(), Truncates("NONE.TXT", 0), "error 53"},
      {"truncate: missing directory", Station(), Truncates("NOPE\\X", 0), "error 76",
       Fault::kMissingDirectoryIs76},
      {"truncate: directory", Station(), Truncates("SUB", 0), "error 75",
       Fault::kDirectoryIsNoFile},
      {"truncate: not writable",
       {File("A.TXT", "abc"), NoWrite("A.TXT")},
       Truncates("A.TXT", 1),
       "error 70"},

      // Sync: a missing name, and one that is neither file nor directory, is passed over.
      {"sync: file folded", Station(), Syncs("ABC.TXT"), "ok"},
      {"sync: directory", Station(), Syncs("SUB\\"), "ok"},
      {"sync: server directory", Station(), Syncs("."), "ok"},
      {"sync: FIFO", Station(), Syncs("P.LOG"), "ok"},
      {"sync: missing", Station(), Syncs("NONE.TXT"), "ok"},
      {"sync: missing directory", Station(), Syncs("NOPE\\X"), "ok"},

      // TryLock: null for anything but an existing ordinary file, and while it is held.
      {"lock: folded", Station(), Locks("ABC.TXT"), "locked 5 hello"},
      {"lock: missing", Station(), Locks("NONE.TXT"), "null"},
      {"lock: missing directory", Station(), Locks("NOPE\\X"), "null"},
      {"lock: directory", Station(), Locks("SUB"), "null"},
      {"lock: FIFO", Station(), Locks("P.LOG"), "null"},
      {"lock: empty name", Station(), Locks(""), "null"},
      {"lock: one holder at a time", Station(), LocksTwice("abc.txt"), "held, then free",
       Fault::kNone, true},

      {"a NUL byte in a name", Station(), WithNul(),
       "error 64, error 64, error 64, error 64, error 64, error 64, error 64, error 64, "
       "error 64, error 64, missing, null",
       Fault::kNulIsABadName},
  };
  return rows;
}

// The file system in memory of the logic tests.
class MemoryWorld {
 public:
  static constexpr bool kTakesLocks = true;
  void Build(const std::vector<Step>& setup) {
    for (const Step& step : setup) {
      switch (step.kind) {
        case Step::Kind::kFile:
          files_.Put(step.path, step.bytes);
          break;
        case Step::Kind::kDirectory:
          files_.MakeDirectory(step.path);
          break;
        case Step::Kind::kFifo:
          files_.MakeSpecial(step.path);
          break;
        case Step::Kind::kNoRead:
          files_.SetReadable(step.path, false);
          break;
        case Step::Kind::kNoWrite:
          files_.SetWritable(step.path, false);
          break;
      }
    }
  }
  std::string Run(const Operation& operation) { return Outcome(operation, files_); }
  FileSystem& files() { return files_; }
  MemoryFileSystem& memory() { return files_; }

 private:
  MemoryFileSystem files_;
};

// A fresh temporary directory on the disk, made as the set-up says. The operations run in a
// child process as a user whom permissions bind (nobody, when the test runs as root), so that
// the permission rows hold for every user but root.
class DiskWorld {
 public:
  void Build(const std::vector<Step>& setup) {
    chmod(".", 0777);
    for (const Step& step : setup) {
      const bool dir = std::filesystem::is_directory(step.path);
      switch (step.kind) {
        case Step::Kind::kFile:
          std::ofstream(step.path, std::ios::binary) << step.bytes;
          chmod(step.path.c_str(), 0666);
          break;
        case Step::Kind::kDirectory:
          std::filesystem::create_directories(step.path);
          chmod(step.path.c_str(), 0777);
          break;
        case Step::Kind::kFifo:
          mkfifo(step.path.c_str(), 0666);
          chmod(step.path.c_str(), 0666);
          break;
        case Step::Kind::kNoRead:
          chmod(step.path.c_str(), dir ? 0333 : 0222);
          break;
        case Step::Kind::kNoWrite:
          chmod(step.path.c_str(), dir ? 0555 : 0444);
          break;
      }
    }
  }

 protected:
  static std::string RunAsUser(const Operation& operation, FileSystem& files) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_ends[0]);
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
      const std::string outcome = Outcome(operation, files);
      for (size_t done = 0; done < outcome.size();) {
        const ssize_t n = write(pipe_ends[1], outcome.data() + done, outcome.size() - done);
        if (n <= 0) _exit(3);
        done += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(pipe_ends[1]);
    std::string outcome;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, n);
    close(pipe_ends[0]);
    int status = -1;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return outcome;
  }

 private:
  ScopedTempDir dir_;
};

class LinuxWorld : public DiskWorld {
 public:
  static constexpr bool kTakesLocks = true;
  std::string Run(const Operation& operation) { return RunAsUser(operation, files_); }
  FileSystem& files() { return files_; }

 private:
  LinuxFileSystem files_;
};

// The checker's dry run over the disk, as the checker runs it.
class DryRunWorld : public DiskWorld {
 public:
  static constexpr bool kTakesLocks = false;
  std::string Run(const Operation& operation) { return RunAsUser(operation, files_); }
  FileSystem& files() { return files_; }

 private:
  LinuxFileSystem real_;
  LinuxFileAccess access_;
  DryRunFileSystem files_{real_, access_};
};

// The dry run over the fake, with what the user may do with each file told by the fake's modes.
class DryRunOverMemoryWorld {
 public:
  static constexpr bool kTakesLocks = false;
  void Build(const std::vector<Step>& setup) {
    base_.Build(setup);
    for (const Step& step : setup) {
      const bool dir = base_.memory().InfoOf(step.path).kind == FileInfo::Kind::kDirectory;
      if (step.kind == Step::Kind::kNoRead) access_.SetMode(step.path, dir ? 0333 : 0200);
      if (step.kind == Step::Kind::kNoWrite) access_.SetMode(step.path, dir ? 0555 : 0444);
    }
  }
  std::string Run(const Operation& operation) { return Outcome(operation, files_); }
  FileSystem& files() { return files_; }

 private:
  MemoryWorld base_;
  FakeFileAccess access_{base_.memory()};
  DryRunFileSystem files_{base_.files(), access_};
};

template <typename World>
class FileSystemContract : public testing::Test {};

using Worlds = testing::Types<LinuxWorld, MemoryWorld, DryRunWorld, DryRunOverMemoryWorld>;
TYPED_TEST_SUITE(FileSystemContract, Worlds);

// Runs the rows of the table that hold `fault` (kNone: those that held from the start).
template <typename World>
void RunRows(Fault fault) {
  for (const Row& row : Rows()) {
    if (row.fault != fault || (row.needs_lock && !World::kTakesLocks)) continue;
    SCOPED_TRACE(row.what);
    World world;
    world.Build(row.setup);
    EXPECT_EQ(world.Run(row.operation), row.expected);
  }
}

TYPED_TEST(FileSystemContract, EveryRowAsTheTableSays) { RunRows<TypeParam>(Fault::kNone); }

TYPED_TEST(FileSystemContract, ANameEndingInASeparatorIsNeverAFile) {
  RunRows<TypeParam>(Fault::kSeparatorEndsNoFile);
}

// The checker's dry run predicted ERROR.LOG's number 53 for a deletion that a run fails with 76.
TYPED_TEST(FileSystemContract, AMissingDirectoryOnTheWayRaises76) {
  RunRows<TypeParam>(Fault::kMissingDirectoryIs76);
}

TYPED_TEST(FileSystemContract, ADirectoryIsNeitherDeletedNorCut) {
  RunRows<TypeParam>(Fault::kDirectoryIsNoFile);
}

TYPED_TEST(FileSystemContract, ANulByteInANameRaises64) {
  RunRows<TypeParam>(Fault::kNulIsABadName);
}

TYPED_TEST(FileSystemContract, AFileAppendedToButNotReadableIsNotReadBack) {
  RunRows<TypeParam>(Fault::kAppendOnlyIsNotReadable);
}

TYPED_TEST(FileSystemContract, ANameIsResolvedAmongTheFilesTheRunMadeAndDeleted) {
  RunRows<TypeParam>(Fault::kOwnFilesResolved);
}

// The file clock stamps every change: a file's times are never ahead of it, a change gives the
// file a new version, and a file left alone keeps its version.
TYPED_TEST(FileSystemContract, TheFileClockStampsEveryChange) {
  TypeParam world;
  world.Build({File("A.LOG", "a")});
  FileSystem& files = world.files();
  const FileInfo before = files.Stat("A.LOG");
  EXPECT_EQ(files.Stat("a.log").version, before.version);
  std::unique_ptr<AppendableFile> log = files.OpenForAppending("A.LOG");
  EXPECT_EQ(log->opened().version, before.version);
  log->Append("b");
  log->Close();
  const FileInfo after = files.Stat("A.LOG");
  const int64_t now = files.FileClockNs();
  EXPECT_EQ(after.length(), 2);
  EXPECT_EQ(after.identity(), before.identity());
  EXPECT_NE(after.version, before.version);
  EXPECT_LE(after.version.modified_ns, now);
  EXPECT_LE(after.version.changed_ns, now);
  EXPECT_GE(after.version.modified_ns, before.version.modified_ns);
  EXPECT_LE(now, files.FileClockNs());
  std::unique_ptr<RewritableFile> same = files.OpenForRewriting("A.LOG", false);
  ASSERT_TRUE(same);
  same->WriteAt(2, "c");
  FileInfo now_info;
  ASSERT_TRUE(same->Now(&now_info));
  EXPECT_NE(now_info.version, after.version);
  EXPECT_EQ(same->opened().version, after.version);
  same->Close();
}

}  // namespace
}  // namespace talvorin
