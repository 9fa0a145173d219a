// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/split_policy.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "context/execution_error.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

// Checks how a line of the split table becomes a rule, how its pattern is held against a sender's
// address, and how the table then yields a split size, a size limit and a hold flag. The first two
// tests call ParseSplitRule and PatternMatches directly. The others write TALSPLIT.CFG and call
// ChooseSplitPolicy, which takes its defaults from run.setup and the sender from request.message.
// The table and those fields must therefore be set before each choice.
TEST(ParseSplitRule, Lines) {
  struct Case {
    const char* line;
    bool comment;
    const char* pattern;
    // Read from just after the first blank up to the first character that is no part of a number:
    // "450xyz" gives 450, and "X. *3 400" gives 0 because a star stands there.
    double split_size;
    // Set by the letters HOLD in either case anywhere in the line, so "HOLDEN. 500" and a remark
    // after a semicolon set it too.
    bool hold;
    bool has_star;
    // The number after the first star; 0 when none can be read there, as in "*x", while has_star
    // stays true.
    double multiplier;
  } cases[] = {
      {"LOCAL 900", false, "LOCAL", 900, false, false, 0},
      {"HOMEBBS. 800 HOLD", false, "HOMEBBS.", 800, true, false, 0},
      {"#AREA.ST.USA.NA 700", false, "#AREA.ST.USA.NA", 700, false, false, 0},
      {".USA.NA 600 *2", false, ".USA.NA", 600, false, true, 2},
      {"homebbs. 800 ; hold back", false, "HOMEBBS.", 800, true, false, 0},
      {"HOLDEN. 500", false, "HOLDEN.", 500, true, false, 0},
      {"X.   450xyz *1.5 more *9", false, "X.", 450, false, true, 1.5},
      {"X. *3 400", false, "X.", 0, false, true, 3},
      {"X. 400 *", false, "X.", 400, false, true, 0},
      {"X. 400 *x", false, "X.", 400, false, true, 0},
      {"X. 400 *-2", false, "X.", 400, false, true, -2},
      {"X.\t400", false, "", 0, false, false, 0},  // no blank: the whole line is the pattern's
      {" 700 ANY", false, "", 700, false, false, 0},
      {"ANYONE", false, "", 0, false, false, 0},
      {"900", false, "", 900, false, false, 0},
      {"; X. 300 HOLD *4", true, "", 0, true, true, 4},
      {"   ;X. 300", true, "", 0, false, false, 0},
      {"", false, "", 0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SplitRule rule = ParseSplitRule(c.line);
    EXPECT_EQ(rule.comment, c.comment);
    // A comment line promises no pattern or size, but its hold, star and multiplier are still
    // checked, since a comment that ends the table can supply the multiplier.
    if (!c.comment) {
      EXPECT_EQ(rule.pattern, c.pattern);
      EXPECT_DOUBLE_EQ(rule.split_size, c.split_size);
    }
    EXPECT_EQ(rule.hold, c.hold);
    EXPECT_EQ(rule.has_star, c.has_star);
    EXPECT_DOUBLE_EQ(rule.multiplier, c.multiplier);
  }
}

// An ordinary pattern must equal the end of the address, case included. LOCAL also takes addresses
// without a dot, and a pattern ending in a dot takes the station named right after the "@".
TEST(PatternMatches, Addresses) {
  struct Case {
    const char* pattern;
    const char* address;
    bool matches;
  } cases[] = {
      {"LOCAL", "N0CALL", true},
      {"LOCAL", "N0CALL@N0BBS", true},
      {"LOCAL", "N0CALL@HOMEBBS.#AREA.ST.USA.NA", false},
      {"LOCAL", "N0CALL@LOCAL.BBS", false},  // contains LOCAL but does not end with it
      {"LOCAL", "N0CALL@X.LOCAL", true},     // an ordinary pattern at the end
      {"HOMEBBS.", "N0CALL@HOMEBBS.#AREA.ST.USA.NA", true},
      {"HOMEBBS", "N0CALL@HOMEBBS.#AREA.ST.USA.NA", false},
      {"HOMEBBS.", "N0CALL@OTHER.#AREA.ST.USA.NA", false},
      {"#AREA.ST.USA.NA", "N0CALL@HOMEBBS.#AREA.ST.USA.NA", true},
      {"#AREA.ST.USA.NA", "N0CALL@HOMEBBS.#AREA.ST.USA.NA.X", false},
      {".USA.NA", "N0CALL@HOMEBBS.#AREA.ST.USA.NA", true},
      {"NA", "N0CALL@HOMEBBS.#AREA.ST.USA.NA", true},  // cuts into a word
      {"NA", "N0CALL@NA.BBS", false},
      {".USA.NA", "n0call@homebbs.#area.st.usa.na", false},
      {"", "N0CALL@ANY.WHERE", true},
      {"", "", true},
      {"N0CALL", "N0CALL", true},
      {"LONGER.THAN", "N0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.address);
    EXPECT_EQ(PatternMatches(c.pattern, c.address), c.matches);
  }
}

class ChooseSplitPolicyTest : public ServerTest {
 protected:
  // With these values an unmatched sender gets size 1000 and limit 1500, and a multiplier of 2
  // shows as 3000.
  ChooseSplitPolicyTest() {
    run.setup.base_size_limit = 1500;
    run.setup.default_split_size = 1000;
  }

  // Leaves the result in request.policy, so the next choice starts with the previous sender's
  // values still standing there.
  SplitPolicy PolicyFor(const std::string& address) {
    request.message.sender_address = address;
    request.policy = ChooseSplitPolicy(run, request.message);
    return request.policy;
  }

  struct Expect {
    const char* address;
    float split_size;
    float size_limit;
    bool hold;
  };

  // Chooses the policy of each address in turn, with the same context, and checks it.
  void CheckInTurn(const std::string& table, const std::vector<Expect>& expects) {
    // Replaces the table of an earlier call in the same test; the next choice must already follow
    // the new one.
    WriteFile("TALSPLIT.CFG", table);
    for (const Expect& e : expects) {
      SCOPED_TRACE(e.address);
      SplitPolicy policy = PolicyFor(e.address);
      EXPECT_FLOAT_EQ(policy.split_size, e.split_size);
      EXPECT_FLOAT_EQ(policy.size_limit, e.size_limit);
      EXPECT_EQ(policy.hold, e.hold);
    }
  }
};

TEST_F(ChooseSplitPolicyTest, ExampleTable) {
  // Senders alternate between matched and unmatched lines, so nothing may carry over.
  CheckInTurn("LOCAL 900\r\nHOMEBBS. 800 HOLD\r\n#AREA.ST.USA.NA 700\r\n.USA.NA 600 *2\r\n",
              {
                  {"N0CALL@HOMEBBS.#AREA.ST.USA.NA", 800, 1500, true},
                  {"N0CALL@OTHER.EU", 1000, 3000, false},  // unmatched: the last line's multiplier
                  {"N0CALL", 900, 1500, false},
                  {"N0CALL@N0BBS", 900, 1500, false},
                  {"N0CALL@OTHER.#AREA.ST.USA.NA", 700, 1500, false},
                  {"N0CALL@OTHER.#X.ST.USA.NA", 600, 3000, false},
                  {"n0call@homebbs.#area.st.usa.na", 1000, 3000, false},
              });
}

// Nothing may come from the second LOCAL line: its HOLD would set the flag and its *3 would raise
// the limit to 4500.
TEST_F(ChooseSplitPolicyTest, FirstMatchingLineWins) {
  CheckInTurn("; comment 300 HOLD\r\nLOCAL 900\r\nLOCAL 100 HOLD *3\r\n",
              {{"N0CALL", 900, 1500, false}});
}

TEST_F(ChooseSplitPolicyTest, ByteOrderMarkBeforeTheFirstRuleIsPassedOver) {
  CheckInTurn("\xEF\xBB\xBFHOMEBBS. 800 HOLD\r\nLOCAL 900\r\n",
              {{"N0CALL@HOMEBBS.#A.NA", 800, 1500, true}, {"N0CALL", 900, 1500, false}});
  CheckInTurn("\xEF\xBB\xBF; comment 300 HOLD\r\nLOCAL 900\r\n", {{"N0CALL", 900, 1500, false}});
}

// A line with an empty pattern ends the search for everyone. " 700 remark" has one because it
// starts with a blank, "ANYONE" because it has no blank at all; the latter has no number either,
// so the default 1000 applies.
TEST_F(ChooseSplitPolicyTest, LinesThatMatchEverySender) {
  CheckInTurn("X. 500\r\n 700 remark\r\nX. 400\r\n", {{"N0CALL@Y.BBS", 700, 1500, false}});
  CheckInTurn("X. 500\r\nANYONE\r\nX. 400\r\n", {{"N0CALL@Y.BBS", 1000, 1500, false}});
}

TEST_F(ChooseSplitPolicyTest, MultiplierOfTheLineWhereTheSearchStopped) {
  // A trailing comment with a multiplier counts when nothing matched.
  CheckInTurn("X. 500 *4\r\n; default *3\r\n",
              {{"N0CALL@Y.BBS", 1000, 4500, false}, {"N0CALL@X.BBS", 500, 6000, false}});
  // Only the stopping line counts: a multiplier on an earlier line does not.
  CheckInTurn("Y. 500\r\nX. 300 *4\r\nZ. 200\r\n", {{"N0CALL@Q.BBS", 1000, 1500, false}});
}

// A split size of 0 means the default, and a multiplier of 0 leaves the base limit as it is. The
// limit never falls below the split size: 1500 * 0.2 = 300 is raised to 500, as is -3000, while
// 1500 * 0.5 = 750 stands.
TEST_F(ChooseSplitPolicyTest, DefaultsAndBounds) {
  CheckInTurn("X. 0\r\n", {{"N0CALL@X.BBS", 1000, 1500, false}});
  CheckInTurn("X. 500 *x\r\n", {{"N0CALL@X.BBS", 500, 1500, false}});
  CheckInTurn("X. 500 *-2\r\n", {{"N0CALL@X.BBS", 500, 500, false}});
  CheckInTurn("X. 500 *0.2\r\n", {{"N0CALL@X.BBS", 500, 500, false}});
  CheckInTurn("X. 500 *0.5\r\n", {{"N0CALL@X.BBS", 500, 750, false}});
  CheckInTurn("", {{"N0CALL@X.BBS", 1000, 1500, false}});
}

// Sizes are rounded from the decimal text straight to 32 bits. 16777217 lies halfway between two
// such values and goes to the even one, 16777216; the tiny fraction in the next row tips it to
// 16777218. Going through a double would lose that fraction, and would also turn the row that
// expects FLT_MAX into an overflow. Hexadecimal needs a capital H: &H96 is 150, &h96 is no number.
TEST_F(ChooseSplitPolicyTest, NumbersAtTheirEdges) {
  struct Case {
    const char* line;
    // Set per row, because the last two rows need 600 to bring the product just below and just
    // above the overflow bound.
    float base_size_limit;
    float split_size;
    float size_limit;
    // The expected error number, or 0 for none; when it is not 0, the size and limit of the row
    // are not looked at.
    int error;
  } cases[] = {
      {"LOCAL &H96", 1500, 150, 1500, 0},
      {"LOCAL &h96", 1500, 1000, 1500, 0},  // no number: the default split size
      {"LOCAL 900 *&H3", 1500, 900, 4500, 0},
      {"LOCAL 900 *&h3", 1500, 900, 1500, 0},
      {"LOCAL 16777217", 1500, 16777216, 1500, 0},
      {"LOCAL 16777217.000000001", 1500, 16777218, 1500, 0},
      {"LOCAL 340282356779733661637539395458142568447", 1500, FLT_MAX, 1500, 0},
      {"LOCAL 340282356779733661637539395458142568448", 1500, 0, 0, kErrOverflow},
      {"LOCAL 900 *340282356779733661637539395458142568448", 1500, 0, 0, kErrOverflow},
      // 600 times this multiplier lies between the largest 32-bit value and halfway to 2^128;
      // 600 times the next 32-bit value lies beyond.
      {"LOCAL 900 *567137252320364351112607398495256576", 600, 900, FLT_MAX, 0},
      {"LOCAL 900 *567137291934445608244776195267231744", 600, 0, 0, kErrOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile("TALSPLIT.CFG", std::string(c.line) + "\r\n");
    run.setup.base_size_limit = c.base_size_limit;
    request.message.sender_address = "N0CALL";
    try {
      request.policy = ChooseSplitPolicy(run, request.message);
      // Fails a row that expected an error but got a policy; without it such a row would only be
      // compared with its placeholder zeros.
      EXPECT_EQ(c.error, 0);
      // Exact comparison on purpose: EXPECT_FLOAT_EQ allows 4 units in the last place and would
      // accept 16777216 for 16777218.
      EXPECT_EQ(request.policy.split_size, c.split_size);
      EXPECT_EQ(request.policy.size_limit, c.size_limit);
    } catch (const ExecutionError& error) {
      EXPECT_EQ(error.number, c.error);
    }
  }
}

TEST_F(ChooseSplitPolicyTest, WithoutTableEverySenderGetsTheDefaults) {
  // Values unlike the defaults in all three fields, so that one left over from an earlier request
  // would show.
  request.policy = {300, 9000, true};
  SplitPolicy policy = PolicyFor("N0CALL@X.BBS");
  EXPECT_FLOAT_EQ(policy.split_size, 1000);
  EXPECT_FLOAT_EQ(policy.size_limit, 1500);
  EXPECT_FALSE(policy.hold);
}

// The name on disk is in lower case, while the other tests write it in capitals; a size of 900
// instead of 1000 proves that the table was read.
TEST_F(ChooseSplitPolicyTest, TableFoundWhateverTheCaseOfItsName) {
  WriteFile("talsplit.cfg", "LOCAL 900 HOLD\r\n");
  SplitPolicy policy = PolicyFor("N0CALL");
  EXPECT_FLOAT_EQ(policy.split_size, 900);
  EXPECT_TRUE(policy.hold);
}

}  // namespace
}  // namespace talvorin
