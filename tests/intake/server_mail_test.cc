// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/server_mail.h"

#include <gtest/gtest.h>

namespace talvorin {
namespace {

TEST(IsServerMail, SenderCallOrReplyTitle) {
  struct Case {
    const char* server_address;
    const char* sender_call;
    const char* subject;
    bool server_mail;
  } cases[] = {
      {"ZORDAX", "N0CALL", "W", false},
      // The server itself, in any case, with or without a home BBS in the call.
      {"ZORDAX", "ZORDAX", "W", true},
      {"ZORDAX", "zordax", "W", true},
      {"ZORDAX", "ZORDAX@N1HUB", "W", true},
      {"ZORDAX@N0BBS.#AREA.NA", "ZORDAX", "W", true},
      {"ZORDAX@N0BBS.#AREA.NA", "zordax@elsewhere", "W", true},
      // The BBS's own call.
      {"ZORDAX", "N0BBS", "W", true},
      {"ZORDAX", "n0bbs", "I", true},
      // Calls that only begin or end like it are other stations.
      {"ZORDAX", "ZORDAX-1", "W", false},
      {"ZORDAX", "ZORDA", "W", false},
      {"ZORDAX", "N0BBS1", "W", false},
      {"ZORDAX", "XZORDAX", "W", false},
      // A reply coming back, from anyone: every title, in any case, with its " > ".
      {"ZORDAX", "N0CALL", "ACCEPTED > W", true},
      {"ZORDAX", "N0CALL", "Accepted > Information", true},
      {"ZORDAX", "N0CALL", "NONE FOUND > NONE FOUND > ACCEPTED > W", true},
      {"ZORDAX", "N0CALL", "NOT RECOGNIZED > FOO", true},
      {"ZORDAX", "N0CALL", "FILE TOO LARGE > 12", true},
      {"ZORDAX", "N0CALL", "file not found > information", true},
      {"ZORDAX", "N0CALL", "No Request > Sent Information", true},
      {"ZORDAX", "N0CALL", "ACCEPTED > ", true},
      // Not at the start, or without the " > ", it is a user's subject.
      {"ZORDAX", "N0CALL", "ACCEPTED", false},
      {"ZORDAX", "N0CALL", "ACCEPTED >", false},
      {"ZORDAX", "N0CALL", "ACCEPTED>W", false},
      {"ZORDAX", "N0CALL", " ACCEPTED > W", false},
      {"ZORDAX", "N0CALL", "RE: ACCEPTED > W", false},
      {"ZORDAX", "N0CALL", "TALSPLIT # 2  > W", false},
      {"ZORDAX", "N0CALL", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server_address) + " | " + c.sender_call + " | " + c.subject);
    SetupConfig setup;
    setup.bbs_call = "N0BBS";
    setup.server_address = c.server_address;
    RequestMessage message;
    message.sender_call = c.sender_call;
    message.subject = c.subject;
    EXPECT_EQ(IsServerMail(setup, message), c.server_mail);
  }
}

TEST(IsSameCall, ComparesTheTextBeforeTheAt) {
  EXPECT_TRUE(IsSameCall("QTH@N0BBS", "qth"));
  EXPECT_TRUE(IsSameCall("@N0BBS", ""));
  EXPECT_FALSE(IsSameCall("QTH", "QTH1@N0BBS"));
  EXPECT_EQ(CallOfAddress("N0CALL@HUB@X"), "N0CALL");
  EXPECT_EQ(CallOfAddress("N0CALL"), "N0CALL");
}

}  // namespace
}  // namespace talvorin
