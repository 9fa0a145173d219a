// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A reply file cut into its messages, as the daily bound counts them.

#include "glue/reply_bound.h"

#include <gtest/gtest.h>

#include <string>

namespace talvorin::glue {
namespace {

TEST(SplitReplies, MessagesWithTheirAddressesAndParts) {
  const std::string database = "\r\n\r\nSP N0RA@N1HUB.#NE < ZORDAX\r\nAccepted > W\r\nx\r\n/EX\r\n";
  const std::string part = "SP N0RA@N1HUB.#NE < ZORDAX\r\nTalsplit # 2  > W\r\ny\r\n/EX\r\n";
  const std::string info = "SP n0rb < ZORDAX\r\nAccepted > Information\r\n/EX\r\n";
  const std::string info_part = "SP n0rb < ZORDAX\r\nSplit # 2 > Information\r\n/ex\r\n";
  const std::string no_send_line = "stray\r\n/EX\r\n";  // no message without a send line
  const std::string replies = database + part + info + info_part + no_send_line + "tail";
  const std::vector<ReplyMessage> messages = SplitReplies(replies);
  ASSERT_EQ(messages.size(), 4u);
  struct {
    std::string bytes, call;
    bool first_part;
  } const expected[] = {{database, "N0RA", true},
                        {part, "N0RA", false},
                        {info, "n0rb", true},
                        {info_part + no_send_line + "tail", "n0rb", false}};
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].bytes, expected[i].bytes);
    EXPECT_EQ(messages[i].call, expected[i].call);
    EXPECT_EQ(messages[i].first_part, expected[i].first_part);
  }
  EXPECT_TRUE(SplitReplies("").empty());
}

}  // namespace
}  // namespace talvorin::glue
