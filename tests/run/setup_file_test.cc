// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/setup_file.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <string>

#include "context/execution_error.h"
#include "files/file_names.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

// Checks how ReadSetupFile turns the bytes of a setup file into the five values of run.setup. The
// tests hand exact bytes to Read, which writes the file, runs the reader and turns a raised
// execution error into its number. They then compare the values left in run.setup and, in some
// cases, the console transcript. A test may call Read several times on the same run, so values
// from an earlier call are still there when a later one starts.
class ReadSetupFileTest : public ServerTest {
 protected:
  // Reads `bytes` as the setup file; the execution error number it raised, or 0.
  int Read(const std::string& bytes, const char* name = kSetupFile) {
    WriteFile(name, bytes);
    try {
      // A false return fails the test here but still gives 0, so 0 alone does not prove that the
      // file was read. The missing-file test calls ReadSetupFile directly for that reason.
      EXPECT_TRUE(ReadSetupFile(run));
    } catch (const ExecutionError& error) {
      return error.number;
    }
    return 0;
  }
};

TEST_F(ReadSetupFileTest, FiveValues) {
  ASSERT_EQ(Read("N0BBS\r\nZORDAX@N0BBS\r\nDB\\\r\n2000\r\n800\r\n"), 0);
  EXPECT_EQ(run.setup.bbs_call, "N0BBS");
  EXPECT_EQ(run.setup.server_address, "ZORDAX@N0BBS");
  EXPECT_EQ(run.setup.directory_prefix, "DB\\");
  EXPECT_EQ(run.setup.base_size_limit, 2000.0f);
  EXPECT_EQ(run.setup.default_split_size, 800.0f);
  // A successful read leaves the console untouched.
  EXPECT_EQ(fake.screen, "");
}

TEST_F(ReadSetupFileTest, ByteOrderMarkIsNoPartOfTheCallSign) {
  ASSERT_EQ(Read("\xEF\xBB\xBFN0BBS\r\nZORDAX@N0BBS\r\nDB\\\r\n2000\r\n800\r\n"), 0);
  EXPECT_EQ(run.setup.bbs_call, "N0BBS");
  EXPECT_EQ(run.setup.server_address, "ZORDAX@N0BBS");
  // Further on, the same bytes are the line's own.
  ASSERT_EQ(Read("N0BBS\r\n\xEF\xBB\xBFZORDAX\r\nDB\\\r\n2000\r\n800\r\n"), 0);
  EXPECT_EQ(run.setup.server_address, "\xEF\xBB\xBFZORDAX");
}

TEST_F(ReadSetupFileTest, TextValuesUpperCasedAndTrimmedOfBlanksOnly) {
  // Trimming stops at the tab: in the second line the blank after it goes, while the tab and the
  // blanks around the @ stay.
  ASSERT_EQ(Read("  n0bbs  \r\n zordax @ n0bbs\t \r\n  db\\sub\\ \r\n2000\r\n0\r\n"), 0);
  EXPECT_EQ(run.setup.bbs_call, "N0BBS");
  EXPECT_EQ(run.setup.server_address, "ZORDAX @ N0BBS\t");
  EXPECT_EQ(run.setup.directory_prefix, "DB\\SUB\\");
  EXPECT_EQ(run.setup.default_split_size, 0.0f);
}

TEST_F(ReadSetupFileTest, EmptyLinesSkippedLinesOfBlanksAreValues) {
  // The five values here are N0BBS, ZORDAX, three blanks, 2000 and " 7". The line of blanks counts
  // as the third value and is then trimmed to an empty prefix, while the empty lines around it
  // count for nothing.
  ASSERT_EQ(Read("\r\n\r\nN0BBS\r\n\r\nZORDAX\r\n\r\n\r\n   \r\n\r\n2000\r\n\r\n\r\n 7\r\n"), 0);
  EXPECT_EQ(run.setup.bbs_call, "N0BBS");
  EXPECT_EQ(run.setup.server_address, "ZORDAX");
  EXPECT_EQ(run.setup.directory_prefix, "");
  EXPECT_EQ(run.setup.base_size_limit, 2000.0f);
  EXPECT_EQ(run.setup.default_split_size, 7.0f);

  // Five lines of one blank are five values: the texts become empty, and the blank numbers read as
  // 0, which gives the limit 1500 and the split size 0.
  ASSERT_EQ(Read(" \r\n \r\n \r\n \r\n \r\n"), 0);
  EXPECT_EQ(run.setup.bbs_call, "");
  EXPECT_EQ(run.setup.server_address, "");
  EXPECT_EQ(run.setup.directory_prefix, "");
  EXPECT_EQ(run.setup.base_size_limit, 1500.0f);
  EXPECT_EQ(run.setup.default_split_size, 0.0f);
}

