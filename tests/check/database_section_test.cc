// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/station_fixture.h"

namespace talvorin {
namespace {

// Checks what CheckDatabase reports about the database file: the count of records and lines,
// headings whose number leads to another record, and a file without headings or not there at all.
// The fixture writes a whole station first; each test then replaces or removes ZORDAX.DAT and runs
// the check again.
class DatabaseSectionTest : public StationTest {
 protected:
  DatabaseSectionTest() { WriteStation(); }
};

TEST_F(DatabaseSectionTest, ARecordNumberThatAnEarlierHeadingHolds) {
  WriteFile("ZORDAX.DAT",
            Lines({"lines before the first heading", "Subject: 112 Antennas", "a",
                   "Subject: 12 Packet radio primer", "b", "subject: 40 not a heading",
                   "Subject: 40 Local nets", "Subject: 146.52 Simplex"}));
  const Section section = CheckDatabase();
  EXPECT_EQ(Ids(section), std::vector<std::string>{"database.number-reaches-other"});
  const Finding finding = section.findings[0];
  EXPECT_EQ(finding.where, "ZORDAX.DAT line 4");
  EXPECT_EQ(finding.text.substr(0, 70),
            "a request for 12 gets the record of line 2 (Subject: 112 Antennas), wh");
  EXPECT_EQ(section.rows[0].text, "4 records in 8 lines");

  // Two records of one number: the second cannot be asked for, and the finding names the first.
  WriteFile("ZORDAX.DAT", Lines({"Subject: 7 Repeaters", "a", "Subject: 7 Beacons", "b"}));
  const Section twice = CheckDatabase();
  ASSERT_EQ(Ids(twice), std::vector<std::string>{"database.number-reaches-other"});
  EXPECT_EQ(twice.findings[0].where, "ZORDAX.DAT line 3");
  EXPECT_EQ(twice.findings[0].text.substr(0, 66),
            "a request for 7 gets the record of line 1 (Subject: 7 Repeaters), ");
}

// A database of one number throughout: the first hundred records that cannot be asked for are
// named, in the order of their lines, and the others counted.
TEST_F(DatabaseSectionTest, RecordsThatCannotBeAskedForAreNamedUpToAHundred) {
  std::string bytes;
  for (int record = 0; record < 105; ++record) bytes += "Subject: 7 Repeaters\r\n";
  WriteFile("ZORDAX.DAT", bytes);
  const Section section = CheckDatabase();
  ASSERT_EQ(section.findings.size(), 100u);
  EXPECT_EQ(section.findings.front().where, "ZORDAX.DAT line 2");
  EXPECT_EQ(section.findings.back().where, "ZORDAX.DAT line 101");
  EXPECT_NE(RowText(section).find("... and 4 more records that a request for their number "
                                  "cannot reach\n"),
            std::string::npos);
}

TEST_F(DatabaseSectionTest, NoHeadingsAndNoDatabase) {
  // A heading has to begin the line with "Subject:" in just this spelling; a blank before it or
  // capitals make it ordinary text.
  WriteFile("ZORDAX.DAT", Lines({" Subject: 1 a blank before it", "SUBJECT: 2 capitals"}));
  EXPECT_EQ(Ids(CheckDatabase()), std::vector<std::string>{"database.no-records"});
  std::remove("ZORDAX.DAT");
  const Section section = CheckDatabase();
  EXPECT_EQ(Ids(section), std::vector<std::string>{});
  EXPECT_EQ(Ids(section, Severity::kNote), std::vector<std::string>{"database.missing"});
}

// Lines longer than the reader's buffer: a text line is passed over in pieces, a heading is
// held whole as a run holds it and shown cut, and the lines are counted as a run counts them.
TEST_F(DatabaseSectionTest, LinesLongerThanTheReadersBuffer) {
  const std::string long_title(300 * 1024, 'T');
  WriteFile("ZORDAX.DAT", "Subject: 1 " + long_title + "\r\n" + std::string(3 << 20, '\0') +
                              "\r\nSubject: 2 Two\r\ntext\r\n");
  const Section section = CheckDatabase();
  EXPECT_EQ(section.rows.at(0).text, "2 records in 4 lines");
  EXPECT_EQ(section.rows.at(1).text, LineLabel(1) + "Subject: 1 " + std::string(189, 'T') + "...");
  EXPECT_EQ(section.rows.at(2).text, LineLabel(3) + "Subject: 2 Two");
}

// The keys checked in partitions, a few at a time: the same findings as all keys at once, the
// first hundred named by line across the partitions and the others counted.
TEST_F(DatabaseSectionTest, KeysCheckedInPartitionsGiveTheSameFindings) {
  std::string bytes;
  for (int record = 1; record <= 150; ++record) {
    // Numbers that earlier headings hold in their titles, as a longer number, or as their own.
    bytes += "Subject: " + std::to_string(record % 70) + " Title " + std::to_string(record * 7) +
             "\r\ntext\r\n";
  }
  WriteFile("ZORDAX.DAT", bytes);
  CheckSetup();
  const Section whole = BuildDatabaseSection(station, setup_facts, size_t{1} << 20);
  ASSERT_GT(whole.findings.size(), 99u);
  EXPECT_NE(RowText(whole).find("more records that a request for their number cannot reach"),
            std::string::npos);
  for (const size_t keys_per_share : {size_t{1}, size_t{7}, size_t{64}}) {
    SCOPED_TRACE(keys_per_share);
    const Section parted = BuildDatabaseSection(station, setup_facts, keys_per_share);
    ASSERT_EQ(parted.findings.size(), whole.findings.size());
    for (size_t at = 0; at < whole.findings.size(); ++at) {
      EXPECT_EQ(parted.findings[at].where, whole.findings[at].where);
      EXPECT_EQ(parted.findings[at].text, whole.findings[at].text);
      EXPECT_EQ(parted.findings[at].fix, whole.findings[at].fix);
    }
    EXPECT_EQ(RowText(parted), RowText(whole));
  }
}

}  // namespace
}  // namespace talvorin
