// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/dry_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "check/dry_run_files.h"
#include "check/station_fixture.h"
#include "context/execution_error.h"
#include "files/text_reader.h"

namespace talvorin {
namespace {

// Checks that a dry run predicts the replies, log status and errors of a server run while leaving
// the disk as it was. The fixtures lay out a station and a request file, then RunDry or
// PredictReply returns predictions that are compared with exact texts. Requests are answered in
// file order and share one overlay of written files, so an earlier reply affects a later one. The
// last tests exercise that overlay, DryRunFileSystem, and DescribeReply directly, without a
// station.
class DryRunTest : public StationTest {
 protected:
  DryRunTest() {
    WriteStation();
    WriteFile("ROTATE.TRL", Lines({" 2", "line A", "line B"}));
    // Two requests in a fixed order: W from N0CALL gives replies[0] and 12 from N1ABC gives
    // replies[1]. Tests that need other requests overwrite this file.
    WriteFile("ZORDAX.IN", Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX",
                                  "SP ZORDAX < N1ABC $2", "12", "", "hi", "/EX"}));
    CheckSplitTable();
  }
  // Reads the real disk, past the overlay of the dry run. A file that cannot be opened gives an
  // empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DryRunTest, EveryRequestsReplyAsTheServerWritesItAndNothingOnDisk) {
  // Comparing names before and after the run catches files created or deleted, but not changed
  // contents. ROTATE.TRL, whose counter a real run rewrites, is therefore compared by its bytes at
  // the end.
  const std::set<std::string> before = [] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      names.insert(entry.path().filename());
    }
    return names;
  }();
  const DryRun run = RunDry(station);
  ASSERT_EQ(run.replies.size(), 2u);
  EXPECT_EQ(run.error, "");
  const ReplyPrediction& w = run.replies[0];
  EXPECT_EQ(w.target, "ZORDAX.OUT");
  EXPECT_EQ(w.title, "Accepted > W");
  EXPECT_EQ(w.kind, "Accepted");
  EXPECT_EQ(w.parts, 1);
  EXPECT_EQ(w.text,
            "\r\n\r\nSP N0CALL < ZORDAX\r\nAccepted > W\r\n"
            "The following subjects are in the ZORDAX database on 12-22-2026 at 10:11:12\r\n"
            "\r\n: 12 Packet radio primer\r\n\r\nSend a number.\r\nline A\r\nTalvorin V2.12A\r\n"
            "/EX\r\n");
  // The counter the first reply rewrote in memory gives the second reply the next line.
  EXPECT_NE(run.replies[1].text.find("\r\nline B\r\nTalvorin V2.12A\r\n"), std::string::npos);
  std::set<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    after.insert(entry.path().filename());
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(Read("ROTATE.TRL"), Lines({" 2", "line A", "line B"}));
}

TEST_F(DryRunTest, ARequestOfItsOwnAndAnExecutionErrorARunWouldMeet) {
  // The sender and request come from the arguments, not from ZORDAX.IN, and the sender's full
  // route must stand in the reply's address line.
  const ReplyPrediction reply = PredictReply(station, "W9DEF@W1HUB.#NE.MA.USA.NOAM", "12");
  EXPECT_EQ(reply.title, "Accepted > 12");
  EXPECT_EQ(reply.text.substr(0, 45), "\r\n\r\nSP W9DEF@W1HUB.#NE.MA.USA.NOAM < ZORDAX\r\n");

  // A directory under the trailer's name makes opening it fail even for root. The W request meets
  // it first, and the run ends there: the request for 12 gets no prediction either.
  std::filesystem::remove("REQWHAT.TRL");
  std::filesystem::create_directory("REQWHAT.TRL");
  const DryRun run = RunDry(station);
  EXPECT_EQ(run.replies.size(), 0u);
  EXPECT_EQ(run.error.substr(0, 39), "*** Talvorin *** Execution error # 75\r\n");
}

