// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/reply_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "context/execution_error.h"
#include "support/test_dir.h"

namespace talvorin {
namespace {

class ReplyFileTest : public ServerTest {};

TEST_F(ReplyFileTest, WriteLinesAppendsBytesAsTheyStand) {
  ctx.last_file_opened = "ZORDAX.IN";
  ReplyFile(ctx).WriteLines({"SP A < B", "", std::string("\x00\xff\x1a\r", 4)});
  EXPECT_EQ(ctx.last_file_opened, "ZORDAX.OUT");
  ReplyFile(ctx).WriteLines({"/EX"});
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), std::string("SP A < B\r\n\r\n\x00\xff\x1a\r\r\n/EX\r\n", 23));
}

TEST_F(ReplyFileTest, WriteTextAddsOneLineEndAndLeavesLastFileOpened) {
  WriteFile("zordax.out", "before\r\n");  // found whatever the case of its name
  ctx.last_file_opened = "ZORDAX.DAT";
  ReplyFile(ctx).WriteText("\r\n\r\nSP A < B\r\nAccepted > W\r\n/EX");
  EXPECT_EQ(ctx.last_file_opened, "ZORDAX.DAT");
  EXPECT_EQ(ReadFile("zordax.out"), "before\r\n\r\n\r\nSP A < B\r\nAccepted > W\r\n/EX\r\n");
  EXPECT_FALSE(FileExists("ZORDAX.OUT"));
}

// Lets the reply file grow by `room` bytes only; writes beyond fail instead of ending the
// process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t size) {
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = size;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit previous_;
  void (*previous_signal_)(int);
};

TEST_F(ReplyFileTest, ReplyThatFailsPartWayIsTakenBack) {
  const std::string earlier = "SP A < B\r\nwhole\r\n/EX\r\n";
  const std::vector<std::string> lines(2000, std::string(100, 'x'));
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "WriteText" : "WriteLines");
    WriteFile("ZORDAX.OUT", earlier);
    int number = 0;
    {
      FileSizeLimit limit(earlier.size() + 70000);
      try {
        if (text) {
          std::string joined;
          for (const std::string& line : lines) joined += line + "\r\n";
          ReplyFile(ctx).WriteText(joined);
        } else {
          ReplyFile(ctx).WriteLines(lines);
        }
      } catch (const ExecutionError& error) {
        number = error.number;
      }
    }
    EXPECT_NE(number, 0);
    EXPECT_EQ(ReadFile("ZORDAX.OUT"), earlier);
  }
}

TEST_F(ReplyFileTest, FailedFirstReplyLeavesNoFile) {
  int number = 0;
  {
    FileSizeLimit limit(1000);
    try {
      ReplyFile(ctx).WriteLines(std::vector<std::string>(100, std::string(100, 'x')));
    } catch (const ExecutionError& error) {
      number = error.number;
    }
  }
  EXPECT_NE(number, 0);
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), "");
}

}  // namespace
}  // namespace talvorin
