// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/linux_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/execution_error.h"
#include "files/text_reader.h"
#include "files/text_writer.h"
#include "support/temp_dir.h"
#include "text/dos_names.h"

namespace talvorin {
namespace {

// The files of the current directory, a fresh temporary one in each test. One file system for
// all the tests, as for a run: its cached directory listings must never answer for a directory
// that has changed since.
LinuxFileSystem linux_files;
FileSystem& disk = linux_files;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A whole file; "<missing>" when it does not exist.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// The execution error number that `action` raises, or 0 when it raises none.
template <typename Action>
int RaisedNumber(const Action& action) {
  try {
    action();
  } catch (const ExecutionError& error) {
    return error.number;
  }
  return 0;
}

// Every line of a file as a TextReader gives it, until AtEnd.
std::vector<std::string> ReadAllLines(const std::string& name) {
  TextReader reader(disk, name);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(reader.ReadLine());
  return lines;
}

TEST(NamesEqualFolded, FoldsOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"TALVORIN.CFG", "talvorin.cfg", true},
      {"Talvorin.Cfg", "tALVORIN.cFG", true},
      {"ZORDAX.IN", "ZORDAX.IN", true},
      {"", "", true},
      {"ZORDAX", "ZORDAX.IN", false},
      {"ZORDAX.IN", "ZORDAX", false},
      {"A B", "a b", true},
      {"A_B", "a_b", true},
      {"[", "{", false},  // 5Bh and 7Bh are 20h apart but not letters
      {"@", "`", false},
      {"\xc4", "\xe4", false},  // Latin-1 letters are not folded
      {"Z", "z", true},
      {"A", "a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(NamesEqualFolded(c.a, c.b), c.equal);
  }
}

TEST(FoldedNameTable, ExactAndFoldedNamesThroughGrowthAndRemoval) {
  FoldedNameTable table;
  for (int i = 0; i < 5000; ++i) table.Add("msg" + std::to_string(i) + ".txt", i % 2 == 0);
  table.Add("Zordax.Out", true);
  table.Add("ZORDAX.OUT", false);
  table.Add("zordax.out", true);
  table.Add("ZORDAX.OUT", true);  // there already: stays as it was
  EXPECT_TRUE(table.Has("msg4999.txt"));
  EXPECT_FALSE(table.Has("MSG4999.TXT"));
  EXPECT_EQ(table.FirstFolded("MSG4999.TXT"), "msg4999.txt");
  EXPECT_EQ(table.FirstFolded("zordax.OUT"), "ZORDAX.OUT");  // "O" (4Fh) before "o" (6Fh)
  EXPECT_EQ(table.FirstFolded("MSG5000.TXT"), "");
  table.Remove("ZORDAX.OUT");
  table.Remove("NOT.THERE");
  EXPECT_FALSE(table.Has("ZORDAX.OUT"));
  EXPECT_EQ(table.FirstFolded("ZORDAX.OUT"), "Zordax.Out");
  table.Remove("Zordax.Out");
  table.Remove("zordax.out");
  EXPECT_EQ(table.FirstFolded("ZORDAX.OUT"), "");
  table.Add("ZORDAX.OUT", true);
  EXPECT_EQ(table.FirstFolded("zordax.out"), "ZORDAX.OUT");
  int names = 0, flagged = 0;
  table.ForEach([&](std::string_view, bool flag) {
    ++names;
    flagged += flag;
  });
  EXPECT_EQ(names, 5001);
  EXPECT_EQ(flagged, 2501);
}

TEST(MatchesWildcard, StarQuestionMarkAndCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.DAT", "ZORDAX.DAT", true},
      {"*.DAT", "zordax.dat", true},
      {"*.DAT", ".DAT", true},
      {"*.DAT", "ZORDAX.DATA", false},
      {"*.DAT", "ZORDAX.DA", false},
      {"*.DAT", "X.DAT.DAT", true},
      {"DB*.DAT", "DBONE.DAT", true},
      {"DB*.DAT", "ONE.DAT", false},
      {"?.DAT", "A.DAT", true},
      {"?.DAT", ".DAT", false},
      {"?.DAT", "AB.DAT", false},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "A", false},
      {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxBxx", false},
      {"**.DAT", "X.DAT", true},
      {"*.D?T", "X.DOT", true},
      {"*A", "AAAA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match);
  }
}

TEST(ErrorNumberFor, OneRowPerErrno) {
  struct Case {
    int error;
    bool missing_directory;
    int number;
  } cases[] = {
      {ENOENT, false, 53}, {ENOENT, true, 76},  {ENOTDIR, false, 76}, {EACCES, false, 70},
      {EPERM, false, 70},  {EROFS, false, 70},  {ENOSPC, false, 61},  {EDQUOT, false, 61},
      {EMFILE, false, 67}, {ENFILE, false, 67}, {EISDIR, false, 75},  {ENAMETOOLONG, false, 64},
      {EIO, false, 57},    {EBADF, false, 57},  {EINVAL, false, 57},  {ELOOP, false, 57},
      {EEXIST, false, 57}, {0, false, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ErrorNumberFor(c.error, c.missing_directory), c.number);
  }
}

TEST(ResolvePath, ComponentByComponent) {
  ScopedTempDir dir;
  std::filesystem::create_directories("db/Sub");
  WriteFile("talvorin.cfg", "");
  WriteFile("db/Sub/Zordax.Dat", "");
  WriteFile("EXACT.TXT", "");
  WriteFile("exact.txt", "");
  WriteFile("b.txt", "");
  WriteFile("B.TXT", "");
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"TALVORIN.CFG", "talvorin.cfg"},
      {"talvorin.cfg", "talvorin.cfg"},
      {"DB\\SUB\\ZORDAX.DAT", "db/Sub/Zordax.Dat"},
      {"DB/SUB/ZORDAX.DAT", "db/Sub/Zordax.Dat"},
      {"db\\sub\\zordax.dat", "db/Sub/Zordax.Dat"},
      {"DB\\", "db/"},
      {"DB\\SUB\\NEW.LOG", "db/Sub/NEW.LOG"},  // a created file gets the name as built
      {"NOPE\\X.DAT", "NOPE/X.DAT"},
      {"EXACT.TXT", "EXACT.TXT"},  // the exact name wins over folded ones
      {"exact.txt", "exact.txt"},
      {"Exact.Txt", "EXACT.TXT"},  // else the first in byte order: "E" (45h) before "e" (65h)
      {"b.TXT", "B.TXT"},
      {"NEW.OUT", "NEW.OUT"},
  };
  // Three passes: right after the files were written, when the directories are read for each
  // look, and twice once they have settled: the first of these caches their listings, and the
  // second answers from the cached listings alone.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 1) usleep(20000);  // past the tick of the last change
    const int64_t read = linux_files.listings_read();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(disk.Resolve(c.name), c.path);
    }
    if (pass == 2) {
      EXPECT_EQ(linux_files.listings_read(), read);
    }
  }
  EXPECT_EQ(disk.Resolve(dir.path() + "/DB/SUB/ZORDAX.DAT"), dir.path() + "/db/Sub/Zordax.Dat");
}

