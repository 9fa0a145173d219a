// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <filesystem>

#include "check/station_fixture.h"

namespace talvorin {
namespace {

using SetupSectionTest = StationTest;

// Each case writes a whole setup file and states the ids of its problems and of its notes, both
// exactly. One id can appear at either severity: an empty line is a problem when too few values
// are left after it is passed over, and a note when all five are still found, as in the case with
// seven lines of which two are empty.
TEST_F(SetupSectionTest, WhatIsWrongWithTheFiveValues) {
  struct Case {
    const char* name;
    std::string setup;
    // In the order found, with an id repeated for each line that raises it: "1.500" and "1,200"
    // give setup.number-separator twice.
    std::vector<std::string> problems;
    // Mostly empty, which still asserts something: a case that names only problems fails if a note
    // turns up beside them.
    std::vector<std::string> notes;
  } cases[] = {
      {"five values", Lines({"N0BBS", "ZORDAX@N0BBS", " ", "1500", "1200"}), {}, {}},
      {"third line empty",
       Lines({"N0BBS", "ZORDAX", "", "1500", "1200"}),
       {"setup.empty-line"},
       {}},
      {"four lines", Lines({"N0BBS", "ZORDAX", " ", "1500"}), {"setup.empty-line"}, {}},
      {"empty lines that shift nothing",
       Lines({"", "N0BBS", "ZORDAX", " ", "", "1500", "1200"}),
       {},
       {"setup.empty-line"}},
      {"prefix without separator",
       Lines({"N0BBS", "ZORDAX", "DB", "1500", "1200"}),
       {"setup.prefix-separator"},
       {}},
      {"prefix missing",
       Lines({"N0BBS", "ZORDAX", "NOWHERE/", "1500", "1200"}),
       {"setup.prefix-missing"},
       {}},
      {"prefix a file",
       Lines({"N0BBS", "ZORDAX", "ZORDAX.DAT/", "1500", "1200"}),
       {"setup.prefix-not-directory"},
       {}},
      {"prefix found by case folding",
       Lines({"N0BBS", "ZORDAX", "db/", "1500", "1200"}),
       {},
       {"setup.prefix-case"}},
      {"size limit raised",
       Lines({"N0BBS", "ZORDAX", " ", "300", "1200"}),
       {"setup.size-limit-changed"},
       {}},
      {"size limit 0 is the default",
       Lines({"N0BBS", "ZORDAX", " ", "0", "1200"}),
       {},
       {"setup.size-limit-default"}},
      {"size limit no number",
       Lines({"N0BBS", "ZORDAX", " ", "lots", "1200"}),
       {"setup.size-limit-changed"},
       {}},
      {"split size 0", Lines({"N0BBS", "ZORDAX", " ", "1500", "0"}), {"setup.split-size"}, {}},
      {"number too large",
       Lines({"N0BBS", "ZORDAX", " ", std::string(60, '9'), "1200"}),
       {"setup.number-too-large"},
       {}},
      {"address of another name",
       Lines({"N0BBS", "QTH", " ", "1500", "1200"}),
       {},
       {"setup.address-other-name"}},
      {"address of another name at a BBS",
       Lines({"N0BBS", "REQFIL@N0BBS", " ", "1500", "1200"}),
       {},
       {"setup.address-other-name"}},
      {"prefix longer than a name may be",
       Lines({"N0BBS", "ZORDAX", std::string(300, 'X') + "/", "1500", "1200"}),
       {"setup.prefix-too-long"},
       {}},
      {"address blank", Lines({"N0BBS", " ", " ", "1500", "1200"}), {"setup.address-empty"}, {}},
      {"call blank", Lines({" ", "ZORDAX", " ", "1500", "1200"}), {}, {"setup.call-empty"}},
      {"thousands separators",
       Lines({"N0BBS", "ZORDAX", " ", "1.500", "1,200"}),
       {"setup.number-separator", "setup.number-separator"},
       {}},
      {"decimal sizes are no separators",
       Lines({"N0BBS", "ZORDAX", " ", "1500.5", "800.25"}),
       {},
       {}},
      {"address the BBS call",
       Lines({"N0BBS", "n0bbs@N0BBS", " ", "1500", "1200"}),
       {"setup.address-is-bbs-call"},
       {}},
      {"line ends converted twice (CR CR LF)",
       "N0BBS\r\r\nZORDAX\r\r\n \r\r\n1500\r\r\n1200\r\r\n",
       {"setup.carriage-return", "setup.carriage-return", "setup.carriage-return"},
       {}},
      {"comment after the call and the address",
       Lines({"N0BBS ; my BBS", "ZORDAX     ; server address", " ", "1500", "1200"}),
       {"setup.text-after-value", "setup.text-after-value"},
       {}},
      {"comment after the prefix",
       Lines({"N0BBS", "ZORDAX", "db/   # the files", "1500", "1200"}),
       {"setup.text-after-value"},
       {}},
      {"blank inside a prefix names a directory",
       Lines({"N0BBS", "ZORDAX", "my db/", "1500", "1200"}),
       {"setup.prefix-missing"},
       {}},
      {"home directory prefix",
       Lines({"N0BBS", "ZORDAX", "~/talvorin/", "1500", "1200"}),
       {"setup.prefix-foreign"},
       {}},
      {"DOS drive prefix",
       Lines({"N0BBS", "ZORDAX", "C:\\TALVO\\", "1500", "1200"}),
       {"setup.prefix-foreign"},
       {}},
  };
  // Made once, as no case removes it. The path is relative, so it must land in the same directory
  // that the setup file is read from. It serves the cases whose prefix is DB or db/.
  std::filesystem::create_directory("db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case with the prefix ZORDAX.DAT/ needs a regular file of that name, to tell a prefix
    // that is no directory from one that is missing.
    WriteFile("ZORDAX.DAT", "");
    WriteFile("TALVORIN.CFG", c.setup);
    Reset();
    const Section section = CheckSetup();
    EXPECT_EQ(Ids(section), c.problems);
    EXPECT_EQ(Ids(section, Severity::kNote), c.notes);
  }
}

TEST_F(SetupSectionTest, AnEmptyThirdLineSaysWhereEachValueIsTakenFromAndHowToMendIt) {
  WriteFile("TALVORIN.CFG", Lines({"N0BBS", "ZORDAX", "", "1500", "1200"}));
  const Finding finding = Find(CheckSetup(), "setup.empty-line");
  EXPECT_EQ(finding.where, "TALVORIN.CFG line 3");
  EXPECT_EQ(finding.text,
            "empty, and empty lines do not count: a run takes the directory prefix from line 4, "
            "the base size limit from line 5, finds no default split size and ends with error "
            "62 (Input past end of file ZORDAX.IN), which names the request file");
  EXPECT_EQ(finding.fix, "write a single blank for an empty prefix");
  // Fewer than five values were found, so the setup must not count as read.
  EXPECT_FALSE(setup_facts.read);
}

// What a run does with a value that holds more than the sysop meant, and a fix that works.
TEST_F(SetupSectionTest, ValuesWithBytesTheSysopDidNotMeanAndHowToWriteThem) {
  WriteFile("TALVORIN.CFG", "N0BBS\r\nZORDAX\r\r\n \r\n1500\r\n1200\r\n");
  Finding finding = Find(CheckSetup(), "setup.carriage-return");
  EXPECT_EQ(finding.where, "TALVORIN.CFG line 2");
  EXPECT_EQ(finding.text,
            "line 2 ends in a carriage return before its line end (CR CR LF, a file whose line "
            "ends were converted twice): a run takes the server address 'ZORDAX\r': every reply "
            "goes out from that address, and what users answer to it is lost");
  // Here the backslash is doubled: the sysop must see the two characters \r in the sed command,
  // not a carriage return. The command takes away all carriage returns at the end of a line and so
  // leaves LF line ends.
  EXPECT_EQ(finding.fix,
            "convert the line ends once: sed -i 's/\\r*$//' TALVORIN.CFG (a run reads LF line "
            "ends too)");
  // The address is shown in capitals with its comment, as the run takes it, while the advice names
  // the first word alone. Find() picks out one id, so other findings in this file do not matter.
  WriteFile("TALVORIN.CFG", Lines({"N0BBS", "ZORDAX     ; server address", " ", "1500", "1"}));
  Reset();
  finding = Find(CheckSetup(), "setup.text-after-value");
  EXPECT_EQ(finding.text,
            "the server address 'ZORDAX     ; SERVER ADDRESS' is more than one word (a comment "
            "after it): a run takes the whole line: every reply goes out from that address, and "
            "what users answer to it is lost");
  EXPECT_EQ(finding.fix,
            "write the server address alone on line 2 (ZORDAX): the setup file holds no comments");
  // Reading stops at the comma and gives 1. The advice is the same value with the separator taken
  // out, 1200.
  WriteFile("TALVORIN.CFG", Lines({"N0BBS", "ZORDAX", " ", "1500", "1,200"}));
  Reset();
  finding = Find(CheckSetup(), "setup.number-separator");
  EXPECT_EQ(finding.text,
            "the default split size '1,200' holds a thousands separator: a run reads the number "
            "as far as it goes and takes 1, so replies are split into messages of a line or two");
  EXPECT_EQ(finding.fix, "write 1200 on line 5");
  // The advice for "~/" puts this directory in place of the tilde, so the test sets its own and
  // does not depend on who runs it. It is set once, ahead of the loop, and has to outlast the
  // Reset() in each pass.
  fake.environment["HOME"] = "/home/bbs";
  for (const auto& [prefix, fix] : std::vector<std::pair<std::string, std::string>>{
           {"~/talvorin/",
            "write the whole path on line 3, as /home/bbs/talvorin/ (for the home "
            "directory of the BBS user)"},
           {"c:\\talvo\\",
            "write the Linux path of the directory on line 3, ending in /, as "
            "talvo/ for a directory in the server directory or "
            "/var/lib/talvorin/talvo/ for one elsewhere"}}) {
    SCOPED_TRACE(prefix);
    WriteFile("TALVORIN.CFG", Lines({"N0BBS", "ZORDAX", prefix, "1500", "1200"}));
    Reset();
    finding = Find(CheckSetup(), "setup.prefix-foreign");
    EXPECT_NE(finding.text.find("a run ends with error 76"), std::string::npos) << finding.text;
    EXPECT_EQ(finding.fix, fix);
  }
}

TEST_F(SetupSectionTest, ValuesAsARunTakesThem) {
  // Blanks around the call are dropped, and call and address go to capitals. &H3E8 is hexadecimal:
  // 3 * 256 + 14 * 16 + 8 = 1000. "800 bytes" is read as far as the digits go, and a prefix of
  // blanks alone is the empty one.
  WriteFile("TALVORIN.CFG", Lines({"  n0bbs ", "zordax", "  ", "&H3E8", "800 bytes"}));
  const Section section = CheckSetup();
  EXPECT_TRUE(setup_facts.read);
  EXPECT_EQ(RowText(section),
            "line 1    BBS call sign       N0BBS\n"
            "line 2    server address      ZORDAX\n"
            "line 3    directory prefix    (empty: the server directory)\n"
            "line 4    base size limit     1000\n"
            "line 5    default split size  800\n");
  // The value must also arrive in the setup of the run, as a number, and not just in the row shown
  // to people.
  EXPECT_EQ(station.run.setup.base_size_limit, 1000);
}

TEST_F(SetupSectionTest, APrefixLineThatHoldsATabIsNoEmptyPrefix) {
  // A tab is no blank, so this line counts as a prefix that lacks its separator, with the same id
  // as the prefix DB. The advice differs, since an empty prefix was most likely meant.
  WriteFile("TALVORIN.CFG", Lines({"N0BBS", "ZORDAX", "\t", "1500", "1200"}));
  const Finding finding = Find(CheckSetup(), "setup.prefix-separator");
  EXPECT_EQ(finding.fix, "write a single blank on line 3 for an empty prefix");
}

TEST_F(SetupSectionTest, NoSetupFileAndOneThatIsADirectory) {
  // This fixture is StationTest under another name, with no WriteStation() call of its own, so
  // there is no TALVORIN.CFG until a test writes one.
  EXPECT_EQ(Ids(CheckSetup()), std::vector<std::string>{"setup.missing"});
  std::filesystem::create_directory("TALVORIN.CFG");
  // The id stays the same for a directory of that name; only the text tells the two cases apart.
  const Finding finding = Find(CheckSetup(), "setup.missing");
  EXPECT_EQ(finding.text.substr(0, 29), "TALVORIN.CFG is a directory: ");
}

TEST_F(SetupSectionTest, PrefixWithTwoDirectoriesThatDifferOnlyInCase) {
  // Needs a file system that tells upper case from lower case; on another one the second call
  // would find the first directory and there would be no choice to report.
  std::filesystem::create_directory("data");
  std::filesystem::create_directory("Data");
  WriteFile("TALVORIN.CFG", Lines({"N0BBS", "ZORDAX", "data/", "1500", "1200"}));
  const Finding finding = Find(CheckSetup(), "setup.prefix-case");
  // With one directory to choose from, a difference in case is a note. With two it is a problem:
  // the exact spelling in the setup file, data/, does not win, and the run takes Data.
  EXPECT_EQ(finding.severity, Severity::kProblem);
  EXPECT_NE(finding.text.find("(Data, data): a run takes Data"), std::string::npos);
}

// Two servers share an address only when the other one's files stand in the directory too.
TEST_F(SetupSectionTest, AnAddressOfAServerWhoseFilesStandHere) {
  WriteFile("TALVORIN.CFG", Lines({"N0BBS", "QTH@N0BBS", " ", "1500", "1200"}));
  // This file makes the difference. The same address without any file of QTH is the note
  // setup.address-other-name in the table above.
  WriteFile("QTH.DAT", Lines({"Subject: 1 One", "text"}));
  const Finding finding = Find(CheckSetup(), "setup.address-other-server");
  EXPECT_EQ(finding.severity, Severity::kProblem);
  EXPECT_EQ(finding.text,
            "the server address QTH@N0BBS does not begin with the server name ZORDAX: ZORDAX's "
            "replies go out from QTH@N0BBS, and QTH's files stand here too: two servers share "
            "this directory, its setup file and one address");
}

TEST_F(SetupSectionTest, AnAddressOfTheServerACommandLineSeemsToMeanIsTheCommandLinesFault) {
  WriteFile("TALVORIN.CFG", Lines({"N0BBS", "QTH", " ", "1500", "1200"}));
  // A request file of the name that is both the address and the word on the command line: together
  // they point to QTH as the server meant.
  WriteFile("QTH.IN", Lines({"SP QTH < N1ABC $1", "W", "", "hi", "/EX"}));
  station.options.command_tail = station.run.command_tail = "/QTH";
  const Section setup = CheckSetup();
  // Only problems are compared, so a note on the address would not fail this.
  EXPECT_EQ(Ids(setup), std::vector<std::string>{});
  // No CheckCommand() is called in this test, so the name has to be known once CheckSetup()
  // returns.
  EXPECT_EQ(command_line_facts.meant_name, "QTH");
}

}  // namespace
}  // namespace talvorin
