// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The callbook lookup as the interrupt port sees it: multiplex number, the three calls with
// their registers and bytes, and the name taken from the reply area.

#include "callbook/lookup_callbook.h"

#include <string>

#include "support/server_test.h"

namespace talvorin {
namespace {

// A reply area of 600 blanks with `text` at offset 0 and `field` at offset 70.
std::string ReplyArea(const std::string& text, const std::string& field) {
  std::string area(600, ' ');
  area.replace(0, text.size(), text);
  area.replace(70, field.size(), field);
  return area;
}

TEST(MultiplexNumber, FromSamapi) {
  struct Case {
    const char* samapi;
    int number;
  };
  static const Case kCases[] = {
      {"153", 0x99},
      {"&H99", 0x99},
      {"&h99", 0x99},
      {"", 0x99},
      {"7", 7},
      {" 7", 7},
      {"255", 255},
      {"256", 0x99},
      {"1000", 0x99},
      {"7.5", 8},
      {"6.5", 6},
      {"1.5", 2},
      {"0.5", 0x99},
      {"0.4", 0x99},
      {"254.5", 254},
      {"255.5", 0x99},
      {"0", 0x99},
      {"-7", 0x99},
      {"abc", 0x99},
      {"7abc", 7},
      // Read as a 32-bit value first: this is 6.5 exactly there, so it goes to the even 6.
      {"6.50000001", 6},
      {"1000000000000000000000000000000000000000000000000000", 0x99},
      // Hexadecimal and large values.
      {"&H07", 0x07},
      {"&h07", 0x99},  // no number
      {"&HFF", 0xFF},
      {"&H100", 0x99},
      {"&H0000000000000000000000000000000000000001", 0x01},
      {"254.50000001", 254},  // 254.5 as a 32-bit value: halves go to even
      {"340282356779733661637539395458142568447", 0x99},
      {"340282356779733661637539395458142568448", 0x99},  // too large for a number
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("SAMAPI=") + c.samapi);
    EXPECT_EQ(MultiplexNumber(c.samapi), c.number);
  }
}

TEST(NameFromReply, NameFieldAtOffset70) {
  struct Case {
    std::string field;
    std::string name;
  };
  static const Case kCases[] = {
      {std::string("SMITH\0", 6), "Smith"},
      {std::string("MARY ANN\0", 9), "Mary Ann"},
      {std::string("O'NEIL\0", 7), "O'neil"},
      {std::string("mcDONALD-JO\0", 12), "Mcdonald-jo"},
      {std::string(" ANN\0", 5), " Ann"},
      {std::string("\0SMITH\0", 7), ""},
      {"ABCDEFGHIJKL", ""},                      // no 00h among the 12 bytes
      {std::string("ABCDEFGHIJKL\0", 13), ""},   // a 00h only after the field
      {std::string("\x82LAN\0", 5), "\x82lan"},  // other bytes stay
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameFromReply(ReplyArea("", c.field)), c.name);
  }
}

class LookupCallbookTest : public ServerTest {
 protected:
  // The port answers the installation check with `check_ax` and fills lookup areas with
  // `reply`.
  void Answer(uint16_t check_ax, std::string reply) {
    fake.port = [check_ax, reply](int, const Registers& in, const std::string& request,
                                  std::string& area) {
      Registers out = in;
      if ((in.ax & 0xFF) == 0) out.ax = check_ax;
      if ((in.ax & 0xFF) == 1 && !request.empty() && request[0] == 0x04) area = reply;
      return out;
    };
  }

  std::string call = "n0call";
  std::string name = "before";
};

