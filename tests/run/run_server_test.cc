// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/run_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "platform/file_system.h"
#include "reply/progress_file.h"
#include "support/fake_platform.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

const char kSetup[] = "n0bbs\r\nZORDAX\r\n \r\n2000\r\n1000\r\n";
const char kRequest[] = "SP ZORDAX < N0CALL $1\r\nfoo\r\n\r\nhello\r\n/EX\r\n";
const char kSeparator[] = "------------------------------------------------------------------";
const char kOpening[] =
    "SRV>:Talvorin V2.12A processing begun, Mem = 500000                         ";
const char kClosing[] =
    "SRV>:Talvorin V2.12A processing ended, Mem = 500000                           ";
const char kEntry[] = "12-22-2026 10:11:12  N0CALL FOO ** Not recognized  **";

// A whole run on the fake machine, its files in memory.
class RunServerTest : public ServerTest {
 protected:
  // Each run a process of its own: nothing carries over from the run before.
  void Run(const std::string& tail = "") {
    run = RunContext();
    run.platform = &fake;
    run.files = &files;
    run.command_tail = tail;
    RunServer(run);
  }
  // The names of the machine's files, directories marked with a trailing "/".
  std::set<std::string> DirectoryNames() const { return files.Names(); }
};

// The file names of a command line, on a fresh machine.
class DeriveFileNamesTest : public ServerTest {
 protected:
  void Derive(const std::string& tail) {
    run = RunContext();
    run.files = &files;
    run.command_tail = tail;
    DeriveFileNames(run);
  }
};

TEST(NormaliseCommandTail, LeadingBlanksGoTrailingStayLettersUp) {
  struct Case {
    const char* tail;
    const char* normalised;
  } cases[] = {
      {"", ""},
      {"/:qth", "/:QTH"},
      {"   /:QTH  ", "/:QTH  "},
      {"\t/:QTH", "\t/:QTH"},  // only blanks are leading blanks
      {"/:QTH\r/:OTHER", "/:QTH"},
      {"batch /:z\xe4", "BATCH /:Z\xe4"},
      {"  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(NormaliseCommandTail(c.tail), c.normalised);
  }
}

TEST_F(DeriveFileNamesTest, CommandLineTable) {
  struct Case {
    const char* tail;
    const char* request;
    const char* reply;
  } cases[] = {
      {"", "ZORDAX.IN", "ZORDAX.OUT"},
      {"/:QTH", "QTH.IN", "QTH.OUT"},
      {"/ qth", "QTH.IN", "QTH.OUT"},
      {"/XQTH", "QTH.IN", "QTH.OUT"},
      {"/QTH", "TH.IN", "TH.OUT"},
      {"BATCH /:QTH", "QTH.IN", "QTH.OUT"},
      {"/:QTH  ", "QTH  .IN", "QTH  .OUT"},
      {"/Q", ".IN", ".OUT"},  // one character after "/": an empty base name
      {"/", ".IN", ".OUT"},   // "/" as the last character: an empty base name
      {"X/", ".IN", ".OUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    WriteFile(c.request, "");  // present, so no shortened name is tried
    Derive(c.tail);
    EXPECT_EQ(run.request_file, c.request);
    EXPECT_EQ(run.reply_file, c.reply);
    files.Remove(c.request);
  }
}

TEST_F(DeriveFileNamesTest, MissingRequestFileLosesItsLastThreeCharacters) {
  struct Case {
    const char* tail;
    const char* request;
    const char* reply;
    const char* server;
  } cases[] = {
      {"", "ZORDAX", "ZORDAX.OUT", "ZOR"},
      {"/:QTH", "QTH", "QTH.OUT", ""},  // three characters or fewer: no server name
      {"/:A", "A", "A.OUT", ""},
      {"/Q", ".IN", ".OUT", ""},  // ".IN" is not longer than three characters
      {"/:QTH  ", "QTH  ", "QTH  .OUT", "QT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    Derive(c.tail);
    EXPECT_EQ(run.request_file, c.request);
    EXPECT_EQ(run.reply_file, c.reply);
    EXPECT_EQ(ServerName(run.request_file), c.server);
  }
}

TEST_F(DeriveFileNamesTest, RequestFileFoundWhateverItsCase) {
  WriteFile("zordax.in", "");
  Derive("");
  EXPECT_EQ(run.request_file, "ZORDAX.IN");
  files.Remove("zordax.in");
  files.MakeDirectory("ZORDAX.IN");  // a directory is no request file
  Derive("");
  EXPECT_EQ(run.request_file, "ZORDAX");
}

TEST_F(RunServerTest, NoRequestFileIsSilent) {
  WriteFile("TALVORIN.CFG", kSetup);
  WriteFile("ZORDAX.OUT", "old");
  Run();
  EXPECT_EQ(fake.screen, "");
  EXPECT_TRUE(fake.status_lines.empty());
  EXPECT_EQ(fake.cursor_row, 10);
  EXPECT_EQ(fake.cursor_column, 5);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"TALVORIN.CFG", "ZORDAX.OUT"}));
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), "old");
}

