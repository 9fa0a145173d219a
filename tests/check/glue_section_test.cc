// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <filesystem>

#include "check/station_fixture.h"

namespace talvorin {
namespace {

class GlueSectionTest : public StationTest {
 protected:
  GlueSectionTest() {
    WriteStation();
    fake.environment["TALVORIN_GLUE_CONF"] = "glue.conf";
    station.options.command_tail = station.run.command_tail = "/:ZORDAX";
    CheckCommand();
  }
};

// A callbook named in the glue's settings file is the one a glue-started run gets, and a typo
// there is told, with where the value came from; the environment wins over the file.
TEST_F(GlueSectionTest, TheCallbookOfTheSettingsFileAndWhereEachValueCameFrom) {
  WriteFile("glue.conf", "TALVORIN_CALLBOOK=/no/such/callbook.txt\n");
  Finding missing = Find(BuildCallbookSection(station), "callbook.missing");
  EXPECT_EQ(missing.where, "/no/such/callbook.txt");
  EXPECT_NE(RowText(BuildCallbookSection(station))
                .find("TALVORIN_CALLBOOK=/no/such/callbook.txt (from glue.conf)"),
            std::string::npos);
  WriteFile("calls.txt", "N0CALL MARY\r\n");
  fake.environment["TALVORIN_CALLBOOK"] = "calls.txt";
  const Section section = BuildCallbookSection(station);
  EXPECT_EQ(Ids(section, Severity::kNote), std::vector<std::string>{});
  EXPECT_EQ(section.rows.front().text, "TALVORIN_CALLBOOK=calls.txt (from the environment)");
}

TEST_F(GlueSectionTest, WhetherTheGlueRunsThisServerHere) {
  std::filesystem::create_directories("base/zordax");
  WriteFile("base/zordax/TALVORIN.CFG", Lines({"N0BBS", "ZORDAX", " ", "1500", "1200"}));
  WriteFile("glue.conf", "TALVORIN_DIR=base\n");
  EXPECT_EQ(Find(BuildGlueSection(station), "glue.other-directory").text.substr(0, 20),
            "the glue runs ZORDAX");
  WriteFile("glue.conf", "TALVORIN_DIR=elsewhere\n");
  EXPECT_EQ(Find(BuildGlueSection(station), "glue.not-served").fix,
            "make the server directory there, or correct TALVORIN_DIR (from glue.conf)");
  // This directory, as the glue's own server's: nothing to tell.
  WriteFile("glue.conf", "TALVORIN_DIR=" + std::filesystem::current_path().string() + "\n");
  const Section here = BuildGlueSection(station);
  EXPECT_EQ(here.findings.size(), 0u);
  EXPECT_EQ(here.rows.back().text, "the glue runs ZORDAX in this directory");
}

}  // namespace
}  // namespace talvorin