TEST_F(LookupCallbookTest, MakesTheThreeCallsWithTheirRegistersAndBytes) {
  fake.environment["SAMAPI"] = "7";
  Answer(0x0701, ReplyArea("N0CALL", std::string("SMITH\0", 6)));
  LookupCallbook(fake, call, name);

  ASSERT_EQ(fake.interrupts.size(), 3u);
  static const uint16_t kAx[] = {0x0700, 0x0701, 0x0701};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const InterruptCall& made = fake.interrupts[i];
    EXPECT_EQ(made.number, 0x2F);
    EXPECT_EQ(made.in.ax, kAx[i]);
    EXPECT_EQ(made.in.bx | made.in.cx | made.in.dx | made.in.bp | made.in.flags, 0);
  }
  EXPECT_EQ(fake.interrupts[1].request, "\x03");
  EXPECT_EQ(fake.interrupts[1].area_size, 100u);
  EXPECT_EQ(fake.interrupts[2].request,
            std::string("\x04\0\0\0\0?N0CALL", 12) + std::string(500, ' ') + std::string(1, '\0'));
  EXPECT_EQ(fake.interrupts[2].area_size, 600u);
  EXPECT_EQ(call, "N0CALL");
  EXPECT_EQ(name, "Smith");

  // Every request asks again, whatever its reply will need.
  LookupCallbook(fake, call, name);
  EXPECT_EQ(fake.interrupts.size(), 6u);
}

TEST_F(LookupCallbookTest, SamapiChoosesTheNumberOfTheCheck) {
  struct Case {
    const char* samapi;  // nullptr: not set
    uint16_t ax;
  };
  static const Case kCases[] = {
      {nullptr, 0x9900}, {"153", 0x9900}, {"&H99", 0x9900}, {"7", 0x0700}, {"300", 0x9900}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.samapi ? c.samapi : "unset");
    fake.interrupts.clear();
    fake.environment.erase("SAMAPI");
    if (c.samapi) fake.environment["SAMAPI"] = c.samapi;
    LookupCallbook(fake, call, name);
    ASSERT_EQ(fake.interrupts.size(), 1u);  // nothing answers
    EXPECT_EQ(fake.interrupts[0].in.ax, c.ax);
  }
  EXPECT_EQ(call, "n0call");
  EXPECT_EQ(name, "before");
}

TEST_F(LookupCallbookTest, InstalledOnlyForAl01AndAhNotZero) {
  struct Case {
    uint16_t ax;
    bool installed;
  };
  static const Case kCases[] = {{0x9901, true},  {0x0101, true},  {0xFF01, true},  {0x0001, false},
                                {0x9900, false}, {0x99FF, false}, {0x9911, false}, {0x0000, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ax);
    fake.interrupts.clear();
    call = "n0call";
    name = "before";
    Answer(c.ax, ReplyArea("N0CALL", std::string("SMITH\0", 6)));
    LookupCallbook(fake, call, name);
    EXPECT_EQ(fake.interrupts.size(), c.installed ? 3u : 1u);
    EXPECT_EQ(call, c.installed ? "N0CALL" : "n0call");
    EXPECT_EQ(name, c.installed ? "Smith" : "before");
  }
}

TEST_F(LookupCallbookTest, NameOnlyWhenTheReplyHoldsTheCall) {
  struct Case {
    const char* call;
    std::string area;
    const char* name;
  };
  static const Case kCases[] = {
      {"n0call", ReplyArea("N0CALL", std::string("SMITH\0", 6)), "Smith"},
      // The reply is upper-cased before the search, and the call may stand anywhere in it.
      {"N0CALL", ReplyArea("   n0call", std::string("smith\0", 6)), "Smith"},
      {"N0CALL", ReplyArea("K1ABC", std::string("SMITH\0", 6)), ""},
      {"N0CALL", std::string(600, ' '), ""},
      // An empty call is found in any reply.
      {"", ReplyArea("K1ABC", std::string("MARY ANN\0", 9)), "Mary Ann"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    call = c.call;
    name = "before";
    Answer(0x9901, c.area);
    LookupCallbook(fake, call, name);
    EXPECT_EQ(name, c.name);
  }
}

}  // namespace
}  // namespace talvorin