TEST(FindFile, RegularFilesOnlyFoldedNoErrors) {
  ScopedTempDir dir;
  std::filesystem::create_directories("logs");
  std::filesystem::create_directories("ZORDAX.IN");
  WriteFile("zordax", "x");
  WriteFile("logs/talvo.log", "x");
  EXPECT_TRUE(FindFile(disk, "ZORDAX"));
  EXPECT_TRUE(FindFile(disk, "LOGS\\TALVO.LOG"));
  EXPECT_FALSE(FindFile(disk, "ZORDAX.IN"));  // a directory is not a file
  EXPECT_FALSE(FindFile(disk, "LOGS\\"));     // a name ending in a separator names a directory
  EXPECT_FALSE(FindFile(disk, "LOGS"));
  EXPECT_FALSE(FindFile(disk, "MISSING\\TALVO.LOG"));
  EXPECT_FALSE(FindFile(disk, ""));
  EXPECT_FALSE(FindFile(disk, "ZORDAX\\X"));  // ENOTDIR on the way finds nothing, raises nothing
  EXPECT_FALSE(FindFile(disk, "*"));          // no wildcard outside FindFiles
  EXPECT_FALSE(FindFile(disk, std::string(5000, 'A')));  // ENAMETOOLONG finds nothing
}

TEST(FindFiles, PatternAfterTheLastSeparator) {
  ScopedTempDir dir;
  std::filesystem::create_directories("db/sub.dat");
  WriteFile("ZORDAX.DAT", "");
  WriteFile("qth.dat", "");
  WriteFile("Abc.Dat", "");
  WriteFile(".hidden.dat", "");
  WriteFile("notes.txt", "");
  WriteFile("DBONE.DAT", "");
  WriteFile("db/inner.dat", "");
  WriteFile("db/B.DAT", "");
  std::filesystem::create_symlink("ZORDAX.DAT", "link.dat");
  std::filesystem::create_symlink("nowhere", "dangling.dat");
  EXPECT_EQ(disk.FindFiles("*.DAT"), (std::vector<std::string>{"Abc.Dat", "DBONE.DAT", "ZORDAX.DAT",
                                                               "link.dat", "qth.dat"}));
  EXPECT_EQ(disk.FindFiles("DB\\*.DAT"), (std::vector<std::string>{"B.DAT", "inner.dat"}));
  EXPECT_EQ(disk.FindFiles("db/*.dat"), (std::vector<std::string>{"B.DAT", "inner.dat"}));
  EXPECT_EQ(disk.FindFiles("DB*.DAT"), (std::vector<std::string>{"DBONE.DAT"}));  // prefix "DB"
  EXPECT_EQ(disk.FindFiles("*.XYZ"), std::vector<std::string>{});
  EXPECT_EQ(RaisedNumber([] { disk.FindFiles("MISSING\\*.DAT"); }), kErrPathNotFound);
  EXPECT_EQ(RaisedNumber([] { disk.FindFiles("ZORDAX.DAT\\*.DAT"); }), kErrPathNotFound);
  EXPECT_EQ(disk.FindFiles(dir.path() + "/DB/*.DAT"),
            (std::vector<std::string>{"B.DAT", "inner.dat"}));
}

