// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "check/station_fixture.h"

namespace talvorin {
namespace {

class FilesSectionTest : public StationTest {
 protected:
  FilesSectionTest() { WriteStation(); }
};

TEST_F(FilesSectionTest, WhereARunFindsEachFileAndWhatItMayDoWithIt) {
  WriteFile("zordax.in", Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX"}));
  WriteFile("TALSPLIT.CFG", Lines({"N0HLD 800 HOLD"}));
  const Section section = CheckFiles();
  EXPECT_EQ(Ids(section), std::vector<std::string>{});
  const std::string rows = RowText(section);
  EXPECT_NE(rows.find("request file       ZORDAX.IN          a file of 37 bytes, readable\n"),
            std::string::npos);
  EXPECT_NE(rows.find("hold file          800.OUT            missing, created by a run\n"),
            std::string::npos);
  EXPECT_NE(rows.find("failed requests    zordax.in.failed   missing"), std::string::npos);
  EXPECT_NE(rows.find("rotating trailer   ROTATE.TRL         missing: signatures carry the "
                      "banner alone\n"),
            std::string::npos);
}

TEST_F(FilesSectionTest, AnythingButAnOrdinaryFileAndNamesThatDifferOnlyInCase) {
  ASSERT_EQ(mkfifo("ZORDAX.OUT", 0666), 0);
  std::filesystem::create_directory("ERROR.LOG");
  WriteFile("zordax.dat", "Subject: 1 x\r\n");
  const Section section = CheckFiles();
  EXPECT_EQ(Ids(section),
            (std::vector<std::string>{"files.reply-file", "files.error-log", "files.case-twins"}));
  EXPECT_EQ(Find(section, "files.reply-file").text,
            "is a FIFO, not an ordinary file: a run ends with error 75 when it opens it");
  EXPECT_EQ(Find(section, "files.case-twins").text,
            "more than one entry differs from it only in case (ZORDAX.DAT, zordax.dat): a run "
            "takes ZORDAX.DAT");
}

// A byte-order mark that a run passes over, and an end-of-file mark with bytes after it that a
// run never reads, are told for every text the sysop writes, with the line of the mark.
TEST_F(FilesSectionTest, MarksThatARunReadsOtherwiseThanThePlainTextShows) {
  WriteFile("TALSPLIT.CFG", "\xEF\xBB\xBFN0HLD 800 HOLD\r\n");
  WriteFile("ZORDAX.DAT", "Subject: 1 x\r\nline\r\n\x1ASubject: 2 y\r\n");
  WriteFile("ZORDAX.TRL",
            "\xEF\xBB\xBF"
            "73 de\x1A N0BBS\r\n");
  WriteFile("ROTATE.TRL", " 2\r\n73\r\n\x1A");  // nothing after the mark: nothing to tell
  const Section section = CheckFiles();
  EXPECT_EQ(Ids(section), std::vector<std::string>{});  // notes, no problems
  EXPECT_EQ(Ids(section, Severity::kNote),
            (std::vector<std::string>{"files.byte-order-mark", "files.end-of-file-mark",
                                      "files.byte-order-mark", "files.end-of-file-mark"}));
  EXPECT_EQ(section.findings[0].where, "TALSPLIT.CFG");
  EXPECT_EQ(section.findings[1].where, LineOf("ZORDAX.DAT", 3));
  EXPECT_EQ(section.findings[1].text,
            "an end-of-file mark (1Ah) stands in this line with 14 bytes after it: a run ends "
            "the file there and never reads them");
  EXPECT_EQ(section.findings[2].where, "ZORDAX.TRL");
  EXPECT_EQ(section.findings[3].where, LineOf("ZORDAX.TRL", 1));
}

// A text of the sysop's saved in a form that a run reads as bytes, not as the text it shows: a
// problem where requests are misanswered, a note where only a signature line is.
TEST_F(FilesSectionTest, TextsSavedInAnotherFormThanText) {
  const std::string utf16 = std::string("\xFF\xFES\0u\0b\0j\0e\0c\0t\0", 16);
  const struct {
    const char* file;
    std::string bytes;
    Severity severity;
  } cases[] = {
      {"ZORDAX.DAT", utf16, Severity::kProblem},
      {"ZORDAX.DAT", std::string("S\0u\0b\0j\0e\0c\0t\0:\0", 16), Severity::kProblem},
      {"ZORDAX.REP", std::string("PK\x03\x04\x14\0\0\0", 8), Severity::kProblem},
      {"TALSPLIT.CFG",
       std::string("\xFE\xFF\0N\0"
                   "0\0 ",
                   8),
       Severity::kProblem},
      {"ZORDAX.TRL", std::string("\x1F\x8B\x08\0", 4), Severity::kNote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteStation();
    WriteFile(c.file, c.bytes);
    Reset();
    const Section section = CheckFiles();
    const Finding finding = Find(section, "files.not-text");
    EXPECT_EQ(finding.where, c.file);
    EXPECT_EQ(finding.severity, c.severity);
    std::filesystem::remove(c.file);
  }
  WriteStation();
  WriteFile("ZORDAX.DAT", utf16);
  Reset();
  const Finding finding = Find(CheckFiles(), "files.not-text");
  EXPECT_EQ(finding.text,
            "is saved as UTF-16 (it begins FF FE): a run reads its bytes as they stand, a NUL "
            "byte beside every letter, and finds none of the text it shows: every catalogue and "
            "record request gets the None found reply");
  EXPECT_EQ(finding.fix,
            "save it as 8-bit text: iconv -f UTF-16 -t UTF-8 'ZORDAX.DAT' >'ZORDAX.DAT'.new && mv "
            "'ZORDAX.DAT'.new 'ZORDAX.DAT'");
  Reset();
  EXPECT_NE(Find(CheckDatabase(), "database.no-records").text.find("the file is saved as UTF-16"),
            std::string::npos);
}

// Line ends converted twice (CR CR LF) in a text that goes into replies: a note with the line of
// the first, and a command that mends them.
TEST_F(FilesSectionTest, LineEndsConvertedTwiceInATextOfTheReplies) {
  WriteFile("ZORDAX.DAT", "Subject: 1 x\r\nline\r\r\nmore\r\r\n");
  WriteFile("TALSPLIT.CFG", "N0HLD 800 HOLD\r\r\n");  // changes nothing a run reads
  const Section section = CheckFiles();
  EXPECT_EQ(Ids(section), std::vector<std::string>{});
  const Finding finding = Find(section, "files.carriage-return");
  EXPECT_EQ(finding.where, LineOf("ZORDAX.DAT", 2));
  EXPECT_EQ(finding.text.substr(0, 59),
            "2 lines end in a carriage return before the line end (CR CR");
  EXPECT_EQ(finding.fix, "convert the line ends once: sed -i 's/\\r*$//' 'ZORDAX.DAT'");
  EXPECT_EQ(Ids(section, Severity::kNote), std::vector<std::string>{"files.carriage-return"});
}

// What the user may do with each file, on the fake machine (so also where the tests run as root).
class FileRightsTest : public FakeStationTest {};

// Permissions are the BBS user's: root may read and write nearly everything.
TEST_F(FileRightsTest, ATrailerNeedsOnlyToBeReadableRotateTrlToBeWritableToo) {
  memory.Put("ROTATE.TRL", Lines({" 2", "73"}));
  rights.SetMode("ZORDAX.TRL", 0444);
  rights.SetMode("REQWHAT.TRL", 0);
  rights.SetMode("ROTATE.TRL", 0444);
  const Section section = CheckFiles();
  EXPECT_EQ(Ids(section), (std::vector<std::string>{"files.w-trailer", "files.rotating-trailer"}));
  EXPECT_NE(Find(section, "files.rotating-trailer").text.find("cannot be written"),
            std::string::npos);
}

// A request file that the BBS exported as root into a sticky directory: the user may read it,
// but only root, or the owner of the file or of the directory, may delete it.
TEST_F(FileRightsTest, ARequestFileInAStickyDirectoryIsDeletedOnlyByItsOwner) {
  memory.Put("ZORDAX.IN", Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX"}));
  rights.SetOwner("", 0);
  rights.SetOwner("ZORDAX.IN", 0);
  rights.SetMode("", 01777);
  Section section = CheckFiles();
  ASSERT_EQ(Ids(section), std::vector<std::string>{"files.request-file"});
  EXPECT_NE(Find(section, "files.request-file").text.find("cannot be deleted by this user"),
            std::string::npos);
  rights.SetOwner("ZORDAX.IN", rights.user);
  EXPECT_EQ(Ids(CheckFiles()), std::vector<std::string>{});
  rights.SetOwner("ZORDAX.IN", 0);
  rights.SetMode("", 0777);
  EXPECT_EQ(Ids(CheckFiles()), std::vector<std::string>{});
}

// A progress file that is no ordinary file is deleted by the next run, which the request file
// section tells: no error 75 is foretold for it here.
TEST_F(FilesSectionTest, AProgressFileThatIsAFifoIsLeftToTheRequestFile) {
  ASSERT_EQ(mkfifo("ZORDAX.IN.progress", 0666), 0);
  const Section section = CheckFiles();
  EXPECT_EQ(Ids(section), std::vector<std::string>{});
  EXPECT_NE(RowText(section).find("ZORDAX.IN.progress a FIFO"), std::string::npos);
}

// A sysop's file that a run reads otherwise than the sysop meant: the finding and its fix.
TEST_F(FilesSectionTest, ARotatingTrailerWithoutItsCounterAndAnInformationFileMisnamed) {
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    const char* id;
    Severity severity;
    const char* fix;
  } cases[] = {
      {"signature on the counter's line", "ROTATE.TRL", Lines({"Sig one", "Sig two"}),
       "files.rotate-counter", Severity::kProblem,
       "insert a first line with the counter ' 2' above it"},
      {"too short for a counter", "ROTATE.TRL", Lines({"A", "Sig two"}), "files.rotate-counter",
       Severity::kNote, "write a counter on the first line, for instance ' 2'"},
      {"information as .TXT", "ZORDAX.TXT", Lines({"Welcome"}), "files.information-other-name",
       Severity::kProblem, "rename it to ZORDAX.REP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.file, c.bytes);
    Reset();
    const Finding finding = Find(CheckFiles(), c.id);
    EXPECT_EQ(finding.severity, c.severity);
    EXPECT_EQ(finding.fix, c.fix);
    std::filesystem::remove(c.file);
  }
  // A counter, and the information file under its own name, are what a run expects.
  WriteFile("ROTATE.TRL", Lines({" 2", "Sig one"}));
  WriteFile("ZORDAX.TXT", Lines({"Welcome"}));
  WriteFile("ZORDAX.REP", Lines({"Welcome"}));
  Reset();
  EXPECT_EQ(Ids(CheckFiles()), std::vector<std::string>{});
}

}  // namespace
}  // namespace talvorin
