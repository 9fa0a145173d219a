// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "files/fixed_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talvorin {
namespace {

TEST(SendLine, MadeAndReadBack) {
  EXPECT_EQ(SendLine("N0RA@W1AW", "ZORDAX"), "SP N0RA@W1AW < ZORDAX");
  const std::string line = SendLine("N0RA", "ZORDAX");
  const std::optional<SendLineParts> parts = ParseSendLine(line);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->to, "N0RA");
  EXPECT_EQ(parts->from, "ZORDAX");
}

// The log reader and the progress record's cut-back go by these answers; a torn send line
// (what a kill leaves) must read as what it is.
TEST(SendLine, ParsedAtTheFirstArrow) {
  struct Case {
    const char* line;
    bool send_line;
    const char* to;
    const char* from;
  } cases[] = {
      {"SP N0RA < ZORDAX", true, "N0RA", "ZORDAX"},
      {"SP A < B < C", true, "A", "B < C"},
      {"SP  < ZORDAX", true, "", "ZORDAX"},
      {"SP < ZORDAX", true, "", "ZORDAX"},  // the arrow takes the start's blank
      {"SP N0RA < ", true, "N0RA", ""},
      {"SP N0RA <", false, "", ""},  // torn before the arrow's last blank
      {"SP N0RA", false, "", ""},
      {"sp N0RA < ZORDAX", false, "", ""},
      {" SP N0RA < ZORDAX", false, "", ""},
      {"SB N0RA < ZORDAX", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<SendLineParts> parts = ParseSendLine(c.line);
    ASSERT_EQ(parts.has_value(), c.send_line) << c.line;
    if (!parts) continue;
    EXPECT_EQ(parts->to, c.to) << c.line;
    EXPECT_EQ(parts->from, c.from) << c.line;
  }
}

TEST(SendLine, FromAnAddress) {
  struct Case {
    const char* line;
    const char* from;
    bool from_it;
  } cases[] = {
      {"SP N0RA < ZORDAX", "ZORDAX", true},
      {"SP A < B < ZORDAX", "ZORDAX", true},  // the sender is what ends the line
      {"SP A < B < ZORDAX", "B < ZORDAX", true},
      {"SP < ZORDAX", "ZORDAX", true},
      {"SP N0RA < ZORDAX", "ORDAX", false},
      {"SP N0RA < ZORDAX", "ZORDAX2", false},
      {"SP N0RA < ZORD", "ZORDAX", false},  // a torn line is not yet the server's
      {"SP N0RAZORDAX", "ZORDAX", false},
      {"SB N0RA < ZORDAX", "ZORDAX", false},
      {"ZORDAX", "ZORDAX", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSendLineFrom(c.line, c.from), c.from_it) << c.line << " from " << c.from;
  }
}

}  // namespace
}  // namespace talvorin
