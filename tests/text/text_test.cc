// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "text/text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <initializer_list>

#include "context/execution_error.h"

namespace talvorin {
namespace {

TEST(NumberText, Forms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {2, " 2"},
      {53, " 53"},
      {-3, "-3"},
      {0, " 0"},
      {-0.0, " 0"},
      {0.5, " 0.5"},
      {800.5, " 800.5"},
      {-0.25, "-0.25"},
      {1e10, " 10000000000"},
      {0.1f, " 0.1"},
      {2000, " 2000"},
      // Free memory figures and large whole values.
      {24918978560.0, " 24918978560"},
      {9999, " 9999"},
      {-4096, "-4096"},
      {1e20, " 100000000000000000000"},
      {1500, " 1500"},
      {500.5, " 500.5"},
      {-0.5, "-0.5"},
      {12.5f, " 12.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(NumberText(c.value), c.text);
  }
}

TEST(NumberValue, Forms) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"", 0},
               {"abc", 0},
               {"  12", 12},
               {"\t\n7x", 7},
               {"-5", -5},
               {"+3", 3},
               {"146.52", 146.52},
               {".5", 0.5},
               {"1.2.3", 1.2},
               {"&H99", 153},
               {"&h1f", 0},
               {"&H", 0},
               {"12 34", 12},
               {"- 5", 0},
               {"1e5", 1},
               // Signs, points and where the number stops.
               {"-.5", -0.5},
               {".", 0},
               {"+", 0},
               {"-", 0},
               {"1500 bytes", 1500},
               {"0012", 12},
               {" \t\n 3", 3},
               {"\r3", 0},
               {"3,5", 3},
               {"&H-1", 0},
               {"&HZZ", 0},
               {"5OO", 5},
               {"1.", 1},
               {"2..5", 2},
               {"&hFF", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NumberValue(c.text), static_cast<float>(c.value));
  }
}

// A text, and the value it is held as or the execution error that holding it raises.
struct HeldCase {
  const char* text;
  float value;
  int error;
};

void ExpectHeld(std::initializer_list<HeldCase> cases) {
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      EXPECT_EQ(ToSingle(NumberValue(c.text)), c.value);
      EXPECT_EQ(c.error, 0);
    } catch (const ExecutionError& error) {
      EXPECT_EQ(error.number, c.error);
    }
  }
}

constexpr float kLargest = FLT_MAX;  // 0x1.fffffep127

// Hexadecimal only after an upper-case H; decimal and hexadecimal text rounded once.
TEST(NumberValue, HeldAsThirtyTwoBitValues) {
  ExpectHeld({
      {"&H07", 7, 0},
      {"&h07", 0, 0},
      {"&H96", 150, 0},
      {"&h96", 0, 0},
      {" \t&Hff", 255, 0},  // the digits may be lower case
      {"&HfFx", 255, 0},
      {"&H1000001", 0x1p24f, 0},  // halfway: to the even neighbour
      {"&H1000003", 0x1000004p0f, 0},
      // Just above halfway, far beyond 64 bits: one rounding only.
      {"&H10000010000000000001", 0x1000002p52f, 0},
      {"&HFFFFFF7FFFFFFFFFFFFFFFFFFFFFFFFF", kLargest, 0},
      {"&HFFFFFF80000000000000000000000000", 0, kErrOverflow},
      // Decimal text rounds once to the nearest 32-bit value.
      {"16777215", 16777215, 0},
      {"16777216.999999999", 16777216, 0},
      {"16777217", 16777216, 0},  // halfway: to the even neighbour
      {"16777217.000000001", 16777218, 0},
      {"16777218.999999999", 16777218, 0},
      {"16777219", 16777220, 0},
      {"16777219.000000001", 16777220, 0},
      {"-16777217.000000001", -16777218, 0},
      {"33554434", 33554432, 0},
      {"33554434.000000001", 33554436, 0},
      // 1 + 2^-24 is halfway between 1 and the next 32-bit value.
      {"1.000000059604644775390625", 1, 0},
      {"1.0000000596046447753906251", 0x1.000002p0f, 0},
      {"0.1", 0.1f, 0},
      {"0.00000000000000000000000000000000000000000000000001", 0, 0},
      {"340282346638528859811704183484516925440", kLargest, 0},
      // 2^128 - 2^103 is halfway between the largest 32-bit value and 2^128.
      {"340282356779733661637539395458142568447", kLargest, 0},
      {"340282356779733661637539395458142568447.999", kLargest, 0},
      {"-340282356779733661637539395458142568447", -kLargest, 0},
      {"340282356779733661637539395458142568448", 0, kErrOverflow},
      {"-340282356779733661637539395458142568448", 0, kErrOverflow},
      {"999999999999999999999999999999999999999999999999999999999999", 0, kErrOverflow},
  });
}

TEST(ToSingle, ArithmeticResultsRoundAndOverflowAsThirtyTwoBitValues) {
  struct Case {
    double value;
    float single;
    int error;
  } cases[] = {
      {1500, 1500, 0},
      {16777217, 16777216, 0},
      {0x1.fffffep127, kLargest, 0},
      {0x1.fffffe8p127, kLargest, 0},  // the largest value + 2^102 still rounds to it
      {-0x1.fffffefffffffp127, -kLargest, 0},
      {0x1.ffffffp127, 0, kErrOverflow},  // halfway to 2^128
      {-0x1.ffffffp127, 0, kErrOverflow},
      {1e300, 0, kErrOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    try {
      EXPECT_EQ(ToSingle(c.value), c.single);
      EXPECT_EQ(c.error, 0);
    } catch (const ExecutionError& error) {
      EXPECT_EQ(error.number, c.error);
    }
  }
}

TEST(IsGreater, ComparesUnsignedBytesWithPrefixFirst) {
  EXPECT_TRUE(IsGreater(" ", ""));
  EXPECT_FALSE(IsGreater("", " "));
  EXPECT_TRUE(IsGreater("\x80", "z"));
  EXPECT_TRUE(IsGreater("ab", "a"));
  EXPECT_FALSE(IsKnownName("  "));
  EXPECT_FALSE(IsKnownName(" "));
  EXPECT_TRUE(IsKnownName("   "));
  EXPECT_TRUE(IsKnownName("A"));
  EXPECT_FALSE(
      IsKnownName("\x1f"
                  "Bob"));
}

TEST(CaseAndTrim, TouchOnlyLettersAndBlanks) {
  EXPECT_EQ(UpperCase("abz\xe4{"), "ABZ\xe4{");
  EXPECT_EQ(LowerCase("ABZ\xc4["), "abz\xc4[");
  EXPECT_EQ(Trim("  a b\t "), "a b\t");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(TrimLeft("  a  "), "a  ");
  EXPECT_EQ(TrimRight("  a  "), "  a");
  EXPECT_EQ(TrimLeft("\ta"), "\ta");
  EXPECT_EQ(TrimRight("a\r"), "a\r");
  EXPECT_EQ(TrimLeft(""), "");
  EXPECT_EQ(Trim(std::string("\0 a \0", 5)), std::string("\0 a \0", 5));
}

TEST(DateAndTimeText, FixedWidths) {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 2;
  time.tm_hour = 3;
  time.tm_min = 4;
  time.tm_sec = 5;
  EXPECT_EQ(DateText(time), "01-02-2026");
  EXPECT_EQ(TimeText(time), "03:04:05");
}

}  // namespace
}  // namespace talvorin
