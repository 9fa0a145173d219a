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

// A missing callbook costs only the greeting: a note. One that stands but cannot be read is a
// problem.
TEST_F(CallbookSectionTest, AFileNoRunCanReadAndAMultiplexNumberItDoesNotAnswerOn) {
  EXPECT_EQ(Ids(BuildCallbookSection(station)), std::vector<std::string>{});
  EXPECT_EQ(Ids(BuildCallbookSection(station), Severity::kNote),
            std::vector<std::string>{"callbook.missing"});
  // A directory under the file's name exists but cannot be read as a callbook, which sets it apart
  // from a missing file.
  std::filesystem::create_directory("calls.txt");
  EXPECT_EQ(Ids(BuildCallbookSection(station)), std::vector<std::string>{"callbook.unreadable"});
  std::filesystem::remove("calls.txt");
  WriteFile("calls.txt", Lines({"N0CALL MARY"}));
  fake.environment["SAMAPI"] = "7";
  EXPECT_EQ(Ids(BuildCallbookSection(station)), std::vector<std::string>{"callbook.samapi"});
  // &H99 is the hexadecimal form of the number the callbook answers on, so the finding goes away.
  fake.environment["SAMAPI"] = "&H99";
  EXPECT_EQ(Ids(BuildCallbookSection(station)), std::vector<std::string>{});
}

}  // namespace
}  // namespace talvorin