TEST_F(RunServerTest, NoRequestFileNorSetupFileIsSilent) {
  Run("/:QTH");
  EXPECT_EQ(fake.screen, "");
  EXPECT_TRUE(DirectoryNames().empty());
}

TEST_F(RunServerTest, RequestFileThatIsADirectoryIsSilent) {
  WriteFile("TALVORIN.CFG", kSetup);
  files.MakeDirectory("ZORDAX");
  Run();
  EXPECT_EQ(fake.screen, "");
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"TALVORIN.CFG", "ZORDAX/"}));
}

TEST_F(RunServerTest, NoSetupFileGivesTheMessageAndNothingElse) {
  WriteFile("ZORDAX.IN", kRequest);
  Run();
  EXPECT_EQ(
      fake.screen,
      "[bell]*** Talvorin ERROR *** Can't find setup file, have you edited Talvorin.cfg ? \n");
  EXPECT_TRUE(fake.status_lines.empty());
  EXPECT_EQ(DirectoryNames(), std::set<std::string>{"ZORDAX.IN"});
  EXPECT_EQ(ReadFile("ZORDAX.IN"), kRequest);
}

TEST_F(RunServerTest, SetupFileOfFourValuesIsErrorSixtyTwo) {
  WriteFile("TALVORIN.CFG", "n0bbs\r\n\r\nZORDAX\r\n \r\n\r\n2000\r\n\r\n");
  WriteFile("ZORDAX.IN", kRequest);
  Run();
  EXPECT_EQ(ReadFile("ERROR.LOG"),
            "*** Talvorin *** Execution error # 62\r\n"
            "Input past end of file ZORDAX.IN\r\n"
            "\r\n"
            "Last file opened ZORDAX.IN\r\n" +
                std::string(kSeparator) + "\r\n");
  EXPECT_EQ(fake.screen,
            "[bell]\n"
            "*** Talvorin ***  Execution ERROR # 62\n"
            "Input past end of file ZORDAX.IN\n"
            "Recorded in ERROR.LOG  see ERROR.DOC for added help\n"
            "Last file opened was ZORDAX.IN\n"
            "[move 10,5]");
  // No request was answered: all of them are kept for the sysop to feed back.
  EXPECT_EQ(DirectoryNames(),
            (std::set<std::string>{"ERROR.LOG", "TALVORIN.CFG", "ZORDAX.IN.failed"}));
  EXPECT_EQ(ReadFile("ZORDAX.IN.failed"), kRequest);
}

TEST_F(RunServerTest, EmptyRequestFile) {
  WriteFile("TALVORIN.CFG", kSetup);
  WriteFile("ZORDAX.IN", "");
  Run();
  EXPECT_EQ(fake.screen,
            std::string("[status]") + kOpening + "[status]" + kClosing + "[move 10,5][move 10,5]");
  // The heading alone, "SP N0BBS < ZORDAX" and its date line, is 53 bytes: removed.
  EXPECT_EQ(DirectoryNames(), std::set<std::string>{"TALVORIN.CFG"});
}

