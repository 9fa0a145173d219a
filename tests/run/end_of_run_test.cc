// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/end_of_run.h"

#include <gtest/gtest.h>

#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include "support/server_test.h"

namespace talvorin {
namespace {

// Checks the two ways a run finishes: ErrorTrap, which reports an execution error, and EndOfRun,
// which tidies up after a normal run. Both take what they need from the shared run context: the
// log entry, the last file opened, the saved cursor position and the request file's name. The
// tests set those fields and files first, then compare what is left on disk with what the fake
// console recorded. The console writes its calls into one string with marks such as [bell] and
// [move 25,3], so a single comparison also proves their order.
const std::string kSeparator(66, '-');

// Numbers without a text of their own fall back to the ERROR.DOC line. The place before the digits
// holds a blank or the minus sign, so 5 gives two blanks after "number" and -1 gives one.
TEST(ErrorExplanation, EveryTextOfTheTable) {
  struct Case {
    int number;
    const char* explanation;
  } cases[] = {
      {14, "System out of STRING SPACE"},
      {64, "(Bad Filename.ext, Check for trailing\\ in Talvoset.cfg"},
      {76, "Path not found, check Talvoset.cfg"},
      {53, "File not found, system can't find requested Filename.ext"},
      {52, "Bad Filename.ext  or number"},
      {7, "Out of memory error ! try & re-configure system or lower tasks "},
      {62, "Input past end of file ZORDAX.IN"},
      {5, "See ERROR.DOC for this number  5"},
      {6, "See ERROR.DOC for this number  6"},
      {9, "See ERROR.DOC for this number  9"},
      {54, "See ERROR.DOC for this number  54"},
      {55, "See ERROR.DOC for this number  55"},
      {57, "See ERROR.DOC for this number  57"},
      {61, "See ERROR.DOC for this number  61"},
      {67, "See ERROR.DOC for this number  67"},
      {68, "See ERROR.DOC for this number  68"},
      {70, "See ERROR.DOC for this number  70"},
      {71, "See ERROR.DOC for this number  71"},
      {72, "See ERROR.DOC for this number  72"},
      {75, "See ERROR.DOC for this number  75"},
      {0, "See ERROR.DOC for this number  0"},
      {-1, "See ERROR.DOC for this number -1"},
      {1000, "See ERROR.DOC for this number  1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(ErrorExplanation(c.number, "ZORDAX.IN"), c.explanation);
  }
  // In this table only 62 uses the file name; an empty one leaves the text ending in a blank.
  EXPECT_EQ(ErrorExplanation(62, ""), "Input past end of file ");
  EXPECT_EQ(ErrorExplanation(62, "DB\\ZORDAX.DAT"), "Input past end of file DB\\ZORDAX.DAT");
}

TEST_F(ServerTest, ErrorTrapFileNotFound) {
  WriteFile("ZORDAX.IN", "requests");
  // The entry carries 40 blanks of padding, and the trap must log them untrimmed.
  run.log_entry = "12-22-2026 10:11:12  N1ABC W ** OK **" + std::string(40, ' ');
  run.last_file_opened = "ZORDAX.TRL";
  run.saved_row = 25;
  run.saved_column = 3;
  ErrorTrap(run, 53);
  // ERROR.LOG lines end in CR LF and the screen's in a bare newline. The wording differs too, so
  // neither text can be built from the other.
  EXPECT_EQ(ReadFile("ERROR.LOG"),
            "*** Talvorin *** Execution error # 53\r\n"
            "File not found, system can't find requested Filename.ext\r\n"
            "12-22-2026 10:11:12  N1ABC W ** OK **" +
                std::string(40, ' ') +
                "\r\n"
                "Last file opened ZORDAX.TRL\r\n" +
                kSeparator + "\r\n");
  EXPECT_EQ(fake.screen,
            "[bell]\n"
            "*** Talvorin ***  Execution ERROR # 53\n"
            "File not found, system can't find requested Filename.ext\n"
            "Recorded in ERROR.LOG  see ERROR.DOC for added help\n"
            "Last file opened was ZORDAX.TRL\n"
            "[move 25,3]");
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
}

// An empty log entry still takes up its line, so the last file opened stays on the fourth line.
TEST_F(ServerTest, ErrorTrapBeforeTheFirstRequestHasAnEmptyThirdLine) {
  WriteFile("ZORDAX.IN", "");
  run.log_entry = "";
  ErrorTrap(run, 62);
  EXPECT_EQ(ReadFile("ERROR.LOG"),
            "*** Talvorin *** Execution error # 62\r\n"
            "Input past end of file ZORDAX.IN\r\n"
            "\r\n"
            "Last file opened ZORDAX.IN\r\n" +
                kSeparator + "\r\n");
}

// Unlike an empty log entry, an empty file name drops its whole line, from the log and from the
// screen.
TEST_F(ServerTest, ErrorTrapWithoutALastFileOpenedWritesFourLines) {
  run.last_file_opened = "";
  run.log_entry = "";
  WriteFile("ZORDAX.IN", "");
  ErrorTrap(run, 70);
  EXPECT_EQ(ReadFile("ERROR.LOG"),
            "*** Talvorin *** Execution error # 70\r\n"
            "See ERROR.DOC for this number  70\r\n"
            "\r\n" +
                kSeparator + "\r\n");
  EXPECT_EQ(fake.screen,
            "[bell]\n"
            "*** Talvorin ***  Execution ERROR # 70\n"
            "See ERROR.DOC for this number  70\n"
            "Recorded in ERROR.LOG  see ERROR.DOC for added help\n"
            "[move 25,1]");
}

TEST_F(ServerTest, ErrorTrapAppendsInTheCurrentDirectory) {
  files.MakeDirectory("db");
  run.setup.directory_prefix = "DB\\";
  // The lower-case name must be found and appended to; creating ERROR.LOG beside it would split
  // the record.
  WriteFile("error.log", "an earlier entry\r\n");
  WriteFile("ZORDAX.IN", "");
  ErrorTrap(run, 76);
  // The first call has already deleted the request file, so this one also shows that a missing
  // request file does not stop the entry.
  ErrorTrap(run, 61);
  const std::string log = ReadFile("error.log");
  // The old text is 16 characters plus CR LF, hence 18.
  EXPECT_EQ(log.substr(0, 18), "an earlier entry\r\n");
  EXPECT_NE(log.find("# 76\r\nPath not found, check Talvoset.cfg\r\n"), std::string::npos);
  EXPECT_NE(log.find("# 61\r\nSee ERROR.DOC for this number  61\r\n"), std::string::npos);
  EXPECT_FALSE(FileExists("ERROR.LOG"));
  EXPECT_FALSE(FileExists("db/ERROR.LOG"));
}

TEST_F(ServerTest, ErrorTrapDeletesTheRequestFileOnlyWhenItsNameIsAboveABlank) {
  WriteFile(" ", "kept");
  run.request_file = " ";
  ErrorTrap(run, 57);
  EXPECT_EQ(ReadFile(" "), "kept");
  // "!" is the character right after the blank in ASCII, so the two names sit on either side of
  // the limit.
  WriteFile("!", "goes");
  run.request_file = "!";
  ErrorTrap(run, 57);
  EXPECT_FALSE(FileExists("!"));
}

// ERROR.LOG that cannot be opened: the screen says so, the entry goes to standard error, and the
// trap goes on with the end.
TEST_F(ServerTest, ErrorTrapWhenErrorLogCannotBeWritten) {
  // A directory of that name makes opening the log fail.
  files.MakeDirectory("ERROR.LOG");
  WriteFile("ZORDAX.IN", "");
  run.log_entry = "12-22-2026 10:11:12  N1ABC W ** OK **" + std::string(40, ' ');
  ErrorTrap(run, 53);
  EXPECT_EQ(fake.screen,
            "[bell]\n"
            "*** Talvorin ***  Execution ERROR # 53\n"
            "File not found, system can't find requested Filename.ext\n"
            "Not recorded: ERROR.LOG cannot be written\n"
            "Last file opened was ZORDAX.IN\n"
            "[move 25,1]");
  // Standard error gets the same five lines as the log would, each with the program's prefix.
  EXPECT_EQ(fake.diagnostics,
            "talvorin: *** Talvorin *** Execution error # 53\n"
            "talvorin: File not found, system can't find requested Filename.ext\n"
            "talvorin: 12-22-2026 10:11:12  N1ABC W ** OK **" +
                std::string(40, ' ') +
                "\n"
                "talvorin: Last file opened ZORDAX.IN\n"
                "talvorin: " +
                std::string(66, '-') + "\n");
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
  EXPECT_FALSE(FileExists("ZORDAX.IN.failed"));  // an empty request file keeps nothing
  EXPECT_EQ(files.Names(), (std::set<std::string>{"ERROR.LOG/"}));  // nothing written there
}

// A console that fails every time: the trap never lets a failure out, nor enters itself again.
class FailingConsole : public FakePlatform {
 public:
  void WriteText(const std::string&, bool) override { throw std::runtime_error("no screen"); }
  // The bell is the trap's first console call, so the failure comes at once. std::bad_alloc is no
  // std::runtime_error, so a handler for the latter alone would let it out.
  void Bell() override { throw std::bad_alloc(); }
  void MoveCursor(int, int) override { throw std::runtime_error("no cursor"); }
};

TEST_F(ServerTest, ErrorTrapSurvivesItsOwnFailures) {
  FailingConsole failing;
  run.platform = &failing;
  WriteFile("ZORDAX.IN", "");
  ErrorTrap(run, 7);
  // The entry and the deletion below must not depend on the console working.
  EXPECT_NE(ReadFile("ERROR.LOG")
                .find("Out of memory error ! try & re-configure system or lower tasks \r\n"),
            std::string::npos);
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
}

TEST_F(ServerTest, EndOfRunRemovesALogShorterThan60Bytes) {
  WriteFile("ZORDAX.IN", "");
  // The limit is 60 bytes: 59 goes, 60 stays. A log holding just its heading can fall below it:
  // for N0BBS and ZORDAX the heading is 19 + 32 + 2 = 53 bytes.
  WriteFile("TALVO.LOG", std::string(59, 'x'));
  run.saved_row = 7;
  run.saved_column = 9;
  EndOfRun(run);
  EXPECT_FALSE(FileExists("TALVO.LOG"));
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
  // The log counts as the last file opened once its size has been looked at, even though it is
  // then removed.
  EXPECT_EQ(run.last_file_opened, "TALVO.LOG");
  EXPECT_EQ(fake.screen, "[move 7,9]");
}

TEST_F(ServerTest, EndOfRunKeepsALogOf60Bytes) {
  WriteFile("ZORDAX.IN", "");
  WriteFile("TALVO.LOG", std::string(60, 'x'));
  EndOfRun(run);
  EXPECT_EQ(ReadFile("TALVO.LOG"), std::string(60, 'x'));
  // Keeping the log has no bearing on the request file, which goes either way.
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
}

TEST_F(ServerTest, EndOfRunUnderTheDirectoryPrefixAndWithoutALog) {
  files.MakeDirectory("logs");
  run.setup.directory_prefix = "LOGS\\";
  WriteFile("logs/talvo.log", "short");
  // A decoy as short as the real log: it would vanish if the prefix were ignored.
  WriteFile("TALVO.LOG", "short, but not the activity log");
  WriteFile("ZORDAX.IN", "");
  EndOfRun(run);
  EXPECT_FALSE(FileExists("logs/talvo.log"));
  EXPECT_TRUE(FileExists("TALVO.LOG"));
  // The recorded name is the prefix plus the upper-case name, not the spelling found on disk.
  EXPECT_EQ(run.last_file_opened, "LOGS\\TALVO.LOG");

  WriteFile("ZORDAX.IN", "");
  // The first call left the log's name here; without this reset the check below could not tell
  // whether the second call recorded it again.
  run.last_file_opened = "ZORDAX.IN";
  EndOfRun(run);  // no log: nothing recorded, nothing removed
  EXPECT_EQ(run.last_file_opened, "ZORDAX.IN");
  EXPECT_FALSE(FileExists("ZORDAX.IN"));
}

}  // namespace
}  // namespace talvorin