// A limit of 0 becomes 1500 and any other limit below 500, negative ones included, is raised to
// 500; the split size is kept as read. Only the leading number of a line counts and an exponent is
// not part of it: "1e3" is 1, so as a limit it ends up as 500, and "5OO" with letters is 5.
TEST_F(ReadSetupFileTest, BaseSizeLimitAndDefaultSplitSize) {
  struct Case {
    const char* limit_line;
    float limit;
    const char* split_line;
    float split;
  } cases[] = {
      {"0", 1500, "0", 0},
      {"100", 500, "100", 100},
      {"499", 500, "499", 499},
      {"500", 500, "-5", -5},
      {"2000", 2000, "2000", 2000},
      {"-5", 500, "12.5", 12.5f},
      {"499.9", 500, "800 bytes", 800},
      {"500.5", 500.5f, "abc", 0},
      {"  750 bytes", 750, "  16 ", 16},
      {"abc", 1500, "", 0},  // the split line "" is empty: the next line is the value
      {" ", 1500, " ", 0},
      {"0.0", 1500, "1e3", 1},
      {"1E3", 500, "-0", 0},
      {"5OO", 500, "+9", 9},
      {"99999", 99999, "0.25", 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit_line) + " / " + c.split_line);
    // The blank third line is a value, so the limit and split lines really are the fourth and
    // fifth.
    std::string bytes =
        "N0BBS\r\nZORDAX\r\n \r\n" + std::string(c.limit_line) + "\r\n" + c.split_line + "\r\n";
    // An empty split line is skipped, so without this extra line the file would have four values
    // and the read would run past its end.
    if (*c.split_line == '\0') bytes += "0\r\n";
    ASSERT_EQ(Read(bytes), 0);
    EXPECT_EQ(run.setup.base_size_limit, c.limit);
    EXPECT_EQ(run.setup.default_split_size, c.split);
  }
}

TEST_F(ReadSetupFileTest, TooLargeANumberIsOverflow) {
  // Sixty nines are about 1e60, far beyond the largest float of about 3.4e38. The limit and the
  // split size are tried in turn.
  EXPECT_EQ(Read("N0BBS\r\nZORDAX\r\n \r\n" + std::string(60, '9') + "\r\n0\r\n"), kErrOverflow);
  EXPECT_EQ(Read("N0BBS\r\nZORDAX\r\n \r\n0\r\n" + std::string(60, '9') + "\r\n"), kErrOverflow);
}

// 16777217 lies halfway between two floats and goes to the even one, 16777216. The tiny fraction
// in the next row tips it to 16777218, but going through a double first would lose that fraction
// and give 16777216. The last row is the midpoint between FLT_MAX and 2^128, the first magnitude
// that rounds to infinity; the two rows before it stay just below.
TEST_F(ReadSetupFileTest, NumbersRoundOnceAndOverflowOnlyWhenInfinite) {
  struct Case {
    const char* line;
    float value;
    int error;
  } cases[] = {
      {"16777217", 16777216, 0},
      {"16777217.000000001", 16777218, 0},
      {"&H7D0", 2000, 0},
      {"&h7d0", 2000, 0},  // the line is upper-cased before its number is read
      {"340282356779733661637539395458142568447", FLT_MAX, 0},
      {"-340282356779733661637539395458142568447.5", -FLT_MAX, 0},
      {"340282356779733661637539395458142568448", 0, kErrOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Read("N0BBS\r\nZORDAX\r\n \r\n2000\r\n" + std::string(c.line) + "\r\n"), c.error);
    // After an overflow the value column means nothing, so it is compared only for the rows that
    // succeed.
    if (c.error == 0) {
      EXPECT_EQ(run.setup.default_split_size, c.value);
    }
  }
}