TEST_F(RunServerTest, EmptyRequestFileAndAHeadingOf59Or60Bytes) {
  WriteFile("ZORDAX.IN", "");
  WriteFile("TALVORIN.CFG", "N0BBS\r\nZORDAX123456\r\n \r\n2000\r\n1000\r\n");
  Run();
  EXPECT_FALSE(FileExists("TALVO.LOG"));
  EXPECT_FALSE(FileExists("ZORDAX.IN"));

  WriteFile("ZORDAX.IN", "");
  WriteFile("TALVORIN.CFG", "N0BBS\r\nZORDAX1234567\r\n \r\n2000\r\n1000\r\n");
  fake.screen.clear();
  Run();
  EXPECT_EQ(ReadFile("TALVO.LOG"),
            "SP N0BBS < ZORDAX1234567\r\nTALVO log >12-22-2026 10:11:12\r\n\r\n");
  EXPECT_EQ(ReadFile("TALVO.LOG").size(), 60u);
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
}

TEST_F(RunServerTest, StatusLineWidths) {
  WriteFile("TALVORIN.CFG", kSetup);
  WriteFile("ZORDAX.IN", kRequest);
  fake.free_memory = 24918978560;
  Run();
  ASSERT_EQ(fake.status_lines.size(), 3u);
  EXPECT_EQ(fake.status_lines[0],
            "SRV>:Talvorin V2.12A processing begun, Mem = 24918978560                       ");
  EXPECT_EQ(fake.status_lines[0].size(), 79u);
  EXPECT_EQ(fake.status_lines[1], "SRV>:" + (kEntry + std::string(40, ' ')).substr(0, 74));
  EXPECT_EQ(fake.status_lines[1].size(), 79u);
  EXPECT_EQ(fake.status_lines[2],
            "SRV>:Talvorin V2.12A processing ended, Mem = 24918978560                        ");
  EXPECT_EQ(fake.status_lines[2].size(), 80u);
}

TEST_F(RunServerTest, OneRequestLoggedShownAndTheRequestFileDeleted) {
  WriteFile("TALVORIN.CFG", kSetup);
  WriteFile("ZORDAX.IN", kRequest);
  Run();
  EXPECT_EQ(fake.screen, std::string("[status]") + kOpening +
                             "[status]SRV>:" + (kEntry + std::string(40, ' ')).substr(0, 74) +
                             "[status]" + kClosing + "[move 10,5][move 10,5]");
  EXPECT_EQ(ReadFile("TALVO.LOG"), "SP N0BBS < ZORDAX\r\nTALVO log >12-22-2026 10:11:12\r\n\r\n" +
                                       std::string(kEntry) + "\r\n" + kSeparator + "\r\n");
  EXPECT_EQ(run.log_entry, kEntry + std::string(40, ' '));
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"TALVO.LOG", "TALVORIN.CFG", "ZORDAX.OUT"}));
}

TEST_F(RunServerTest, LongEntryIsCutOnTheStatusLineButWholeInTheLog) {
  WriteFile("TALVORIN.CFG", kSetup);
  const std::string subject(120, 'S');
  WriteFile("ZORDAX.IN", "SP ZORDAX < N0CALL $1\r\n" + subject + "\r\n\r\nx\r\n/EX\r\n");
  Run();
  ASSERT_EQ(fake.status_lines.size(), 3u);
  const std::string entry = "12-22-2026 10:11:12  N0CALL " + subject + " ** Not recognized  **";
  EXPECT_EQ(fake.status_lines[1], "SRV>:" + entry.substr(0, 74));
  EXPECT_NE(ReadFile("TALVO.LOG").find(entry + "\r\n"), std::string::npos);
}

TEST_F(RunServerTest, ExistingLogIsOnlyAppendedTo) {
  WriteFile("TALVORIN.CFG", kSetup);
  WriteFile("ZORDAX.IN", kRequest + std::string(kRequest));
  WriteFile("TALVO.LOG", "earlier heading\r\nand an unfinished line");
  Run();
  const std::string entry = std::string(kEntry) + "\r\n" + kSeparator + "\r\n";
  EXPECT_EQ(ReadFile("TALVO.LOG"), "earlier heading\r\nand an unfinished line" + entry + entry);
}

