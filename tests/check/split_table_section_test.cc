// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <functional>

#include "check/station_fixture.h"
#include "intake/split_policy.h"

namespace talvorin {
namespace {

// Every text of up to `length` bytes from `alphabet`.
void EachText(const std::string& alphabet, size_t length,
              const std::function<void(const std::string&)>& each) {
  std::function<void(std::string)> grow = [&](std::string text) {
    each(text);
    if (text.size() == length) return;
    for (char c : alphabet) grow(text + c);
  };
  grow("");
}

// The claim that a later rule never matches must hold for every address: checked against the
// server's own matching on every short pattern and address over the bytes that matter.
TEST(PatternCovers, NeverClaimsARuleDeadThatSomeAddressReaches) {
  std::vector<std::string> patterns = {"LOCAL", "XLOCAL", ".LOCAL"};
  EachText("A.L", 3, [&](const std::string& p) { patterns.push_back(p); });
  std::vector<std::string> addresses = {"LOCAL", "X.LOCAL", "A.LOCAL", "LOCALA"};
  EachText("A.L", 5, [&](const std::string& a) { addresses.push_back(a); });
  int dead = 0;
  for (const std::string& earlier : patterns) {
    for (const std::string& later : patterns) {
      if (!PatternCovers(earlier, later)) continue;
      ++dead;
      for (const std::string& address : addresses) {
        if (PatternMatches(later, address) && !PatternMatches(earlier, address)) {
          ADD_FAILURE() << "'" << earlier << "' is said to cover '" << later << "', but '"
                        << address << "' is matched only by the later";
        }
      }
    }
  }
  EXPECT_GT(dead, static_cast<int>(patterns.size()));  // more than each pattern by itself
}

TEST(PatternCovers, RulesThatNeverMatchAfterAnother) {
  struct Case {
    const char* earlier;
    const char* later;
    bool covers;
  } cases[] = {
      {"", "N0HLD", true},
      {"LOCAL", "LOCAL", true},
      {".EURO", ".FRA.EURO", true},
      {"HOMEBBS.", "X.HOMEBBS.", true},
      {"NA", ".USA.NA", true},
      {".USA.NA", "NA", false},
      {"LOCAL", "N0BBS", false},
      {"LOCAL", "XLOCAL", true},
      {"N0HLD", "LOCAL", false},
      {".EURO", "", false},
      {"HOMEBBS.", "HOMEBBS", false},
      {"HOMEBBS", "HOMEBBS.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.earlier) + " / " + c.later);
    EXPECT_EQ(PatternCovers(c.earlier, c.later), c.covers);
  }
}

using SplitTableSectionTest = StationTest;

TEST_F(SplitTableSectionTest, ShadowedRulesLinesThatMatchEveryoneAndHoldInAWord) {
  WriteStation();
  WriteFile("TALSPLIT.CFG", Lines({"; comment *3", "N0HLD 800 HOLD", ".EURO 300 *2",
                                   ".FRA.EURO 200", "N0HOLDER 700", "", "LOCAL 900"}));
  const Section section = CheckSplitTable();
  // The rule after the line that matches everyone is not told of again.
  EXPECT_EQ(Ids(section), (std::vector<std::string>{"split.shadowed", "split.hold-in-word",
                                                    "split.matches-everyone"}));
  EXPECT_EQ(section.findings[0].where, "TALSPLIT.CFG line 4");
  EXPECT_EQ(section.findings[0].text,
            "never matches: line 3 (.EURO) matches every address that .FRA.EURO matches");
  const Finding everyone = Find(section, "split.matches-everyone");
  EXPECT_EQ(everyone.where, "TALSPLIT.CFG line 6");
  EXPECT_NE(everyone.text.find("the line is empty"), std::string::npos);
  // The hold files are named by the split sizes of the senders that the HOLD rules catch.
  EXPECT_EQ(split_table_facts.hold_files, (std::vector<std::string>{"800.OUT", "700.OUT"}));
}

TEST_F(SplitTableSectionTest, TheLimitsOfASenderAndTheLastLinesMultiplier) {
  WriteStation();
  WriteFile("TALSPLIT.CFG", Lines({"LOCAL 900 HOLD", ".USA.NOAM 2000 *3"}));
  station.options.sender = "W9DEF@W1HUB.#NE.MA.USA.NOAM";
  const Section section = CheckSplitTable();
  EXPECT_EQ(section.rows.back().text,
            "sender W9DEF@W1HUB.#NE.MA.USA.NOAM: line 2: split size 2000, size limit 4500");
  EXPECT_EQ(Ids(section, Severity::kNote), std::vector<std::string>{"split.last-multiplier"});
  station.options.sender = "N0CALL";
  EXPECT_EQ(CheckSplitTable().rows.back().text,
            "sender N0CALL: line 1: split size 900, size limit 1500, information replies held "
            "in 900.OUT");
  station.options.sender = "F5XYZ@F6HUB.FRA.EURO";
  EXPECT_EQ(CheckSplitTable().rows.back().text,
            "sender F5XYZ@F6HUB.FRA.EURO: no rule: split size 1200, size limit 4500");
}

// A tab where a blank belongs: the rule's pattern swallows the split size and matches nobody,
// or, with no blank in the line, the pattern is empty and matches everyone.
TEST_F(SplitTableSectionTest, ATabNotABlankAfterThePattern) {
  WriteStation();
  WriteFile("TALSPLIT.CFG", Lines({"N0HLD\t800 HOLD", "N1ABC\t900", "LOCAL 700"}));
  const Section section = CheckSplitTable();
  const Finding dead = Find(section, "split.tab-after-pattern");
  EXPECT_EQ(dead.where, "TALSPLIT.CFG line 1");
  EXPECT_EQ(dead.fix, "put a blank between the pattern and the split size");
  const Finding everyone = Find(section, "split.matches-everyone");
  EXPECT_EQ(everyone.where, "TALSPLIT.CFG line 2");
  EXPECT_EQ(everyone.text.substr(0, 51), "the line has a tab, not a blank, after the pattern,");
}

// A multiplier that puts the size limit past the 32-bit range ends a run with error 6: the
// line is named, the check goes on, and the requests section tells the run's error as the
// consequence of the problem.
TEST_F(SplitTableSectionTest, ASizeLimitBeyondTheNumbersARunHolds) {
  WriteStation();
  WriteFile("TALSPLIT.CFG", Lines({"N0HLD 800", ".EURO 300 *1" + std::string(36, '0')}));
  WriteFile("ZORDAX.IN", Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX"}));
  station.options.sender = "N0CALL";
  const Section section = CheckSplitTable();
  const Finding finding = Find(section, "split.number-too-large");
  EXPECT_EQ(finding.where, "TALSPLIT.CFG line 2");
  EXPECT_EQ(finding.text,
            "the multiplier *1" + std::string(36, '0') +
                " times the base size limit 1500 is too large: a run ends with "
                "error 6 (Overflow) at the first request whose search stops at this line");
  EXPECT_EQ(Ids(section, Severity::kNote), std::vector<std::string>{});
  EXPECT_NE(Find(section, "split.sender-error").text.find("error 6"), std::string::npos);
  Reset();
  problems_before = {finding.text};
  const Finding run = Find(CheckRequests(), "requests.run-error");
  EXPECT_EQ(run.severity, Severity::kNote);
  EXPECT_NE(run.text.find("Execution error # 6: "), std::string::npos) << run.text;
}

// A split size written with a thousands separator splits every reply after a line or two.
TEST_F(SplitTableSectionTest, ASplitSizeWithAThousandsSeparator) {
  WriteStation();
  WriteFile("TALSPLIT.CFG", Lines({"N0HLD 1,200 HOLD", ".EURO 1.500 *2", "N0ABC 800.5"}));
  const Section section = CheckSplitTable();
  EXPECT_EQ(Ids(section),
            (std::vector<std::string>{"split.number-separator", "split.number-separator"}));
  EXPECT_EQ(section.findings[0].text,
            "the split size 1,200 holds a thousands separator: a run reads the number as far as "
            "it goes and takes 1, so these senders' replies are split into messages of a line or "
            "two");
  EXPECT_EQ(section.findings[1].fix, "write 1500");
}

// Without the five values of the setup file, a multiplier too large for the least base size
// limit is still named by its line, and the check of the table goes on.
TEST_F(SplitTableSectionTest, AMultiplierTooLargeWhenTheSetupFileIsShort) {
  WriteFile("TALVORIN.CFG", Lines({"N0BBS", "ZORDAX"}));
  WriteFile("TALSPLIT.CFG", Lines({"N0HLD 800 HOLD", ".EURO 300 *1" + std::string(36, '0')}));
  const Section section = CheckSplitTable();
  EXPECT_FALSE(setup_facts.read);
  const Finding finding = Find(section, "split.number-too-large");
  EXPECT_EQ(finding.where, "TALSPLIT.CFG line 2");
  EXPECT_EQ(finding.text.substr(0, 51), "the multiplier is too large for any base size limit");
  WriteFile("TALSPLIT.CFG", Lines({"N0HLD 800 HOLD", ".EURO 300 *1" + std::string(35, '0')}));
  Reset();
  EXPECT_EQ(Ids(CheckSplitTable()), std::vector<std::string>{});
}

}  // namespace
}  // namespace talvorin
