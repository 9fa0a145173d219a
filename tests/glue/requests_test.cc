// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The glue's reading of request files, setup files and progress records.

#include "glue/requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/run_context.h"
#include "reply/progress_file.h"

namespace talvorin::glue {
namespace {

// The request file as the BBS writes it, and as talvorin must get it: only a header that
// ends right after the call gains a blank, and a header is looked for only where a message can
// begin, after the /EX line of the one before (never after its subject, nor after "   /EX").
TEST(ReadRequestsTest, GivesHeadersTheFormTalvorinReads) {
  struct Case {
    std::string bbs, server;
  };
  const std::vector<Case> cases = {
      {"SP ZORDAX < N0RA\nW\nbody\r\n\n/EX\n", "SP ZORDAX < N0RA \nW\nbody\r\n\n/EX\n"},
      {"SP ZORDAX < N0RA\r\nW\r\n/EX\r\n", "SP ZORDAX < N0RA \r\nW\r\n/EX\r\n"},
      {"SP ZORDAX < N0RA $1_N0XYZ\nW\n/EX\n", "SP ZORDAX < N0RA $1_N0XYZ\nW\n/EX\n"},
      {"SP ZORDAX < N0RA \nW\n/EX\n", "SP ZORDAX < N0RA \nW\n/EX\n"},
      {"SP ZORDAX < N0RA\nW\nsee <N0RB\nx < y\n/EX\n",
       "SP ZORDAX < N0RA \nW\nsee <N0RB\nx < y\n/EX\n"},
      {"SP ZORDAX < N0RA\nW\n/EX\nSP ZORDAX < N0RB\nI\n/ex\n\nSP ZORDAX < N0RC\nWD\n",
       "SP ZORDAX < N0RA \nW\n/EX\nSP ZORDAX < N0RB \nI\n/ex\n\nSP ZORDAX < N0RC \nWD\n"},
      {"\n\nSP ZORDAX < N0RA\nW\n", "\n\nSP ZORDAX < N0RA \nW\n"},
      {"SP ZORDAX < N0RA", "SP ZORDAX < N0RA "},
      {"SP ZORDAX < \nW\n", "SP ZORDAX < \nW\n"},
      {"SP ZORDAX <  N0RA\nW\n", "SP ZORDAX <  N0RA\nW\n"},
      {"SP ZORDAX < N\xc4RA\nW\xe4\n", "SP ZORDAX < N\xc4RA \nW\xe4\n"},
      {"SP ZORDAX < N0RA\n/EX\nSP QTH < N0VIC\nW\n/EX\n",
       "SP ZORDAX < N0RA \n/EX\nSP QTH < N0VIC\nW\n/EX\n"},
      {"SP ZORDAX < N0RA\nW\n   /EX\nSP ZORDAX < N0VIC\nW\n/EX\n",
       "SP ZORDAX < N0RA \nW\n   /EX\nSP ZORDAX < N0VIC\nW\n/EX\n"},
      {"SP ZORDAX < N<RA\nW\n/EX\n", "SP ZORDAX < N<RA\nW\n/EX\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadRequests(c.bbs).bytes, c.server) << c.bbs;
}

// An end-of-file mark would end the file for talvorin: it is handed over as a blank, or as a
// line feed where only marks follow it, the length kept, and the messages after it found.
TEST(ReadRequestsTest, HandsEndOfFileMarksOverAsTalvorinReadsOnPast) {
  struct Case {
    std::string bbs, server;
    size_t marks, messages;
  };
  const std::vector<Case> cases = {
      {"SP ZORDAX < N0RA\nW\nhello\x1A there\n/EX\nSP ZORDAX < N0RB\nI\n/EX\n",
       "SP ZORDAX < N0RA \nW\nhello  there\n/EX\nSP ZORDAX < N0RB \nI\n/EX\n", 1, 2},
      {"SP ZORDAX < N0RA\nW\n/EX\n\x1A", "SP ZORDAX < N0RA \nW\n/EX\n\n", 1, 1},
      {"SP ZORDAX < N0RA\nW\n/EX\x1A\x1A", "SP ZORDAX < N0RA \nW\n/EX\n\n", 2, 1},
      {"SP ZORDAX < N0RA\nW \x1A\n/EX\n\x1ASP ZORDAX < N0RB\nI\n/EX\n",
       "SP ZORDAX < N0RA \nW  \n/EX\n SP ZORDAX < N0RB \nI\n/EX\n", 2, 2},
      {"SP ZORDAX < N0RA\nW\n/EX\n", "SP ZORDAX < N0RA \nW\n/EX\n", 0, 1},
  };
  for (const Case& c : cases) {
    const RequestFile file = ReadRequests(c.bbs);
    EXPECT_EQ(file.bytes, c.server) << c.bbs;
    EXPECT_EQ(file.end_marks, c.marks) << c.bbs;
    EXPECT_EQ(file.messages.size(), c.messages) << c.bbs;
    std::string handed = c.bbs;
    HandOverEndMarks(&handed);
    EXPECT_EQ(handed.size(), c.bbs.size()) << c.bbs;
  }
}

TEST(ReadRequestsTest, CutsMessagesWithTheirAddressees) {
  const std::string bbs =
      "junk\nSP ZORDAX < N0RA\n/EX\nSP QTH < N0VIC\n/EX\n"
      "SB qth@N0BBS < N0RB\nI\n/EX\ntrailing\n";
  RequestFile file = ReadRequests(bbs);
  ASSERT_EQ(file.messages.size(), 2u);
  EXPECT_EQ(file.messages[0].addressee, "ZORDAX");
  EXPECT_EQ(file.messages[1].addressee, "QTH");
  EXPECT_EQ(file.messages[0].command, "SP");
  EXPECT_EQ(file.messages[0].sender, "N0RA");
  EXPECT_EQ(file.messages[0].header, 5u);  // after the junk line
  EXPECT_EQ(file.messages[1].command, "SB");
  EXPECT_EQ(file.messages[1].sender, "N0RB");
  const RequestFile bulletin = ReadRequests("sb WW @ ZORDAX < N0RB $1\nW\n/EX\n");
  ASSERT_EQ(bulletin.messages.size(), 1u);
  EXPECT_EQ(bulletin.messages[0].command, "");  // a send command begins with a capital S
  EXPECT_EQ(ReadRequests("SB WW @ ZORDAX < N0RB $1\nW\n/EX\n").messages[0].command, "SB");
  EXPECT_EQ(file.bytes.substr(file.messages[0].begin, file.messages[0].end),
            "junk\nSP ZORDAX < N0RA \n/EX\nSP QTH < N0VIC\n/EX\n");
  EXPECT_EQ(file.bytes.substr(file.messages[1].begin), "SB qth@N0BBS < N0RB \nI\n/EX\ntrailing\n");
  EXPECT_EQ(file.messages[1].end, file.bytes.size());
  EXPECT_TRUE(ReadRequests("no header here\n").messages.empty());
}

TEST(ServerAddressOfTest, TakesTheSecondValueAsARunDoes) {
  std::string address;
  ASSERT_TRUE(ServerAddressOf("N0BBS\r\n\r\n  zordax@n0bbs \r\n \r\n0\r\n", &address));
  EXPECT_EQ(address, "ZORDAX@N0BBS");
  ASSERT_TRUE(ServerAddressOf("\xEF\xBB\xBFN0BBS\r\nQTH\r\n", &address));
  EXPECT_EQ(address, "QTH");
  EXPECT_FALSE(ServerAddressOf("N0BBS\r\n\x1AQTH\r\n", &address));
  EXPECT_FALSE(ServerAddressOf("", &address));
}

TEST(UnansweredFromTest, FollowsTheProgressRecord) {
  const std::string requests =
      "SP ZORDAX < N0RA \nW\n/EX\nSP ZORDAX < N0RB \nI\nbody\n/EX\nSP ZORDAX < N0RC \nW\n/EX\n";
  const int64_t second = static_cast<int64_t>(requests.find("SP ZORDAX < N0RB"));
  const int64_t third = static_cast<int64_t>(requests.find("SP ZORDAX < N0RC"));
  auto at = [&](int64_t next) {
    ProgressRecord record;
    record.request = {7, 42, 0};
    record.server_address = "ZORDAX";
    record.next = next;
    record.read_checksum = RequestChecksum(std::string_view(requests).substr(0, next));
    return record;
  };
  ProgressRecord record = at(second);
  int64_t offset = -1;
  ASSERT_TRUE(UnansweredFrom(FormatProgressRecord(record), 7, 42, requests, &offset));
  EXPECT_EQ(offset, second);
  // A file rewritten in place since: talvorin starts it afresh.
  std::string rewritten = requests;
  rewritten[4] = 'X';
  ASSERT_TRUE(UnansweredFrom(FormatProgressRecord(record), 7, 42, rewritten, &offset));
  EXPECT_EQ(offset, 0);
  // Within the second message: the rest of it was answered.
  record = at(second + 20);
  record.inside_message = true;
  ASSERT_TRUE(UnansweredFrom(FormatProgressRecord(record), 7, 42, requests, &offset));
  EXPECT_EQ(offset, third);
  // About another file, or beyond this one's end: from the start.
  ASSERT_TRUE(UnansweredFrom(FormatProgressRecord(record), 7, 43, requests, &offset));
  EXPECT_EQ(offset, 0);
  record.next = static_cast<int64_t>(requests.size()) + 1;
  ASSERT_TRUE(UnansweredFrom(FormatProgressRecord(record), 7, 42, requests, &offset));
  EXPECT_EQ(offset, 0);
  EXPECT_FALSE(UnansweredFrom("TALVORIN PROGRESS 9\n", 7, 42, requests, &offset));
}

// Each reply's send line gets a BID of its own, the same for the same seed (a delivery done
// again), another for another seed; a body line that looks like a send line, a send line that
// has a BID already and the line ends stay as they are.
TEST(WithBidsTest, GivesEachSendLineABidOfItsOwn) {
  const std::string replies =
      "SP N0RA < ZORDAX\r\nAccepted > W\r\nSP N0XX < N0YY\r\n/EX\r\n"
      "SP N0RB@N0BBS.#TEST < ZORDAX\r\nNone found > 7\r\n/EX\r\n"
      "SP N0RC < ZORDAX $ABC_N0BBS\r\nI\r\n/EX\r\n"
      "SP N0RD < ZORDAX\nLF only\n/EX\n";
  const std::string once = WithBids(replies, "host /srv/zordax/.ZORDAX.stage 1:2 3");
  EXPECT_EQ(WithBids(replies, "host /srv/zordax/.ZORDAX.stage 1:2 3"), once);
  EXPECT_EQ(WithBids(once, "another seed"), once);
  std::vector<std::string> bids;
  std::string plain = once;
  for (size_t at = 0; (at = plain.find(" $", at)) != std::string::npos;) {
    size_t end = plain.find_first_of("\r\n", at);
    std::string bid = plain.substr(at + 2, end - at - 2);
    if (bid != "ABC_N0BBS") {
      EXPECT_EQ(bid.size(), 12u) << bid;
      EXPECT_EQ(bid.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
      bids.push_back(bid);
      plain.erase(at, end - at);
    } else {
      at = end;
    }
  }
  EXPECT_EQ(plain, replies);
  ASSERT_EQ(bids.size(), 3u);
  EXPECT_NE(bids[0], bids[1]);
  EXPECT_NE(bids[1], bids[2]);
  EXPECT_NE(bids[0], bids[2]);
  EXPECT_NE(WithBids(replies, "host /srv/zordax/.ZORDAX.stage 1:2 4"), once);
}

}  // namespace
}  // namespace talvorin::glue
