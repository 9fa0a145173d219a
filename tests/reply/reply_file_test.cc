// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/reply_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/execution_error.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

class ReplyFileTest : public ServerTest {
 protected:
  // Writes lines, or one text of them, as one reply; the error number it raised, or 0.
  int Write(const std::vector<std::string>& lines, bool text) {
    try {
      ReplyFile reply(run, run.reply_file, ReplyFile::Record::kLastFileOpened);
      if (text) {
        std::string joined;
        for (const std::string& line : lines) joined += line + "\r\n";
        reply.WriteText(joined);
      } else {
        reply.WriteLines(lines);
      }
      reply.Finish();
    } catch (const ExecutionError& error) {
      return error.number;
    }
    return 0;
  }
};

TEST_F(ReplyFileTest, WriteLinesAppendsBytesAsTheyStand) {
  run.last_file_opened = "ZORDAX.IN";
  {
    ReplyFile reply(run, run.reply_file, ReplyFile::Record::kLastFileOpened);
    reply.WriteLines({"SP A < B", "", std::string("\x00\xff\x1a\r", 4)});
    reply.Finish();
  }
  EXPECT_EQ(run.last_file_opened, "ZORDAX.OUT");
  {
    ReplyFile reply(run, run.reply_file, ReplyFile::Record::kLastFileOpened);
    reply.WriteLines({"/EX"});
    reply.Finish();
  }
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), std::string("SP A < B\r\n\r\n\x00\xff\x1a\r\r\n/EX\r\n", 23));
}

TEST_F(ReplyFileTest, WriteTextAddsOneLineEndAndLeavesLastFileOpened) {
  WriteFile("zordax.out", "before\r\n");  // found whatever the case of its name
  run.last_file_opened = "ZORDAX.DAT";
  ReplyFile reply(run, run.reply_file, ReplyFile::Record::kNothing);
  reply.WriteText("\r\n\r\nSP A < B\r\nAccepted > W\r\n/EX");
  reply.Finish();
  EXPECT_EQ(run.last_file_opened, "ZORDAX.DAT");
  EXPECT_EQ(ReadFile("zordax.out"), "before\r\n\r\n\r\nSP A < B\r\nAccepted > W\r\n/EX\r\n");
  EXPECT_FALSE(FileExists("ZORDAX.OUT"));
}

TEST_F(ReplyFileTest, ReplyThatFailsPartWayIsTakenBack) {
  const std::string earlier = "SP A < B\r\nwhole\r\n/EX\r\n";
  const std::vector<std::string> lines(2000, std::string(100, 'x'));
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "WriteText" : "WriteLines");
    WriteFile("ZORDAX.OUT", earlier);
    files.disk_room = 70000;
    EXPECT_EQ(Write(lines, text), kErrDiskFull);
    EXPECT_EQ(ReadFile("ZORDAX.OUT"), earlier);
  }
}

TEST_F(ReplyFileTest, FailedFirstReplyLeavesNoFile) {
  files.disk_room = 1000;
  EXPECT_EQ(Write(std::vector<std::string>(100, std::string(100, 'x')), false), kErrDiskFull);
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), "");
}

// The information reply closes and opens its file again part way: a failure after that still
// takes back all of the reply, and each opening records the file again.
TEST_F(ReplyFileTest, ReopenedReplyIsTakenBackWhole) {
  WriteFile("ZORDAX.OUT", "whole\r\n");
  try {
    ReplyFile reply(run, run.reply_file, ReplyFile::Record::kLastFileOpened);
    reply.WriteLine("first part");
    reply.Reopen();
    run.last_file_opened = "ZORDAX.TRL";
    reply.Reopen();
    EXPECT_EQ(run.last_file_opened, "ZORDAX.OUT");
    reply.WriteLine("second part");
    RaiseExecutionError(kErrDeviceIo);
  } catch (const ExecutionError&) {
  }
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), "whole\r\n");
}

// The log entries and the failed requests go through the same appender as replies, but never
// as the last file opened: a failed log entry is taken back and blames the file recorded before.
TEST_F(ReplyFileTest, AppenderOfALogTakesItsPieceBackAndRecordsNoName) {
  WriteFile("TALVO.LOG", "entry\r\n");
  run.last_file_opened = "ZORDAX.DAT";
  files.disk_room = 1000;
  try {
    FileAppender log(run, "TALVO.LOG");
    log.WriteLines(std::vector<std::string>(100, std::string(100, 'x')));
    log.Finish();
    ADD_FAILURE() << "the disk took it";
  } catch (const ExecutionError& error) {
    EXPECT_EQ(error.number, kErrDiskFull);
  }
  EXPECT_EQ(ReadFile("TALVO.LOG"), "entry\r\n");
  EXPECT_EQ(run.last_file_opened, "ZORDAX.DAT");
}

}  // namespace
}  // namespace talvorin
