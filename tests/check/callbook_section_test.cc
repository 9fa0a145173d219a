// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "callbook/resident_callbook.h"
#include "check/station_fixture.h"

namespace talvorin {
namespace {

// Checks what BuildCallbookSection reports about the callbook file: its rows, and its findings as
// problems or notes. The fixture writes a station, names calls.txt in the environment and puts a
// resident callbook behind the port of the fake machine, so a sender's name comes through the same
// interrupt as in a run. Each test writes calls.txt, or leaves it out, before it builds the
// section.
class CallbookSectionTest : public StationTest {
 protected:
  CallbookSectionTest() : callbook(files, "calls.txt") {
    WriteStation();
    fake.environment["TALVORIN_CALLBOOK"] = "calls.txt";
    fake.port = [this](int number, const Registers& in, const std::string& request,
                       std::string& area) { return callbook.Interrupt(number, in, request, area); };
  }
  ResidentCallbook callbook;
};

TEST_F(CallbookSectionTest, TheFileAsARunLoadsItAndTheNameOfASender) {
  WriteFile("calls.txt", Lines({"; call name", "N0CALL  MARY ANN", "N1ABC", "", "F5XYZ,PIERRE"}));
  // The section takes the call before the "@" and puts it in capitals, so this sender is looked up
  // as N0CALL.
  station.options.sender = "n0call@N0BBS";
  const Section section = BuildCallbookSection(station);
  EXPECT_EQ(Ids(section), std::vector<std::string>{});
  EXPECT_EQ(RowText(section),
            "TALVORIN_CALLBOOK=calls.txt (from the environment)\n"
            "a list of calls and names: 2 entries in 5 lines\n"
            "sender N0CALL: greeted as Mary Ann\n");
  // Of the three lines without an entry only N1ABC counts as passed over; the comment and the
  // empty line are expected in a list.
  EXPECT_EQ(Find(section, "callbook.passed-over").text,
            "1 line gave no entry (line 3): a call without a name");
}

TEST_F(CallbookSectionTest, AByteOrderMarkIsPassedOverAndTold) {
  WriteFile("calls.txt", "\xEF\xBB\xBFN0CALL MARY\r\n");
  station.options.sender = "N0CALL";
  const Section section = BuildCallbookSection(station);
  // The mark is a note, no problem, because the first line still gives its entry.
  EXPECT_EQ(Ids(section, Severity::kNote), std::vector<std::string>{"callbook.byte-order-mark"});
  EXPECT_NE(RowText(section).find("sender N0CALL: greeted as Mary"), std::string::npos);
}

// A callbook costs only the greeting: whatever keeps a run from its names is a note, with what
// to do: missing, a directory, a multiplex number it does not answer on.
TEST_F(CallbookSectionTest, AFileNoRunCanReadAndAMultiplexNumberItDoesNotAnswerOn) {
  EXPECT_EQ(Ids(BuildCallbookSection(station)), std::vector<std::string>{});
  EXPECT_EQ(Ids(BuildCallbookSection(station), Severity::kNote),
            std::vector<std::string>{"callbook.missing"});
  std::filesystem::create_directory("calls.txt");
  EXPECT_EQ(Ids(BuildCallbookSection(station), Severity::kNote),
            std::vector<std::string>{"callbook.unreadable"});
  std::filesystem::remove("calls.txt");
  WriteFile("calls.txt", Lines({"N0CALL MARY"}));
  fake.environment["SAMAPI"] = "7";
  EXPECT_EQ(Ids(BuildCallbookSection(station), Severity::kNote),
            std::vector<std::string>{"callbook.samapi"});
  fake.environment["SAMAPI"] = "&H99";
  const Section section = BuildCallbookSection(station);
  EXPECT_EQ(section.findings.size(), 0u);
}

// A callbook that gives no entry, told by why: saved in another form than text, or the licence
// database's entity file with its line of column names first; the fix named works.
TEST_F(CallbookSectionTest, WhyAFileGivesNoEntry) {
  const struct {
    const char* name;
    std::string bytes;
    const char* note;
    const char* fix;
  } cases[] = {
      {"entity file with its column names",
       Lines({"record_type|unique_system_identifier|uls_file_number|ebf_number|call_sign",
              "EN|1|||N0CALL|L||MARY ANN|MARY"}),
       "callbook.licence-heading", "remove the first line: sed -i 1d 'calls.txt'"},
      {"zip archive", std::string("PK\x03\x04\x14\0\0\0EN.dat", 14), "callbook.not-text",
       "unpack it (unzip -l 'calls.txt' lists what it holds) and name the text file"},
      {"gzip", std::string("\x1F\x8B\x08\0\0\0", 6), "callbook.not-text",
       "unpack it: gunzip <'calls.txt' >'calls.txt'.txt, and name the text file"},
      {"UTF-16", std::string("\xFF\xFEN\0000\0C\0A\0L\0L\0 \0M\0", 18), "callbook.not-text",
       "save it as 8-bit text: iconv -f UTF-16 -t UTF-8 'calls.txt' >'calls.txt'.new && mv "
       "'calls.txt'.new 'calls.txt'"},
      {"calls without names", Lines({"N0CALL", "N1ABC"}), "callbook.empty",
       "write a call and a name on each line (CALL NAME)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("calls.txt", c.bytes);
    const Section section = BuildCallbookSection(station);
    EXPECT_EQ(Ids(section), std::vector<std::string>{});
    const Finding finding = Find(section, c.note);
    EXPECT_EQ(finding.severity, Severity::kNote);
    EXPECT_EQ(finding.fix, c.fix);
  }
}

}  // namespace
}  // namespace talvorin
