// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/server_test.h"
#include "version.h"

namespace talvorin {
namespace {

class RotateTrailerTest : public ServerTest {
 protected:
  // One rotation from the banner: the trailer line it put in front, or "(banner)" when the
  // signature stayed the banner alone.
  std::string Rotate() {
    ResetSignature(request);
    AddRotatingTrailer(run, request);
    const std::string tail = std::string("\r\n") + kBanner;
    if (request.signature == kBanner) return "(banner)";
    // The length is tested first because the subtraction below would wrap around for a shorter
    // signature. An empty trailer line still puts a line end before the banner and gives "", which
    // keeps it apart from "(banner)".
    if (request.signature.size() < tail.size() ||
        request.signature.substr(request.signature.size() - tail.size()) != tail) {
      return "(bad signature) " + request.signature;
    }
    return request.signature.substr(0, request.signature.size() - tail.size());
  }
};

TEST_F(RotateTrailerTest, Rotations) {
  struct Step {
    const char* trailer;
    const char* file_after;
  };
  struct Case {
    const char* name;
    std::string file;
    std::vector<Step> steps;
  } cases[] = {
      {"three trailer lines",
       " 2\r\nA\r\nB\r\nC\r\n",
       {{"A", " 3\r\nA\r\nB\r\nC\r\n"},
        {"B", " 4\r\nA\r\nB\r\nC\r\n"},
        {"C", " 2\r\nA\r\nB\r\nC\r\n"},
        {"A", " 3\r\nA\r\nB\r\nC\r\n"}}},
      {"a counter without room for two digits never changes",
       "2\r\nA\r\nB\r\n",
       {{"A", "2\r\nA\r\nB\r\n"}, {"A", "2\r\nA\r\nB\r\n"}}},
      {"the width of line 1 is kept", "  2  \r\nA\r\nB\r\n", {{"A", " 3   \r\nA\r\nB\r\n"}}},
      {"zero behaves as 2", " 0\r\nA\r\nB\r\n", {{"A", " 3\r\nA\r\nB\r\n"}}},
      {"negative behaves as 2", "-7\r\nA\r\nB\r\n", {{"A", " 3\r\nA\r\nB\r\n"}}},
      {"no number behaves as 2", "xx\r\nA\r\nB\r\n", {{"A", " 3\r\nA\r\nB\r\n"}}},
      {"beyond the last line: the last non-empty line, back to 2",
       " 9\r\nA\r\nB\r\n\r\n",
       {{"B", " 2\r\nA\r\nB\r\n\r\n"}, {"A", " 3\r\nA\r\nB\r\n\r\n"}}},
      {"an empty chosen line gives the nearest non-empty one before it",
       " 3\r\nA\r\n\r\nC\r\n",
       {{"A", " 4\r\nA\r\n\r\nC\r\n"}, {"C", " 2\r\nA\r\n\r\nC\r\n"}}},
      {"empty lines at the end count as lines",
       " 3\r\nA\r\n\r\n\r\n",
       {{"A", " 4\r\nA\r\n\r\n\r\n"}, {"A", " 2\r\nA\r\n\r\n\r\n"}}},
      {"all lines empty", " 2\r\n\r\n\r\n", {{"", " 3\r\n\r\n\r\n"}}},
      {"LF line ends", " 2\nA\nB\n", {{"A", " 3\nA\nB\n"}, {"B", " 2\nA\nB\n"}}},
      {"the end-of-file mark ends the file",
       " 2\r\nA\r\n\x1A"
       "B\r\n",
       {{"A",
         " 2\r\nA\r\n\x1A"
         "B\r\n"}}},
      {"last line without line end",
       " 2\r\nA\r\nB",
       {{"A", " 3\r\nA\r\nB"}, {"B", " 2\r\nA\r\nB"}}},
      {"only the counter line", " 2\r\n", {{"(banner)", " 2\r\n"}}},
      {"empty file", "", {{"(banner)", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written once for each case, so every step starts from the counter the step
    // before it left.
    WriteFile("ROTATE.TRL", c.file);
    for (const Step& step : c.steps) {
      EXPECT_EQ(Rotate(), step.trailer);
      EXPECT_EQ(ReadFile("ROTATE.TRL"), step.file_after);
    }
  }
}

// The two long numbers differ by one and lie at the edge of single precision. The lower rounds
// down to the largest value, is beyond the last line and so gives C and goes back to 2; the higher
// is the half-way point and overflows, which leaves the banner alone. The 39 characters of the
// lower one are kept as " 2" and 37 blanks.
TEST_F(RotateTrailerTest, CounterNumbersAtTheirEdges) {
  const std::string largest = "340282356779733661637539395458142568447";  // rounds to the largest
  const std::string too_large = "340282356779733661637539395458142568448";
  struct Case {
    std::string counter;
    const char* trailer;
    std::string counter_after;
  } cases[] = {
      {"&H3", "B", " 4 "},
      {"&h3", "A", " 3 "},  // no number: behaves as 2
      {largest, "C", " 2" + std::string(largest.size() - 2, ' ')},
      {too_large, "(banner)", too_large},  // overflow: the counter stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    WriteFile("ROTATE.TRL", c.counter + "\r\nA\r\nB\r\nC\r\n");
    EXPECT_EQ(Rotate(), c.trailer);
    EXPECT_EQ(ReadFile("ROTATE.TRL"), c.counter_after + "\r\nA\r\nB\r\nC\r\n");
  }
}

TEST_F(RotateTrailerTest, MissingFileIsNotCreated) {
  EXPECT_EQ(Rotate(), "(banner)");
  EXPECT_FALSE(FileExists("ROTATE.TRL"));
  // No file at all may appear, under whatever name.
  EXPECT_TRUE(files.Names().empty());
}

// A ROTATE.TRL that the BBS user may read but not write: every reply gets the line the counter
// points at, and the counter stays.
TEST_F(RotateTrailerTest, ReadOnlyFileGivesItsLineAndKeepsItsCounter) {
  WriteFile("ROTATE.TRL", " 3\r\nA\r\nB\r\nC\r\n");
  files.SetWritable("ROTATE.TRL", false);
  EXPECT_EQ(Rotate(), "B");
  // A counter that had moved on would give C here.
  EXPECT_EQ(Rotate(), "B");
  EXPECT_EQ(ReadFile("ROTATE.TRL"), " 3\r\nA\r\nB\r\nC\r\n");
  files.SetReadable("ROTATE.TRL", false);
  EXPECT_EQ(Rotate(), "(banner)");  // nor read: no line at all
}

TEST_F(RotateTrailerTest, FileUnderTheDirectoryPrefix) {
  files.MakeDirectory("db");
  WriteFile("db/rotate.trl", " 2\r\nA\r\nB\r\n");
  WriteFile("ROTATE.TRL", " 2\r\nX\r\nY\r\n");
  // The prefix and the file name differ in case from what is on disk and must still be found. The
  // second ROTATE.TRL, outside the directory, shows by its unchanged counter that it was not used.
  run.setup.directory_prefix = "DB/";
  EXPECT_EQ(Rotate(), "A");
  EXPECT_EQ(ReadFile("db/rotate.trl"), " 3\r\nA\r\nB\r\n");
  EXPECT_EQ(ReadFile("ROTATE.TRL"), " 2\r\nX\r\nY\r\n");
}

TEST_F(RotateTrailerTest, ResetSignatureDropsTheTrailer) {
  WriteFile("ROTATE.TRL", " 2\r\nA\r\n");
  AddRotatingTrailer(run, request);
  // The banner is spelled out here instead of taken from kBanner, so a change of its wording fails
  // this test.
  EXPECT_EQ(request.signature, "A\r\nTalvorin V2.12A");
  ResetSignature(request);
  EXPECT_EQ(request.signature, "Talvorin V2.12A");
}

}  // namespace
}  // namespace talvorin