TEST_F(ReadSetupFileTest, TheSixthLineIsNeverRead) {
  // Three megabytes of 0xff, a Ctrl-Z and a NUL follow the fifth value and must change nothing.
  // The explicit length 11 keeps the NUL and the text behind it in the string.
  ASSERT_EQ(Read("A\r\nB\r\nC\\\r\n600\r\n5\r\n" + std::string(3 << 20, '\xff') +
                 std::string("\r\n\x1a\0garbage", 11)),
            0);
  EXPECT_EQ(run.setup.bbs_call, "A");
  EXPECT_EQ(run.setup.default_split_size, 5.0f);
  ASSERT_EQ(Read("A\r\nB\r\nC\\\r\n600\r\n5"), 0);  // the fifth line without a line end
  EXPECT_EQ(run.setup.default_split_size, 5.0f);
}

TEST_F(ReadSetupFileTest, FewerThanFiveNonEmptyLinesIsInputPastEnd) {
  // A Ctrl-Z byte ends the input, so the fifth file yields four values and the last one none. The
  // literal is split after \x1a because the digits of 1000 would otherwise be taken into the hex
  // escape.
  const char* files[] = {
      "",
      "\r\n\r\n\r\n\r\n\r\n\r\n",
      "N0BBS\r\nZORDAX\r\n \r\n2000\r\n",
      "N0BBS\r\nZORDAX\r\n\r\n2000\r\n1000\r\n",  // the empty third line is no value
      "N0BBS\r\nZORDAX\r\n \r\n2000\r\n\x1a"
      "1000\r\n",
      "\x1aN0BBS\r\nZORDAX\r\n \r\n2000\r\n1000\r\n",
  };
  for (const char* bytes : files) {
    SCOPED_TRACE(bytes);
    // Set to another file's name so that the check below would notice the setup file being put in
    // its place.
    run.last_file_opened = "ZORDAX.IN";
    EXPECT_EQ(Read(bytes), kErrInputPastEnd);
    EXPECT_EQ(run.last_file_opened, "ZORDAX.IN");  // the setup file is not recorded
  }
}

TEST_F(ReadSetupFileTest, LineFeedsAndBinaryBytes) {
  // Lone line feeds and CR LF pairs both end a line, even mixed in one file. The length 7 carries
  // the NUL inside the call sign, which must come through like the escape byte in the address.
  ASSERT_EQ(Read(std::string("n0\0bbs\n", 7) + "\x1b[2J\nlogs\\\r\n2000\n1000\n" + '\0'), 0);
  EXPECT_EQ(run.setup.bbs_call, std::string("N0\0BBS", 6));
  EXPECT_EQ(run.setup.server_address, "\x1b[2J");
  EXPECT_EQ(run.setup.directory_prefix, "LOGS\\");
  EXPECT_EQ(run.setup.base_size_limit, 2000.0f);
}

TEST_F(ReadSetupFileTest, ValueLinesOfMegabytes) {
  // The call sign has 2097152 characters, and a megabyte of blanks stands as the limit, which
  // reads as 0 and so gives 1500.
  const std::string call(2 << 20, 'c');
  ASSERT_EQ(Read(call + "\r\nZORDAX\r\n \r\n" + std::string(1 << 20, ' ') + "\r\n1\r\n"), 0);
  EXPECT_EQ(run.setup.bbs_call, std::string(2 << 20, 'C'));
  EXPECT_EQ(run.setup.base_size_limit, 1500.0f);
}

TEST_F(ReadSetupFileTest, FoundUnderALowerCaseName) {
  ASSERT_EQ(Read("n0bbs\nzordax\n \n2000\n1000\n", "talvorin.cfg"), 0);
  EXPECT_EQ(run.setup.bbs_call, "N0BBS");
  EXPECT_EQ(ReadFile("talvorin.cfg"), "n0bbs\nzordax\n \n2000\n1000\n");  // never written
}

TEST_F(ReadSetupFileTest, MissingSetupFile) {
  // Nothing has written a setup file in this test. Its absence is reported by a false return and a
  // message, not by an execution error.
  EXPECT_FALSE(ReadSetupFile(run));
  EXPECT_EQ(
      fake.screen,
      "[bell]*** Talvorin ERROR *** Can't find setup file, have you edited Talvorin.cfg ? \n");
  // Looking for the file must not create it.
  EXPECT_FALSE(FileExists("TALVORIN.CFG"));

  files.MakeDirectory("TALVORIN.CFG");  // a directory is no setup file
  // The transcript only grows, so it is emptied to see the second message alone.
  fake.screen.clear();
  EXPECT_FALSE(ReadSetupFile(run));
  EXPECT_EQ(fake.screen.substr(0, 6), "[bell]");
}

}  // namespace
}  // namespace talvorin
