// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "text/text.h"

#include <gtest/gtest.h>

#include "context/execution_error.h"

namespace talvorin {
namespace {

TEST(NumberText, Forms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{2, " 2"},       {53, " 53"},     {-3, "-3"},           {0, " 0"},
               {-0.0, " 0"},    {0.5, " 0.5"},   {800.5, " 800.5"},    {-0.25, "-0.25"},
               {1e10, " 10000000000"}, {0.1f, " 0.1"}, {2000, " 2000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(NumberText(c.value), c.text);
  }
}

TEST(NumberValue, Forms) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"", 0},          {"abc", 0},        {"  12", 12},      {"\t\n7x", 7},
               {"-5", -5},       {"+3", 3},         {"146.52", 146.52}, {".5", 0.5},
               {"1.2.3", 1.2},   {"&H99", 153},     {"&h1f", 31},      {"&H", 0},
               {"12 34", 12},    {"- 5", 0},        {"1e5", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(NumberValue(c.text), c.value);
  }
}

TEST(ToSingle, RaisesOverflowBeyondThirtyTwoBits) {
  EXPECT_FLOAT_EQ(ToSingle(1500), 1500.0f);
  try {
    ToSingle(NumberValue(std::string(60, '9')));
    FAIL() << "no overflow";
  } catch (const ExecutionError& error) {
    EXPECT_EQ(error.number, kErrOverflow);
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
  EXPECT_FALSE(IsKnownName("\x1f" "Bob"));
}

TEST(CaseAndTrim, TouchOnlyLettersAndBlanks) {
  EXPECT_EQ(UpperCase("abz\xe4{"), "ABZ\xe4{");
  EXPECT_EQ(LowerCase("ABZ\xc4["), "abz\xc4[");
  EXPECT_EQ(Trim("  a b\t "), "a b\t");
  EXPECT_EQ(Trim("   "), "");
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

TEST(NumberText, FreeMemoryFiguresAndLargeWholeValues) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{24918978560.0, " 24918978560"}, {9999, " 9999"},  {-4096, "-4096"},
               {1e20, " 100000000000000000000"}, {1500, " 1500"}, {500.5, " 500.5"},
               {-0.5, "-0.5"},                   {12.5f, " 12.5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NumberText(c.value), c.text);
  }
}

TEST(NumberValue, SignsPointsAndStops) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"-.5", -0.5},   {".", 0},         {"+", 0},          {"-", 0},
               {"1500 bytes", 1500}, {"0012", 12}, {" \t\n 3", 3},  {"\r3", 0},
               {"3,5", 3},      {"&H-1", 0},      {"&HZZ", 0},       {"5OO", 5},
               {"1.", 1},       {"2..5", 2},      {"&hFF", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(NumberValue(c.text), c.value);
  }
}

TEST(TrimLeftAndRight, BlanksOnly) {
  EXPECT_EQ(TrimLeft("  a  "), "a  ");
  EXPECT_EQ(TrimRight("  a  "), "  a");
  EXPECT_EQ(TrimLeft("\ta"), "\ta");
  EXPECT_EQ(TrimRight("a\r"), "a\r");
  EXPECT_EQ(TrimLeft(""), "");
  EXPECT_EQ(Trim(std::string("\0 a \0", 5)), std::string("\0 a \0", 5));
}

}  // namespace
}  // namespace talvorin