// A reply stands in the reply file once written, even when the run ends before its log entry;
// one with its entry carries the entry's status text.
TEST_F(DryRunTest, AReplyCountsOnceWrittenAndCarriesItsStatusText) {
  DryRun run = RunDry(station);
  ASSERT_EQ(run.replies.size(), 2u);
  EXPECT_EQ(run.replies[0].status, "OK");
  // The size counts the whole reply text, with the blank lines before it, each CR LF and the
  // closing /EX line.
  EXPECT_EQ(PredictionText(run.replies[0]),
            "Accepted > W, 1 message, 191 bytes, to ZORDAX.OUT, logged ** OK **");
  // The log can no longer be opened, so the run stops after writing the first reply: that one is
  // kept with an empty status, and the second request is never answered.
  std::filesystem::create_directory("TALVO.LOG");
  run = RunDry(station);
  ASSERT_EQ(run.replies.size(), 1u);
  EXPECT_EQ(run.replies[0].title, "Accepted > W");
  EXPECT_EQ(run.replies[0].status, "");
  EXPECT_EQ(run.error.substr(0, 39), "*** Talvorin *** Execution error # 75\r\n");
}

// Server mail gets no reply but is logged: its prediction says so, and the reply after it
// still goes to the request it answers.
TEST_F(DryRunTest, ServerMailIsLoggedWithNoReply) {
  WriteFile("ZORDAX.IN", Lines({"SP ZORDAX < ZORDAX $1", "W", "", "hi", "/EX",
                                "SP ZORDAX < N1ABC $2", "12", "", "hi", "/EX"}));
  const DryRun run = RunDry(station);
  // A request without a reply still takes its place in the list, so index 1 remains the request
  // from N1ABC.
  ASSERT_EQ(run.replies.size(), 2u);
  EXPECT_EQ(PredictionText(run.replies[0]), "no reply, logged ** Not answered: server mail **");
  EXPECT_EQ(run.replies[1].title, "Accepted > 12");
  const std::vector<Field> fields = PredictionFields(run.replies[0]);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].key, "reply");
  EXPECT_EQ(fields[1].value, "Not answered: server mail");
}

// A directory prefix too long for a name fails as a run's open does, with error 64.
TEST_F(DryRunTest, APrefixLongerThanANameMayBe) {
  WriteFile("TALVORIN.CFG",
            Lines({"N0BBS", "ZORDAX", std::string(300, 'X') + "/", "1500", "1200"}));
  // The fixture's constructor checked the station under the earlier setup, so both steps are
  // repeated after TALVORIN.CFG changes and before the run.
  Reset();
  CheckSplitTable();
  const DryRun run = RunDry(station);
  EXPECT_EQ(run.replies.size(), 0u);
  EXPECT_EQ(run.error.substr(0, 39), "*** Talvorin *** Execution error # 64\r\n");
}