// A run looks up missing names again and again while it creates and deletes files: the
// listing read once is brought up to date with the run's own changes, and a change made by another
// program, which the directory's times show, still has the directory read afresh.
TEST(CachedListing, OneReadForTheRunsOwnChangesAFreshOneForAForeignChange) {
  ScopedTempDir dir;
  WriteFile("Zordax.Dat", "");
  WriteFile("talsplit.cfg", "");
  WriteFile("TalSplit.Cfg", "");
  for (int i = 0; i < 50; ++i) WriteFile("MSG" + std::to_string(i) + ".TXT", "");
  usleep(20000);  // past the tick of the last change, so that the listing can be cached
  const int64_t before = linux_files.listings_read();
  EXPECT_EQ(disk.Resolve("ZORDAX.DAT"), "Zordax.Dat");
  EXPECT_EQ(disk.Resolve("talvo.log"), "talvo.log");
  disk.OpenForAppending("TALVO.LOG")->Close();  // created through the folded look
  EXPECT_EQ(disk.Resolve("talvo.log"), "TALVO.LOG");
  ASSERT_TRUE(disk.CreateNew("zordax.in.progress"));
  EXPECT_EQ(disk.Resolve("ZORDAX.IN.PROGRESS"), "zordax.in.progress");
  disk.CreateIfMissing("ROTATE.TRL");
  EXPECT_EQ(disk.Resolve("rotate.trl"), "ROTATE.TRL");
  disk.Delete("zordax.in.progress");
  EXPECT_EQ(disk.Resolve("ZORDAX.IN.PROGRESS"), "ZORDAX.IN.PROGRESS");
  disk.Delete("Zordax.Dat");
  EXPECT_EQ(disk.Resolve("ZORDAX.DAT"), "ZORDAX.DAT");
  EXPECT_EQ(disk.FindFiles("*.LOG"), std::vector<std::string>{"TALVO.LOG"});
  EXPECT_EQ(linux_files.listings_read() - before, 1);

  // Two names that fold alike: the first in byte order answers, and the next once it is gone.
  EXPECT_EQ(disk.Resolve("TALSPLIT.CFG"), "TalSplit.Cfg");
  disk.Delete("TalSplit.Cfg");
  EXPECT_EQ(disk.Resolve("TALSPLIT.CFG"), "talsplit.cfg");
  EXPECT_EQ(linux_files.listings_read() - before, 1);

  usleep(20000);
  WriteFile("error.log", "");  // another program's
  EXPECT_EQ(disk.Resolve("ERROR.LOG"), "error.log");
  EXPECT_EQ(linux_files.listings_read() - before, 2);
  std::filesystem::remove("error.log");
  EXPECT_EQ(disk.Resolve("ERROR.LOG"), "ERROR.LOG");
}

