// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/station_fixture.h"

namespace talvorin {
namespace {

using CommandLineSectionTest = StationTest;

TEST_F(CommandLineSectionTest, WhatACommandLineServesAndWhenItLooksMistaken) {
  struct Case {
    const char* tail;
    const char* files;  // a request file put there first, if any
    const char* server;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
  } cases[] = {
      {"", "", "ZORDAX", {}, {}},
      {"/:qth", "", "QTH", {}, {}},
      {"/QTH", "QTH.IN", "TH", {"command-line.skipped-letter"}, {}},
      {"/QTH", "", "TH", {}, {"command-line.skipped-letter"}},
      {"/XTH", "TH.IN", "TH", {}, {}},
      {"/1TH", "", "TH", {}, {"command-line.skipped-letter"}},
      {"/Q", "", "", {"command-line.no-name"}, {}},
      {"/:QTH  ", "", "QTH  ", {}, {"command-line.blanks"}},
      {"", "ZORDAX", "ZORDAX", {"command-line.shortened-name"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.tail + "' " + c.files);
    // A directory for each case keeps the request file of one from changing the verdict on the
    // next.
    ScopedTempDir here;
    if (*c.files) WriteFile(c.files, Lines({"SP X < N0CALL $1", "W", "", "hi", "/EX"}));
    Reset();
    station.run.command_tail = c.tail;
    const Section section = CheckCommand();
    EXPECT_EQ(station.base_name, c.server);
    EXPECT_EQ(Ids(section), c.problems);
    EXPECT_EQ(Ids(section, Severity::kNote), c.notes);
  }
}

}  // namespace
}  // namespace talvorin