// Permissions are the user's (on the fake machine, so also where the tests run as root): root
// may write nearly everything.
class DryRunRightsTest : public FakeStationTest {
 protected:
  DryRunRightsTest() {
    memory.Put("ZORDAX.IN", Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX"}));
    CheckSplitTable();
  }
};

TEST_F(DryRunRightsTest, AFileThisUserMayNotWriteFailsAsInARun) {
  memory.Put("ZORDAX.OUT", "earlier replies\r\n");
  rights.SetMode("ZORDAX.OUT", 0444);
  DryRun run = RunDry(station);
  EXPECT_EQ(run.replies.size(), 0u);
  EXPECT_EQ(run.error.substr(0, 39), "*** Talvorin *** Execution error # 70\r\n");
  // Only the user changes while the mode stays 0444, so the second result shows that the rights of
  // the user decide.
  rights.user = 0;
  run = RunDry(station);
  EXPECT_EQ(run.replies.size(), 1u);
  EXPECT_EQ(run.error, "");
}

TEST(DryRunFileSystem, WritesStayInMemoryWhereTheSameRunSeesThem) {
  ScopedTempDir dir;
  std::ofstream("A.DAT") << "on disk";
  std::ofstream("B.DAT") << "on disk";
  LinuxFileSystem real;
  LinuxFileAccess access;
  DryRunFileSystem dry(real, access);
  std::vector<DryRunFileSystem::Append> appends;
  dry.OnAppend([&](const DryRunFileSystem::Append& append) { appends.push_back(append); });
  dry.Put("C.DAT", "in memory");
  dry.Delete("A.DAT");
  // The listing merges both sides: A.DAT is hidden by its deletion in memory, B.DAT comes from
  // disk and C.DAT exists in memory alone.
  EXPECT_EQ(dry.FindFiles("*.DAT"), (std::vector<std::string>{"B.DAT", "C.DAT"}));
  EXPECT_EQ(dry.Stat("A.DAT").kind, FileInfo::Kind::kMissing);
  // A file that exists only on disk also counts as existing, so creating it anew gives null.
  EXPECT_EQ(dry.CreateNew("B.DAT"), nullptr);
  std::unique_ptr<AppendableFile> b = dry.OpenForAppending("B.DAT");
  b->Append(", and more");
  TextReader reader(dry, "B.DAT");
  EXPECT_EQ(reader.ReadLine(), "on disk, and more");
  ASSERT_EQ(appends.size(), 1u);
  // Offsets count from the start of the combined file: "on disk" takes bytes 0 to 6, so the 10
  // appended bytes start at 7 and end at 17.
  EXPECT_EQ(appends[0].offset, 7);
  // Bytes handed over are let go; those of the real file are still read from it.
  dry.Release(appends[0].path, 17);
  EXPECT_EQ(dry.Written(appends[0].path, 7, 10), "");
  // Releasing the bytes drops their contents but not their length, which stays 7 + 10 = 17.
  EXPECT_EQ(dry.Stat("B.DAT").length(), 17);
  TextReader again(dry, "B.DAT");
  EXPECT_EQ(again.ReadLine().substr(0, 7), "on disk");
  EXPECT_TRUE(std::filesystem::exists("A.DAT"));
  EXPECT_FALSE(std::filesystem::exists("C.DAT"));
  std::ifstream in("B.DAT");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "on disk");
  std::filesystem::create_directory("D.OUT");
  try {
    dry.OpenForAppending("D.OUT");
    // Without this line the test would pass if the open threw nothing.
    ADD_FAILURE() << "a directory opened for appending";
  } catch (const ExecutionError& error) {
    EXPECT_EQ(error.number, kErrPathFileAccess);
  }
}

// The title is the line after the first SP line, and the kind is its text before " > ". Each /EX
// line closes one part, so the split reply counts 2 and keeps the title of its first part, not the
// Talsplit line. Blank lines before the SP line may be absent.
TEST(DescribeReply, TitleKindAndPartsOfAReplyAsWritten) {
  struct Case {
    std::string text;
    const char* title;
    const char* kind;
    int parts;
  } cases[] = {
      {"\r\n\r\nSP N0CALL < ZORDAX\r\nAccepted > W\r\nThe following subjects\r\n\r\n: 12 x\r\n"
       "Continued in split  2\r\n/EX\r\nSP N0CALL < ZORDAX\r\nTalsplit # 2  > W\r\nmore\r\n"
       "Talvorin V2.12A\r\n/EX\r\n",
       "Accepted > W", "Accepted", 2},
      {"SP N0CALL < QTH\r\nNot recognized > W\r\nREQFIL@N0BBS has found\r\n\r\n/EX\r\n",
       "Not recognized > W", "Not recognized", 1},
      {"SP N1ABC < ZORDAX\r\nNo request > Sent Information\r\ntext\r\n/EX\r\n",
       "No request > Sent Information", "No request", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ReplyPrediction prediction;
    prediction.text = c.text;
    DescribeReply(prediction);
    EXPECT_EQ(prediction.title, c.title);
    EXPECT_EQ(prediction.kind, c.kind);
    EXPECT_EQ(prediction.parts, c.parts);
  }
}

}  // namespace
}  // namespace talvorin