// The run's own change noted in a cached listing must not make it look current after another
// program's change that it missed: the listing is read again.
TEST(CachedListing, TheRunsOwnChangeAfterAForeignOneHasTheListingReadAgain) {
  ScopedTempDir dir;
  WriteFile("Zordax.Dat", "");
  WriteFile("ROTATE.TRL", "");
  usleep(20000);  // past the tick of the last change, so that the listing can be cached
  EXPECT_EQ(disk.Resolve("ZORDAX.DAT"), "Zordax.Dat");
  usleep(20000);
  WriteFile("error.log", "");  // another program's
  disk.Delete("ROTATE.TRL");   // the run's own, on a name as it stands
  EXPECT_EQ(disk.Resolve("ERROR.LOG"), "error.log");
  WriteFile("talvo.log", "");
  ASSERT_TRUE(disk.CreateNew("ZORDAX.IN.PROGRESS"));
  EXPECT_EQ(disk.Resolve("TALVO.LOG"), "talvo.log");
}

TEST(TextReader, LineEnds) {
  ScopedTempDir dir;
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF", "one\ntwo\n", {"one", "two"}},
      {"mixed", "one\r\ntwo\nthree\r\n", {"one", "two", "three"}},
      {"lone CR stays", "a\rb\r\nc\r", {"a\rb", "c\r"}},
      {"CR CR LF", "a\r\r\n", {"a\r"}},
      {"last line without end", "one\r\ntwo", {"one", "two"}},
      {"only a line end", "\r\n", {""}},
      {"empty lines", "\n\n\r\n", {"", "", ""}},
      {"1Ah ends the file",
       "one\r\ntwo\x1a"
       "three\r\n",
       {"one", "two"}},
      {"1Ah at a line start",
       "one\r\n\x1a"
       "two\r\n",
       {"one"}},
      {"1Ah first",
       "\x1a"
       "one\r\n",
       {}},
      {"1Ah after CR", "one\r\x1a\n", {"one\r"}},
      {"empty file", "", {}},
      {"NUL bytes kept",
       std::string("a\0b\r\n\0\r\n", 8),
       {std::string("a\0b", 3), std::string(1, '\0')}},
      {"8-bit bytes kept", "\xff\xfe\x80\r\n\x1b[2J\n", {"\xff\xfe\x80", "\x1b[2J"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile("T.TXT", c.bytes);
    EXPECT_EQ(ReadAllLines("T.TXT"), c.lines);
  }
}

TEST(TextReader, AtEndMeansNothingOrOnlyTheMarkFollows) {
  ScopedTempDir dir;
  WriteFile("A.TXT", "x\r\n");
  TextReader a(disk, "A.TXT");
  EXPECT_FALSE(a.AtEnd());
  EXPECT_FALSE(a.AtEnd());  // asking twice reads nothing
  EXPECT_EQ(a.ReadLine(), "x");
  EXPECT_TRUE(a.AtEnd());
  EXPECT_EQ(RaisedNumber([&] { a.ReadLine(); }), kErrInputPastEnd);

  WriteFile("B.TXT", "x\r\n\x1a\x1a garbage after the mark\r\n");
  TextReader b(disk, "B.TXT");
  EXPECT_EQ(b.ReadLine(), "x");
  EXPECT_TRUE(b.AtEnd());

  WriteFile("C.TXT", "");
  TextReader c(disk, "C.TXT");
  EXPECT_TRUE(c.AtEnd());
  EXPECT_EQ(RaisedNumber([&] { c.ReadLine(); }), kErrInputPastEnd);

  WriteFile("D.TXT", "x");
  TextReader d(disk, "D.TXT");
  EXPECT_FALSE(d.AtEnd());
  EXPECT_EQ(d.ReadLine(), "x");
  EXPECT_TRUE(d.AtEnd());

  WriteFile("E.TXT", "\n");  // one empty line: not at the end before it is read
  TextReader e(disk, "E.TXT");
  EXPECT_FALSE(e.AtEnd());
  EXPECT_EQ(e.ReadLine(), "");
  EXPECT_TRUE(e.AtEnd());
}

TEST(TextReader, LinesOfMegabytesAndLinesAcrossReadPieces) {
  ScopedTempDir dir;
  std::string huge(3 * 1024 * 1024 + 7, 'A');
  huge[12345] = '\0';
  std::string bytes = huge + "\r\nshort\r\n";
  // Lines whose line end straddles every read piece boundary up to 64 KiB.
  std::vector<std::string> expected = {huge, "short"};
  for (size_t size : {4095, 4096, 4097, 8191, 65535, 65536}) {
    std::string line(size, 'b');
    bytes += line + "\r\n";
    expected.push_back(line);
  }
  bytes += std::string(100000, 'c');  // the last line, without a line end
  expected.push_back(std::string(100000, 'c'));
  WriteFile("BIG.TXT", bytes);
  EXPECT_EQ(ReadAllLines("BIG.TXT"), expected);

  // A CR at the end of one piece and its LF at the start of the next.
  for (size_t before : {4094, 4095, 4096, 8190, 8191, 12286, 12287}) {
    SCOPED_TRACE(before);
    WriteFile("EDGE.TXT", std::string(before, 'd') + "\r\nnext\r\n");
    EXPECT_EQ(ReadAllLines("EDGE.TXT"),
              (std::vector<std::string>{std::string(before, 'd'), "next"}));
    WriteFile("MARK.TXT", std::string(before, 'd') + "\x1a" + "after");
    EXPECT_EQ(ReadAllLines("MARK.TXT"), (std::vector<std::string>{std::string(before, 'd')}));
  }
}

TEST(TextReader, ReusedLineStorageAndClose) {
  ScopedTempDir dir;
  WriteFile("R.TXT", "a long first line\r\nb\r\n");
  TextReader reader(disk, "R.TXT");
  std::string line;
  reader.ReadLine(&line);
  EXPECT_EQ(line, "a long first line");
  reader.ReadLine(&line);
  EXPECT_EQ(line, "b");
  reader.Close();
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(RaisedNumber([&] { reader.ReadLine(); }), kErrInputPastEnd);
}

TEST(TextReader, OpenFailures) {
  ScopedTempDir dir;
  std::filesystem::create_directories("adir");
  WriteFile("afile", "");
  EXPECT_EQ(RaisedNumber([] { TextReader r(disk, "MISSING.TXT"); }), kErrFileNotFound);
  EXPECT_EQ(RaisedNumber([] { TextReader r(disk, "NODIR\\X.TXT"); }), kErrPathNotFound);
  EXPECT_EQ(RaisedNumber([] { TextReader r(disk, "afile\\X.TXT"); }), kErrPathNotFound);
  EXPECT_EQ(RaisedNumber([] { TextReader r(disk, "ADIR"); }), kErrPathFileAccess);
  EXPECT_EQ(RaisedNumber([] { TextReader r(disk, "ADIR\\"); }), kErrPathFileAccess);
  EXPECT_EQ(RaisedNumber([] { TextReader r(disk, std::string(5000, 'N')); }), kErrBadFileName);
  WriteFile("lower.txt", "found\r\n");
  EXPECT_EQ(ReadAllLines("LOWER.TXT"), std::vector<std::string>{"found"});
  // A Linux path is used as given: no folding.
  EXPECT_EQ(RaisedNumber([] { TextReader r(disk.OpenPath("LOWER.TXT")); }), kErrFileNotFound);
}

TEST(TextReader, OnlyOrdinaryFilesUnderDosNames) {
  ScopedTempDir dir;
  ASSERT_EQ(mkfifo("ZORDAX", 0600), 0);  // no writer: opening it plainly would wait for ever
  std::filesystem::create_symlink("/dev/zero", "ZERO.IN");
  WriteFile("real.in", "line\r\n");
  std::filesystem::create_symlink("real.in", "LINK.IN");
  EXPECT_EQ(RaisedNumber([] { TextReader r(disk, "ZORDAX"); }), kErrPathFileAccess);
  EXPECT_EQ(RaisedNumber([] { TextReader r(disk, "zero.in"); }), kErrPathFileAccess);
  EXPECT_EQ(ReadAllLines("LINK.IN"), std::vector<std::string>{"line"});
  EXPECT_FALSE(FindFile(disk, "ZORDAX"));

  // A Linux path may name a pipe (a callbook file fed by another program).
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open("ZORDAX", O_WRONLY);
    if (fd >= 0 && write(fd, "N0CALL Ann\n", 11) == 11) _exit(0);
    _exit(1);
  }
  {
    TextReader pipe_reader(disk.OpenPath("ZORDAX"));
    EXPECT_EQ(pipe_reader.ReadLine(), "N0CALL Ann");
  }
  int status = -1;
  waitpid(writer, &status, 0);
  EXPECT_EQ(status, 0);
}

