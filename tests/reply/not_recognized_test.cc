// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/not_recognized.h"

#include <gtest/gtest.h>

#include <string>

#include "support/server_test.h"

namespace talvorin {
namespace {

// Checks the reply that ReplyNotRecognized appends to ZORDAX.OUT for a message that cannot be
// processed. The fixture fills in the sender's address, send line and subject, and leaves the
// sender's name at its default, which brings no "Sorry" line. The tests change one part of the
// request or the files, make the reply and read the file back.
class ReplyNotRecognizedTest : public ServerTest {
 protected:
  ReplyNotRecognizedTest() {
    request.message.sender_address = "N0CALL@HOMEBBS.#AREA.NA";
    request.message.send_line = "SP N0CALL@HOMEBBS.#AREA.NA < ZORDAX";
    request.message.subject = "FILE 12";
  }
};

TEST_F(ReplyNotRecognizedTest, WholeMessage) {
  // Text already in the file shows that the reply is appended and does not replace it.
  WriteFile("ZORDAX.OUT", "earlier\r\n");
  EXPECT_EQ(ReplyNotRecognized(run, request), "Not recognized ");
  EXPECT_EQ(ReadFile("ZORDAX.OUT"),
            "earlier\r\n"
            "SP N0CALL@HOMEBBS.#AREA.NA < ZORDAX\r\n"
            "Not recognized > FILE 12\r\n"
            "REQFIL@N0BBS has found a message from you we cannot process \r\n"
            "\r\n"
            "  Possibly your request is not formatted properly, please try again\r\n"
            "  or Send Subject W for files available or I for help \r\n"
            "\r\n"
            "Talvorin V2.12A\r\n"
            "\r\n"
            "/EX\r\n");
  EXPECT_EQ(run.last_file_opened, "ZORDAX.OUT");
}

// The table fits one rule: a name counts as known when it sorts after two blanks, byte by byte.
// Three blanks do, being longer; 1Fh sorts before a blank, so "\x1FJohn" does not.
TEST_F(ReplyNotRecognizedTest, SorryLineOnlyForAKnownName) {
  struct Case {
    const char* name;
    bool sorry;
  } cases[] = {{"", false},   {" ", false},   {"  ", false}, {"\x1FJohn", false},
               {"   ", true}, {"John", true}, {"A", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replies are appended, so the file of the previous case must go for the searches to see this
    // reply alone.
    files.Remove("ZORDAX.OUT");
    request.message.sender_name = c.name;
    ReplyNotRecognized(run, request);
    std::string reply = ReadFile("ZORDAX.OUT");
    const std::string sorry =
        "Not recognized > FILE 12\r\nSorry, " + std::string(c.name) + "\r\nREQFIL@N0BBS has found";
    EXPECT_EQ(reply.find(sorry) != std::string::npos, c.sorry);
    EXPECT_EQ(reply.find("Sorry") != std::string::npos, c.sorry);
  }
}

TEST_F(ReplyNotRecognizedTest, EmptySubjectKeepsTheBlankOfTheTitle) {
  request.message.subject = "";
  ReplyNotRecognized(run, request);
  EXPECT_NE(ReadFile("ZORDAX.OUT").find("\r\nNot recognized > \r\nREQFIL@"), std::string::npos);
}

TEST_F(ReplyNotRecognizedTest, SignatureIsTheBannerAndTheCounterStays) {
  // With this counter a rotation would put "A" before the banner and write 3 back; neither may
  // happen here.
  WriteFile("ROTATE.TRL", " 2\r\nA\r\nB\r\n");
  ReplyNotRecognized(run, request);
  ReplyNotRecognized(run, request);
  std::string reply = ReadFile("ZORDAX.OUT");
  EXPECT_EQ(reply.find("\r\nA\r\n"), std::string::npos);
  // The file holds just the two replies, so equal halves mean that the second came out the same as
  // the first.
  EXPECT_EQ(reply.substr(0, reply.size() / 2), reply.substr(reply.size() / 2));
  EXPECT_EQ(ReadFile("ROTATE.TRL"), " 2\r\nA\r\nB\r\n");
}

}  // namespace
}  // namespace talvorin