TEST_F(RunServerTest, CursorOnRow24GoesBackToRow25) {
  WriteFile("TALVORIN.CFG", kSetup);
  WriteFile("ZORDAX.IN", "");
  fake.cursor_row = 24;
  fake.cursor_column = 7;
  Run();
  EXPECT_EQ(run.saved_row, 25);
  EXPECT_EQ(run.saved_column, 7);
  EXPECT_EQ(fake.screen.substr(fake.screen.size() - 22), "[move 25,7][move 25,7]");
}

TEST_F(RunServerTest, CursorOnAnyOtherRowGoesBackThere) {
  for (int row : {1, 23, 25, -3}) {
    SCOPED_TRACE(row);
    WriteFile("TALVORIN.CFG", kSetup);
    WriteFile("ZORDAX.IN", "");
    fake.cursor_row = row;
    fake.cursor_column = 3;
    fake.screen.clear();
    Run();
    EXPECT_EQ(fake.cursor_row, row);
    EXPECT_EQ(fake.cursor_column, 3);
  }
}

TEST_F(RunServerTest, LowMemoryAbort) {
  WriteFile("TALVORIN.CFG", kSetup);
  WriteFile("ZORDAX.IN", kRequest);
  fake.free_memory = 9999;
  Run();
  const std::string abort =
      "*** Talvorin aborted, not enough memory available try re-booting system";
  const std::string opening =
      "SRV>:Talvorin V2.12A processing begun, Mem = 9999                         ";
  const std::string closing =
      "SRV>:Talvorin V2.12A processing ended, Mem = 9999                           ";
  EXPECT_EQ(fake.screen, "[status]" + opening +
                             "[bell] Insufficient memory available, aborting \n" +
                             "[status]SRV>:" + (abort + std::string(40, ' ')).substr(0, 74) +
                             "[status]" + closing + "[move 10,5]");
  EXPECT_EQ(ReadFile("TALVO.LOG"), "SP N0BBS < ZORDAX\r\nTALVO log >12-22-2026 10:11:12\r\n\r\n" +
                                       abort + "\r\n" + kSeparator + "\r\n");
  EXPECT_EQ(ReadFile("ZORDAX.IN"), kRequest);  // kept for the next run
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"TALVO.LOG", "TALVORIN.CFG", "ZORDAX.IN"}));
}

TEST_F(RunServerTest, TenThousandBytesAreEnough) {
  WriteFile("TALVORIN.CFG", kSetup);
  WriteFile("ZORDAX.IN", "");
  fake.free_memory = 10000;
  Run();
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
  EXPECT_EQ(fake.screen.find("Insufficient"), std::string::npos);
}

TEST_F(RunServerTest, ErrorAfterARequestCarriesItsPaddedEntry) {
  WriteFile("TALVORIN.CFG", kSetup);
  // The second request ends after its subject: reading on is input past end.
  WriteFile("ZORDAX.IN", kRequest + std::string("SP ZORDAX < N1ABC $2\r\nbar\r\n"));
  Run();
  EXPECT_EQ(ReadFile("ERROR.LOG"),
            "*** Talvorin *** Execution error # 62\r\n"
            "Input past end of file ZORDAX.OUT\r\n" +
                std::string(kEntry) + std::string(40, ' ') + "\r\n" +
                "Last file opened ZORDAX.OUT\r\n" + kSeparator + "\r\n");
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
  // The trap reports after the request's status line, and no closing line follows.
  ASSERT_EQ(fake.status_lines.size(), 2u);
  EXPECT_EQ(fake.screen.substr(fake.screen.size() - 11), "[move 10,5]");
}