TEST(TextWriter, AppendsCrLfLinesAndNeverTruncates) {
  ScopedTempDir dir;
  WriteFile("OLD.LOG", "earlier, no line end");
  {
    TextWriter writer(disk, "old.log");  // folded onto the existing file
    writer.WriteLine("one");
    writer.Write(std::string_view("raw\0\xff", 5));
    writer.WriteLine("");
    writer.Close();
  }
  EXPECT_EQ(ReadFile("OLD.LOG"),
            "earlier, no line endone\r\nraw" + std::string("\0\xff", 2) + "\r\n");
  EXPECT_FALSE(FileExists("old.log"));

  {
    TextWriter writer(disk, "NEW.LOG");
    writer.WriteLine(std::string(200000, 'x'));  // larger than the write buffer
    writer.WriteLine("end");
    writer.Close();
  }
  EXPECT_EQ(ReadFile("NEW.LOG"), std::string(200000, 'x') + "\r\nend\r\n");

  EXPECT_EQ(disk.CreateNew("new.log"), nullptr);   // there already, under the name folded
  EXPECT_EQ(ReadFile("NEW.LOG").size(), 200007u);  // untouched by the refused create
  std::filesystem::create_symlink("nowhere", "DANGLING.LOG");
  EXPECT_EQ(RaisedNumber([] { disk.CreateNew("DANGLING.LOG"); }), kErrDeviceIo);
  EXPECT_FALSE(FileExists("nowhere"));
  {
    TextWriter made(disk.CreateNew("MADE.LOG"));
    made.WriteLine("first");
    made.Close();
  }
  EXPECT_EQ(ReadFile("MADE.LOG"), "first\r\n");
  EXPECT_EQ(RaisedNumber([] { TextWriter w(disk, "NODIR\\X.LOG"); }), kErrPathNotFound);
  std::filesystem::create_directories("ADIR");
  EXPECT_EQ(RaisedNumber([] { TextWriter w(disk, "ADIR"); }), kErrPathFileAccess);
}

TEST(FileOperations, LengthDeleteCreateTruncateWriteAt) {
  ScopedTempDir dir;
  WriteFile("rotate.trl", "0007\r\nline\r\n");
  EXPECT_EQ(FileLength(disk, "ROTATE.TRL"), 12);
  {
    std::unique_ptr<RewritableFile> counter = disk.OpenForRewriting("ROTATE.TRL");
    ASSERT_TRUE(counter);
    counter->WriteAt(2, "42");
    counter->Close();
  }
  EXPECT_EQ(ReadFile("rotate.trl"), "0042\r\nline\r\n");
  disk.Truncate("Rotate.Trl", 4);
  EXPECT_EQ(ReadFile("rotate.trl"), "0042");
  disk.CreateIfMissing("ROTATE.TRL");
  EXPECT_EQ(ReadFile("rotate.trl"), "0042");
  disk.CreateIfMissing("NEW.TRL");
  EXPECT_EQ(ReadFile("NEW.TRL"), "");
  EXPECT_TRUE(EntryExists(disk, "new.trl"));
  disk.Delete("new.trl");
  EXPECT_FALSE(EntryExists(disk, "NEW.TRL"));
  EXPECT_EQ(RaisedNumber([] { disk.Delete("NEW.TRL"); }), kErrFileNotFound);
  EXPECT_EQ(RaisedNumber([] { disk.Delete("NODIR\\NEW.TRL"); }), kErrPathNotFound);
  EXPECT_EQ(RaisedNumber([] { FileLength(disk, "NEW.TRL"); }), kErrFileNotFound);
  EXPECT_EQ(disk.OpenForRewriting("NEW.TRL"), nullptr);  // not created without being asked
  EXPECT_FALSE(FileExists("NEW.TRL"));
  disk.Sync("NEW.TRL");  // a missing file is passed over
}