TEST_F(RunServerTest, ActivityLogThatCannotBeCreatedIsAnExecutionError) {
  WriteFile("TALVORIN.CFG", "N0BBS\r\nZORDAX\r\nNODIR\\\r\n2000\r\n1000\r\n");
  WriteFile("ZORDAX.IN", kRequest);
  Run();
  EXPECT_EQ(ReadFile("ERROR.LOG"),
            "*** Talvorin *** Execution error # 76\r\n"
            "Path not found, check Talvoset.cfg\r\n"
            "\r\n"
            "Last file opened NODIR\\TALVO.LOG\r\n" +
                std::string(kSeparator) + "\r\n");
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
  EXPECT_FALSE(FileExists("NODIR"));
}

// A station with a database, and four requests that reach different services.
class StationRunTest : public RunServerTest {
 protected:
  StationRunTest() {
    WriteFile("TALVORIN.CFG", kSetup);
    WriteFile("ZORDAX.DAT", "Subject: 12 Packet radio\r\nline\r\nSubject: 40 Other\r\nend\r\n");
    WriteFile("ROTATE.TRL", " 2\r\nA\r\nB\r\n");
    WriteFile("ZORDAX.IN", Requests());
  }
  static std::string Request(const std::string& call, const std::string& subject) {
    return "SP ZORDAX < " + call + " $1\r\n" + subject + "\r\n\r\nplease\r\n/EX\r\n";
  }
  static std::string Requests() {
    return Request("N0CALL", "W") + Request("N1ABC", "WHAT") + Request("N2DEF", "12") +
           Request("N3GHI", "I");
  }
  // Where the request of `index` (from 0) begins in Requests().
  static size_t RequestBegins(size_t index) {
    const std::string all = Requests();
    size_t at = 0;
    for (size_t i = 0; i < index; ++i) at = all.find("SP ZORDAX", at + 1);
    return at;
  }
  // The machine as a run killed at the Nth callbook lookup (as request N is read) leaves it.
  MemoryFileSystem::Snapshot KilledAtLookup(int n) {
    auto killed = std::make_shared<MemoryFileSystem::Snapshot>();
    auto lookups = std::make_shared<int>(0);
    fake.port = [this, n, killed, lookups](int, const Registers& in, const std::string&,
                                           std::string&) {
      if (++*lookups == n) *killed = files.TakeSnapshot();
      return in;
    };
    const MemoryFileSystem::Snapshot before = files.TakeSnapshot();
    Run();
    fake.port = nullptr;
    files.PutSnapshot(before);
    return *killed;
  }
  // Runs the station twice: once to find the operation, the first of `marks[last]` after the
  // first of each mark before it, and once more from the same start with that operation failing
  // with 61 (the disk full).
  void RunFailingAt(const std::vector<std::string>& marks) {
    const MemoryFileSystem::Snapshot before = files.TakeSnapshot();
    files.record.clear();
    Run();
    size_t at = 0;
    for (const std::string& mark : marks) {
      while (at < files.record.size() && files.record[at] != mark) ++at;
    }
    ASSERT_LT(at, files.record.size());
    files.PutSnapshot(before);
    files.operations = 0;
    files.fail_at = static_cast<int>(at) + 1;
    files.fail_number = 61;
    Run();
  }
  // The messages of the reply file that another send line begins before their "/EX".
  int HalfMessages() const {
    const std::string replies = ReadFile("ZORDAX.OUT");
    int half = 0;
    bool open = false;
    for (size_t at = 0; at < replies.size();) {
      size_t end = replies.find("\r\n", at);
      if (end == std::string::npos) end = replies.size();
      const std::string line = replies.substr(at, end - at);
      if (line.starts_with("SP ")) half += open, open = true;
      if (line == "/EX") open = false;
      at = end + 2;
    }
    return half + open;
  }
  // The number of reply messages to `call` in the reply file.
  int RepliesTo(const std::string& call) const {
    const std::string replies = ReadFile("ZORDAX.OUT");
    int count = 0;
    for (size_t at = replies.find("SP " + call + " < "); at != std::string::npos;
         at = replies.find("SP " + call + " < ", at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(StationRunTest, AnExecutionErrorKeepsTheRequestsWithoutACompleteReply) {
  files.MakeDirectory("ZORDAX.TRL");  // the trailer of WHAT cannot be read: 75
  Run();
  EXPECT_EQ(RepliesTo("N0CALL"), 1);
  EXPECT_EQ(RepliesTo("N1ABC"), 0);
  EXPECT_EQ(ReadFile("ZORDAX.IN.failed"), Requests().substr(RequestBegins(1)));
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
  EXPECT_FALSE(FileExists("ZORDAX.IN.progress"));
  EXPECT_NE(ReadFile("ERROR.LOG").find("# 75\r\n"), std::string::npos);
  EXPECT_NE(ReadFile("ERROR.LOG").find("  N0CALL W ** OK **"), std::string::npos);

  // A later failure appends to the failed requests file; nothing there is ever lost. The
  // requests are kept byte for byte, however long: NUL bytes, lines of many read pieces.
  const std::string more = Requests() + "SP ZORDAX < N4JKL $5\r\n12\r\n" + std::string("a\0b", 3) +
                           std::string(200000, 'x') + "\r\n/EX\r\n";
  WriteFile("ZORDAX.IN", more);
  Run();
  EXPECT_EQ(ReadFile("ZORDAX.IN.failed"),
            Requests().substr(RequestBegins(1)) + more.substr(RequestBegins(1)));
  EXPECT_EQ(RepliesTo("N0CALL"), 2);
}

TEST_F(StationRunTest, FailedRequestsThatCannotBeKeptStayInTheRequestFileUntilTheNextRun) {
  files.MakeDirectory("ZORDAX.TRL");
  files.MakeDirectory("ZORDAX.IN.failed");
  Run();
  const std::string error_log = ReadFile("ERROR.LOG");
  EXPECT_NE(error_log.find("# 75\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile("ZORDAX.IN"), Requests());
  EXPECT_EQ(files.InfoOf("ZORDAX.IN.failed").kind, FileInfo::Kind::kDirectory);
  EXPECT_EQ(RepliesTo("N0CALL"), 1);

  // Once the cause is mended, the next run answers the requests that were not answered, and
  // only those.
  files.Remove("ZORDAX.TRL");
  files.Remove("ZORDAX.IN.failed");
  Run();
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
  EXPECT_FALSE(FileExists("ZORDAX.IN.progress"));
  EXPECT_FALSE(FileExists("ZORDAX.IN.failed"));
  for (const char* call : {"N0CALL", "N1ABC", "N2DEF", "N3GHI"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(RepliesTo(call), 1);
  }
  EXPECT_EQ(ReadFile("ERROR.LOG"), error_log);  // the error stays on record
}

TEST_F(StationRunTest, AnErrorAppendingALogEntryKeepsOnlyTheRequestsAfterIt) {
  files.MakeDirectory("TALVO.LOG");
  Run();
  EXPECT_EQ(RepliesTo("N0CALL"), 1);  // answered, but not logged
  EXPECT_EQ(ReadFile("ZORDAX.IN.failed"), Requests().substr(RequestBegins(1)));
  // The error log names the request that was answered last.
  EXPECT_EQ(ReadFile("ERROR.LOG"),
            "*** Talvorin *** Execution error # 75\r\n"
            "See ERROR.DOC for this number  75\r\n"
            "12-22-2026 10:11:12  N0CALL W ** OK **" +
                std::string(40, ' ') + "\r\nLast file opened ZORDAX.IN\r\n" + kSeparator + "\r\n");
}

TEST_F(StationRunTest, RequestsThatArriveDuringTheRunAreAnsweredBeforeTheFileGoes) {
  int lookups = 0;
  fake.port = [&](int, const Registers& in, const std::string&, std::string&) {
    if (++lookups == 4) {  // the last request is being read
      files.Append("ZORDAX.IN", Request("N4JKL", "40"));
    }
    return in;
  };
  Run();
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
  EXPECT_EQ(RepliesTo("N4JKL"), 1);
  EXPECT_EQ(lookups, 5);
}

TEST_F(StationRunTest, ARequestFileReplacedDuringTheRunIsLeftForTheNextRun) {
  int lookups = 0;
  fake.port = [&](int, const Registers& in, const std::string&, std::string&) {
    if (++lookups == 1) {
      WriteFile("NEW.IN", Request("N9NEW", "W"));
      files.Rename("NEW.IN", "ZORDAX.IN");
    }
    return in;
  };
  Run();
  EXPECT_EQ(ReadFile("ZORDAX.IN"), Request("N9NEW", "W"));
  EXPECT_EQ(RepliesTo("N3GHI"), 1);  // the run read its own file to the end
  EXPECT_EQ(RepliesTo("N9NEW"), 0);
  // The next run drops the progress about the old file and answers the new one from its start.
  fake.port = nullptr;
  Run();
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
  EXPECT_FALSE(FileExists("ZORDAX.IN.progress"));
  EXPECT_EQ(RepliesTo("N9NEW"), 1);
  EXPECT_EQ(RepliesTo("N0CALL"), 1);
}

// A run killed in the middle of request 3, as its reply was half written, anywhere in it, even
// inside its send line: what the next run leaves is what one whole run leaves.
TEST_F(StationRunTest, AKilledRunsSuccessorGoesOnWhereItStopped) {
  const MemoryFileSystem::Snapshot killed = KilledAtLookup(3);
  Run();
  const std::string replies = ReadFile("ZORDAX.OUT");
  const std::string log = ReadFile("TALVO.LOG");
  ASSERT_FALSE(FileExists("ZORDAX.IN"));

  for (const char* torn : {"\r\n\r\nSP N2DEF < ZORDAX\r\nAccepted > 12\r\nhalf a mess",
                           "\r\n\r\nSP N2DEF < ZORD", "\r\n\r\nSP N2DEF@N0BBS.", "S"}) {
    SCOPED_TRACE(torn);
    files.PutSnapshot(killed);
    files.Append("ZORDAX.OUT", torn);
    files.Append("TALVO.LOG", "12-22-2026 10:11:12  N2DEF 12 ** O");
    Run();
    EXPECT_EQ(ReadFile("ZORDAX.OUT"), replies);
    EXPECT_EQ(ReadFile("TALVO.LOG"), log);
    EXPECT_FALSE(FileExists("ZORDAX.IN"));
    EXPECT_FALSE(FileExists("ZORDAX.IN.progress"));
  }
}

// Where files have no birth time, a request file rewritten in place after a kill, or a new one
// on the inode of the one the killed run deleted, has the identity that the progress file
// names: every one of its requests is answered all the same, and the log says why the run read
// it from its beginning. The killed run's half reply goes.
TEST_F(StationRunTest, ARequestFileThatIsNotTheOneAKilledRunLeftIsAnsweredWhole) {
  files.Remove("ZORDAX.IN");
  files.birth_times = false;
  WriteFile("ZORDAX.IN", Requests());
  const uint64_t inode = files.InfoOf("ZORDAX.IN").identity().inode;
  const MemoryFileSystem::Snapshot killed = KilledAtLookup(3);
  Run();
  const std::string new_requests = Request("N7NEW", "W") + Request("N8NEW", "12");
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "rewritten in place" : "a new file on the inode that came back");
    files.PutSnapshot(killed);
    files.Append("ZORDAX.OUT", "\r\n\r\nSP N2DEF < ZORDAX\r\nAccepted > 12\r\nhalf");
    if (!in_place) {
      files.Remove("ZORDAX.IN");
      files.ReuseInode(inode);
    }
    WriteFile("ZORDAX.IN", new_requests);
    ASSERT_EQ(files.InfoOf("ZORDAX.IN").identity().inode, inode);
    Run();
    EXPECT_EQ(RepliesTo("N7NEW"), 1);
    EXPECT_EQ(RepliesTo("N8NEW"), 1);
    EXPECT_EQ(RepliesTo("N2DEF"), 0);
    EXPECT_EQ(RepliesTo("N1ABC"), 1);
    EXPECT_EQ(HalfMessages(), 0);
    EXPECT_NE(ReadFile("TALVO.LOG")
                  .find("N1ABC WHAT ** OK **\r\n" + std::string(kSeparator) +
                        "\r\n*** Talvorin restarted ZORDAX.IN at its beginning: "
                        "not proven the file a killed run left\r\n" +
                        kSeparator + "\r\n12-22-2026 10:11:12  N7NEW W "),
              std::string::npos)
        << ReadFile("TALVO.LOG");
    EXPECT_FALSE(FileExists("ZORDAX.IN"));
    EXPECT_FALSE(FileExists("ZORDAX.IN.progress"));
  }
}

// A progress file that the run drops (about another request file, damaged, a FIFO) still
// leaves no half message behind for the BBS: the reply file is cut back to its mark, or, with
// no record to read, its torn last message goes. The requests are all answered.
TEST_F(StationRunTest, ADroppedProgressFileLeavesNoHalfMessage) {
  const MemoryFileSystem::Snapshot killed = KilledAtLookup(3);
  Run();
  struct Case {
    const char* name;
    std::function<void()> change;
    int twice;  // the requests answered before the kill, answered again
  } cases[] = {
      {"another request file",
       [&] {
         files.Remove("ZORDAX.IN");
         WriteFile("ZORDAX.IN", Requests());
       },
       2},
      {"damaged", [&] { WriteFile("ZORDAX.IN.progress", "TALVORIN PROGRESS 2\nrequ"); }, 2},
      {"a FIFO",
       [&] {
         files.Remove("ZORDAX.IN.progress");
         files.MakeSpecial("ZORDAX.IN.progress");
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.PutSnapshot(killed);
    files.Append("ZORDAX.OUT", "\r\n\r\nSP N2DEF < ZORDAX\r\nAccepted > 12\r\nhalf");
    c.change();
    Run();
    EXPECT_EQ(HalfMessages(), 0) << ReadFile("ZORDAX.OUT");
    EXPECT_EQ(RepliesTo("N0CALL"), c.twice);
    EXPECT_EQ(RepliesTo("N2DEF"), 1);
    EXPECT_EQ(RepliesTo("N3GHI"), 1);
    EXPECT_FALSE(FileExists("ZORDAX.IN"));
    EXPECT_FALSE(FileExists("ZORDAX.IN.progress"));
  }
}

// The first write of an information reply fails (the reply file may grow no further): the
// error names the reply file, whose send line is written before the information file opens.
TEST_F(StationRunTest, AnInformationReplyThatCannotBeWrittenBlamesTheReplyFile) {
  WriteFile("ZORDAX.IN", Request("N3GHI", "I"));
  WriteFile("ZORDAX.REP", "the information\r\n");
  WriteFile("ZORDAX.OUT", std::string(390, 'x'));
  RunFailingAt({"write ZORDAX.OUT"});
  EXPECT_EQ(ReadFile("ERROR.LOG"),
            "*** Talvorin *** Execution error # 61\r\nSee ERROR.DOC for this number  61\r\n\r\n"
            "Last file opened ZORDAX.OUT\r\n" +
                std::string(kSeparator) + "\r\n");
  EXPECT_NE(fake.screen.find("Last file opened was ZORDAX.OUT"), std::string::npos);
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), std::string(390, 'x'));
}

// The progress record cannot take ERROR.LOG's registration: the entry is written all the same.
TEST_F(StationRunTest, ErrorLogIsTriedWhateverBecameOfTheProgressRecord) {
  files.MakeDirectory("ZORDAX.TRL");  // the trailer of WHAT cannot be read: 75
  // The first write of the progress file after ERROR.LOG is looked at is its registration.
  RunFailingAt({"stat ERROR.LOG", "write ZORDAX.IN.progress"});
  EXPECT_NE(ReadFile("ERROR.LOG").find("# 75\r\n"), std::string::npos);
  EXPECT_NE(fake.screen.find("Recorded in ERROR.LOG"), std::string::npos);
  EXPECT_EQ(fake.diagnostics, "");
}

}  // namespace
}  // namespace talvorin