// A NUL byte in a name (from the setup file's prefix, say) used to cut the name short, so the
// activity log under such a prefix went to the file X.
TEST(FileOperations, NameWithNulIsABadFileName) {
  ScopedTempDir dir;
  WriteFile("X", "kept");
  const std::string name("X\0\\TALVO.LOG", 12);
  EXPECT_FALSE(FindFile(disk, name));
  EXPECT_FALSE(EntryExists(disk, name));
  EXPECT_EQ(RaisedNumber([&] { TextReader r(disk, name); }), kErrBadFileName);
  EXPECT_EQ(RaisedNumber([&] { TextWriter w(disk, name); }), kErrBadFileName);
  EXPECT_EQ(RaisedNumber([&] { disk.Delete(name); }), kErrBadFileName);
  EXPECT_EQ(RaisedNumber([&] { disk.FindFiles(std::string("X\0\\*.DAT", 8)); }), kErrBadFileName);
  EXPECT_EQ(disk.TryLock(name), nullptr);
  EXPECT_EQ(ReadFile("X"), "kept");
}

// Runs `action` in a child process as an unprivileged user (nobody, when the test runs as root)
// in a directory that user may write; true when it went through without an error.
template <typename Action>
bool AsUnprivilegedUser(const Action& action) {
  chmod(".", 0777);
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(RaisedNumber(action) == 0 ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A FIFO, a socket, a device or a directory under a DOS name: every opening refuses it at once
// with 75 (a writer would otherwise wait for ever for a reader), and the flush passes it over.
TEST(FileOperations, NothingButOrdinaryFilesIsOpenedAndNothingWaits) {
  ScopedTempDir dir;
  ASSERT_EQ(mkfifo("FIFO.LOG", 0600), 0);
  std::filesystem::create_symlink("/dev/null", "NULL.LOG");
  std::filesystem::create_directories("DIR.LOG");
  WriteFile("SOURCE", "");
  const char* names[] = {"FIFO.LOG", "NULL.LOG", "DIR.LOG"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RaisedNumber([&] { TextWriter w(disk, name); }), kErrPathFileAccess);
    EXPECT_EQ(disk.CreateNew(name), nullptr);  // there already
    EXPECT_EQ(RaisedNumber([&] { disk.OpenForRewriting(name); }), kErrPathFileAccess);
    EXPECT_EQ(RaisedNumber([&] { disk.OpenForRewriting(name, true); }), kErrPathFileAccess);
    EXPECT_EQ(RaisedNumber([&] { disk.OpenForReading(name); }), kErrPathFileAccess);
    EXPECT_EQ(disk.OpenIfFound(name), nullptr);  // a search finds no ordinary file
    EXPECT_EQ(disk.TryLock(name), nullptr);
    EXPECT_EQ(RaisedNumber([&] { disk.Sync(name); }), 0);
    EXPECT_EQ(RaisedNumber([&] { disk.CreateIfMissing(name); }), 0);  // there already: left alone
  }

  // A FIFO that a reader holds open would take a writer: it is refused all the same.
  const int reader = open("FIFO.LOG", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(RaisedNumber([] { TextWriter w(disk, "FIFO.LOG"); }), kErrPathFileAccess);
  close(reader);
}

// A trailer that the BBS user may read but not write is read, never opened for writing.
TEST(FileOperations, CreateIfMissingNeverOpensAnExistingFileForWriting) {
  ScopedTempDir dir;
  WriteFile("REQWHAT.TRL", "trailer\r\n");
  chmod("REQWHAT.TRL", 0444);
  EXPECT_TRUE(AsUnprivilegedUser([] {
    disk.CreateIfMissing("reqwhat.trl");
    TextReader trailer(disk, "REQWHAT.TRL");
    if (trailer.ReadLine() != "trailer") RaiseExecutionError(kErrDeviceIo);
  }));
  EXPECT_FALSE(AsUnprivilegedUser([] { TextWriter w(disk, "REQWHAT.TRL"); }));
  EXPECT_EQ(ReadFile("REQWHAT.TRL"), "trailer\r\n");
}

TEST(FileOperations, RewritableFileRewritesInPlace) {
  ScopedTempDir dir;
  std::unique_ptr<RewritableFile> file = disk.OpenForRewriting("PROGRESS", /*create=*/true);
  ASSERT_TRUE(file);
  file->WriteAt(0, "a longer text");
  file->WriteAt(0, "short");
  char bytes[32];
  EXPECT_EQ(std::string(bytes, file->ReadAt(0, bytes, sizeof bytes)), "shortger text");
  file->Close();
  EXPECT_EQ(ReadFile("PROGRESS"), "shortger text");  // the reader of the text knows its end
  const FileInfo info = disk.Stat("progress");
  ASSERT_TRUE(info.IsFile());
  EXPECT_EQ(info.length(), 13);
  struct stat st;
  ASSERT_EQ(stat("PROGRESS", &st), 0);
  EXPECT_EQ(info.identity().inode, st.st_ino);
  EXPECT_EQ(disk.Stat("NONE").kind, FileInfo::Kind::kMissing);
  std::filesystem::create_directories("ADIR");
  EXPECT_EQ(disk.Stat("adir").kind, FileInfo::Kind::kDirectory);
}

TEST(FileLock, OneHolderAndTheIdentityOfTheFileLocked) {
  ScopedTempDir dir;
  WriteFile("ZORDAX.IN", "12345");
  std::unique_ptr<LockedFile> lock = disk.TryLock("zordax.in");
  ASSERT_TRUE(lock);
  EXPECT_TRUE(disk.Stat("ZORDAX.IN").identity() == lock->identity());
  EXPECT_EQ(lock->Length(), 5);
  EXPECT_EQ(disk.TryLock("ZORDAX.IN"), nullptr);  // held already, if by this same process
  char bytes[8];
  EXPECT_EQ(std::string(bytes, lock->Read(bytes, sizeof bytes)), "12345");
  WriteFile("NEW", "other");
  std::filesystem::rename("NEW", "ZORDAX.IN");  // the BBS put a new request file in its place
  EXPECT_FALSE(disk.Stat("ZORDAX.IN").identity() == lock->identity());
  EXPECT_EQ(lock->Length(), 5);
  std::unique_ptr<LockedFile> second = disk.TryLock("ZORDAX.IN");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->identity() == lock->identity());
  std::filesystem::remove("ZORDAX.IN");
  EXPECT_EQ(disk.TryLock("ZORDAX.IN"), nullptr);
}

TEST(TextReader, PiecesOfALineAreTheLineWhereverTheBufferEnds) {
  ScopedTempDir dir;
  // Lines whose CR LF, lone CR or end fall on either side of where a read ends.
  std::string bytes;
  std::vector<std::string> lines;
  for (size_t length : {0, 1, 4094, 4095, 4096, 4097, 70000, 200000}) {
    lines.push_back(std::string(length, 'a'));
    lines.push_back(std::string(length, 'b') + "\r" + "c");
    lines.push_back(std::string(length, 'd') + "\r");
  }
  for (const std::string& line : lines) bytes += line + "\r\n";
  bytes += "last line without an end\r";
  lines.push_back("last line without an end\r");
  WriteFile("LINES", bytes);
  TextReader reader(disk, "LINES");
  std::vector<std::string> read;
  std::string_view piece;
  bool ends = true;
  bool line_done = true;
  while (reader.NextPiece(&piece, &ends)) {
    if (line_done) read.emplace_back();
    read.back().append(piece);
    line_done = ends;
  }
  EXPECT_TRUE(ends);
  ASSERT_EQ(read.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(read[i], lines[i]) << "line " << i;
}

TEST(TextReader, SeekReadOnAndWhatWasConsumed) {
  ScopedTempDir dir;
  WriteFile("ZORDAX.IN", "one\r\ntwo\r\n");
  TextReader reader(disk, "ZORDAX.IN");
  reader.Seek(5);
  EXPECT_EQ(reader.ReadLine(), "two");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_FALSE(reader.ReadOn());
  EXPECT_EQ(reader.Consumed(), 10);
  {
    TextWriter more(disk, "ZORDAX.IN");
    more.WriteLine("three");
    more.Close();
  }
  ASSERT_TRUE(reader.ReadOn());  // the file grew after its end was reached
  EXPECT_EQ(reader.ReadLine(), "three");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.Consumed(), 17);
  reader.SkipLine();  // at the end: nothing to pass over

  WriteFile("MARKED.IN",
            "one\r\n\x1a"
            "after the mark\r\n");
  TextReader marked(disk, "MARKED.IN");
  marked.SkipLine();
  EXPECT_TRUE(marked.AtEnd());
  EXPECT_FALSE(marked.ReadOn());  // nothing after the mark belongs to the file
  EXPECT_EQ(marked.Consumed(), INT64_MAX);
}

}  // namespace
}  // namespace talvorin
