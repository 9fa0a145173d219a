// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/read_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "context/execution_error.h"
#include "files/text_reader.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

// A header is found by its first "<": one byte is skipped, then the call runs to the next blank.
// "SP REQFIL <N0CALL $1" therefore gives "0CALL", and two blanks after "<" leave an empty call,
// which is no header. The blank behind the call is required, and a further "<" inside the call
// rules the line out.
TEST(CutSenderCall, HeaderLines) {
  struct Case {
    const char* line;
    bool header;
    const char* call;
  } cases[] = {
      {"SP REQFIL < N0CALL $261222_N0BBS", true, "N0CALL"},
      {"SP REQFIL < N0CALL ", true, "N0CALL"},
      {"SP REQFIL < N0CALL", false, ""},        // nothing after the call
      {"SP REQFIL <  N0CALL $1", false, ""},    // two blanks after "<"
      {"SP REQFIL <N0CALL $1", true, "0CALL"},  // the byte after "<" is always skipped
      {"SP REQFIL <\tN0CALL $1", true, "N0CALL"},
      {"SP REQFIL < N0\tCALL x", true, "N0\tCALL"},  // only a blank ends the call
      {"A < B < C ", true, "B"},                     // the first "<" counts
      {"SP ZORDAX < N0<X $1", false, ""},            // a "<" in the call: no header
      {"SP ZORDAX <<N0X $1", true, "N0X"},           // the skipped byte may be a "<"
      {"SP REQFIL N0CALL $1", false, ""},
      {"", false, ""},
      {"<", false, ""},
      {"< ", false, ""},
      {"<xA ", true, "A"},
      {"< \xC4\xFF Z", true, "\xC4\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string call = "unchanged";
    EXPECT_EQ(CutSenderCall(c.line, &call), c.header);
    // The call is compared for headers only; what it holds after a refused line is left open.
    if (c.header) {
      EXPECT_EQ(call, c.call);
    }
  }
  std::string call;
  // The explicit length of 7 carries the zero byte into the view; a plain C string would end at "<
  // N" and have no blank after the call.
  ASSERT_TRUE(CutSenderCall(std::string_view("< N\0C x", 7), &call));
  EXPECT_EQ(call, std::string("N\0C", 3));
}

// Only the first three bytes decide, in either case, so "/EXTRA" ends a message as well. Anything
// in front, be it a blank, a tab or a byte order mark, turns the line into text.
TEST(IsEndLine, AnyCaseWithNothingBefore) {
  struct Case {
    const char* line;
    bool end;
  } cases[] = {{"/EX", true},
               {"/ex", true},
               {"/eX  ", true},
               {"/EXTRA", true},
               {"   /eX", false},
               {" /EX", false},
               {"\t/EX", false},
               {"x /EX", false},
               {"/E", false},
               {"", false},
               {"    ", false},
               {"R: /EX", false},
               {"\xEF\xBB\xBF/EX", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsEndLine(c.line), c.end);
  }
}

// The cut starts after the first "@", drops one colon if there is one, and takes letters, digits,
// ".", "#", "-" and "_" up to the first other byte. "x @::HOME" gives nothing because the second
// colon already stops it, as does the blank in "x @ HOME".
TEST(CutHomeBbs, ForwardingLines) {
  struct Case {
    const char* line;
    const char* home;
  } cases[] = {
      {"R:261222/1010Z @:HOMEBBS.#AREA.ST.USA.NA #:1234", "HOMEBBS.#AREA.ST.USA.NA"},
      {"R:261222/1010 12345@HOMEBBS.#AREA.ST.USA.NA", "HOMEBBS.#AREA.ST.USA.NA"},
      {"R:261222/1010Z no at sign here", ""},
      {"R:261222/1010Z @:F6HUB.#75.FRA.EURO #:77 $:6_F6HUB", "F6HUB.#75.FRA.EURO"},
      {"R:1 @:HUB-1_A.#X", "HUB-1_A.#X"},
      {"x @HOME\tBBS #:1", "HOME"},  // a tab ends the home BBS
      {"x @HOME\t\x01\x1f", "HOME"},
      {"x @HOME\x01X", "HOME"},
      {"x @HUB\t<\tN0SYS", "HUB"},  // no second sender reaches the send line
      {"x @HUB<N0SYS", "HUB"},
      {"x @HUB>", "HUB"},
      {"x @::HOME", ""},  // one colon only
      {"x @HOME\xC4", "HOME"},
      {"x @HOME\r", "HOME"},
      {"a@B@C d", "B"},
      {"x @", ""},
      {"x @ HOME", ""},
      {"x @:", ""},
      {"x @:\t\t", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CutHomeBbs(c.line), c.home);
  }
}

class ReadNextRequestTest : public ServerTest {
 protected:
  // A copy of the fields to compare, needed because each call of ReadNextRequest() fills the same
  // message object again.
  struct Read {
    std::string call;
    std::string address;
    std::string subject;
  };

  // Reads every request of a request file with the given bytes.
  std::vector<Read> ReadAll(const std::string& bytes) {
    // The bytes go through a real file, so line ends and the end-of-file mark are handled by
    // TextReader as in a normal run.
    WriteFile("ZORDAX.IN", bytes);
    TextReader requests(files, "ZORDAX.IN");
    std::vector<Read> all;
    while (ReadNextRequest(run, requests, request.message)) {
      const RequestMessage& r = request.message;
      // Checked for each request read: the send line is built from the full address, home BBS
      // included, and not from the bare call.
      EXPECT_EQ(r.send_line, "SP " + r.sender_address + " < ZORDAX");
      all.push_back({r.sender_call, r.sender_address, r.subject});
    }
    return all;
  }

  // The error number that reading every request of the file raises, 0 when none.
  int ErrorReadingAll(const std::string& bytes) {
    // Requests read before the error are dropped; only the number matters. Another kind of
    // exception is not caught and fails the test.
    try {
      ReadAll(bytes);
    } catch (const ExecutionError& error) {
      return error.number;
    }
    return 0;
  }
};

// `stop` is the index of the first byte after the home BBS. In "R:1 @:HUB" plus a tab, the "@" is
// at 4, HUB fills 6 to 8, and the tab is at 9. When the name reaches the end of the line, or there
// is no "@", it is the line's length: 8 and 5 here.
TEST(CutHomeBbs, StopsAtTheFirstOtherByte) {
  size_t stop = 0;
  EXPECT_EQ(CutHomeBbs("R:1 @:HUB\t<\tN0SYS", &stop), "HUB");
  EXPECT_EQ(stop, 9u);
  EXPECT_EQ(CutHomeBbs("R:1 @HUB", &stop), "HUB");
  EXPECT_EQ(stop, 8u);
  EXPECT_EQ(CutHomeBbs("no at", &stop), "");
  EXPECT_EQ(stop, 5u);
}

// Both conditions are needed, and the "R:" must be a capital at the very start. Unlike "/EX", a
// small "r:" does not count. This keeps mail quotes and plain addresses from passing as routing
// information.
TEST(IsForwardingLine, BeginsWithRColonAndHoldsAt) {
  EXPECT_TRUE(IsForwardingLine("R:261222/1010Z @:HOME.BBS"));
  EXPECT_TRUE(IsForwardingLine("R:1 12@HOME"));
  EXPECT_FALSE(IsForwardingLine("R:261222/1010Z no address"));
  EXPECT_FALSE(IsForwardingLine(" R:1 @:HOME.BBS"));
  EXPECT_FALSE(IsForwardingLine("r:1 @:HOME.BBS"));
  EXPECT_FALSE(IsForwardingLine("John <john@example.com> wrote:"));
  EXPECT_FALSE(IsForwardingLine("From N0CALL@HOMEBBS"));
}

// After the header come the subject and the first body line, before which empty and blank lines
// are passed over. If that line is a forwarding line, the "R:" lines after it are read too and the
// last one gives the home BBS: with ONE, TWO and THREE in turn the sender becomes
// N0CALL@THREE.#C.NA. The line that ends the block is used up, so it cannot serve as the next
// header even when it looks like one.
TEST_F(ReadNextRequestTest, Messages) {
  // `addresses` lists the senders in reading order; a header that must be passed over shows by its
  // absence. Where the file ends on an "R:" line after the first, that last line is not used, so
  // B.BBS is expected and not C.BBS.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> addresses;
  } cases[] = {
      {"local sender", "SP ZORDAX < N0CALL $1\r\nw\r\nhello\r\n/EX\r\n", {"N0CALL"}},
      {"lowest of three R: lines; the line ending the block is consumed",
       "SP ZORDAX < N0CALL $1\r\nw\r\n"
       "R:261222/1010Z @:ONE.#A.NA #:1\r\n"
       "R:261222/1009Z @:TWO.#B.NA #:2\r\n"
       "R:261222/1008Z @:THREE.#C.NA #:3\r\n"
       "SP ZORDAX < N9XXX $not-a-request\r\nx\r\n/EX\r\n",
       {"N0CALL@THREE.#C.NA"}},
      {"first body line R: with @, next without R:",
       "SP ZORDAX < N0CALL $1\r\nw\r\nR:1 @:HOMEBBS.#A.NA\r\nhi\r\n/EX\r\n",
       {"N0CALL@HOMEBBS.#A.NA"}},
      {"first body line with @ but no R: opens no forwarding block",
       "SP ZORDAX < N0CALL $1\r\nw\r\nFrom N0CALL@HOMEBBS.#A.NA\r\nhi\r\n/EX\r\n",
       {"N0CALL"}},
      {"local sender: the first body line is consumed",
       "SP ZORDAX < N0CALL $1\r\nw\r\nSP ZORDAX < N9XXX $1\r\nx\r\n/EX\r\n",
       {"N0CALL"}},
      {"a /EX line ends the block even with R: in it",
       "SP ZORDAX < N0CALL $1\r\nw\r\nR:1 @:A.BBS\r\nR:2 @:B.BBS\r\n/ex R:3 @:C.BBS\r\n",
       {"N0CALL@B.BBS"}},
      {"the file ends inside the block, on an R: line",
       "SP ZORDAX < N0CALL $1\r\nw\r\nR:1 @:A.BBS\r\nR:2 @:B.BBS\r\nR:3 @:C.BBS\r\n",
       {"N0CALL@B.BBS"}},
      {"the first body line is the last line",
       "SP ZORDAX < N0CALL $1\r\nw\r\nR:1 @:A.BBS",
       {"N0CALL@A.BBS"}},
      {"a lowest R: line without @ gives no home BBS",
       "SP ZORDAX < N0CALL $1\r\nw\r\nR:1 @:A.BBS\r\nR:2 no address\r\ntext\r\n",
       {"N0CALL"}},
      {"blank, empty and tab lines before the first body line",
       "SP ZORDAX < N0CALL $1\r\nw\r\n\r\n    \r\n\tR:0 @:TAB.BBS\r\n"
       "R:1 @:A.BBS\r\ntext\r\n/EX\r\n",
       {"N0CALL@A.BBS"}},
      {"an empty home BBS is no home BBS",
       "SP ZORDAX < N0CALL $1\r\nw\r\nR:1 @:\t\r\nx\r\n/EX\r\n"
       "SP ZORDAX < N1ABC $2\r\nw\r\nR:1 @ HOME\r\nx\r\n",
       {"N0CALL", "N1ABC"}},
      {"header without anything after the call is passed over",
       "SP ZORDAX < N0CALL\r\nSP ZORDAX < N1ABC $1\r\nw\r\nx\r\n",
       {"N1ABC"}},
      {"LF line ends and a lone CR",
       "SP ZORDAX < N0CALL $1\nw\r\nR:1 @:A\rB.BBS\nx\n",
       {"N0CALL@A"}},
      {"the end-of-file mark ends the file",
       "SP ZORDAX < N0CALL $1\r\nw\r\nx\r\n\x1ASP ZORDAX < N1ABC $2\r\nw\r\nx\r\n",
       {"N0CALL"}},
      {"the call keeps its case without a callbook",
       "SP ZORDAX < n0call $1\r\nw\r\nR:1 @:home.bbs\r\nx\r\n",
       {"n0call@home.bbs"}},
      {"a body line of the form of a header is passed over",
       "SP ZORDAX < N0CALL $1\r\nw\r\nx\r\nsee < N2DEF here\r\nsubject\r\nx\r\n"
       "SP ZORDAX < N0ZZZ $9\r\nW\r\nJohn Smith <john@example.com> wrote:\r\n/EX\r\n",
       {"N0CALL"}},
      {"after the /EX line a message can begin again",
       "SP ZORDAX < N0CALL $1\r\nw\r\nx\r\nsee < N2DEF here\r\n/EX\r\n"
       "junk < N3GHI\r\n  /ex  \r\nSP ZORDAX < N1ABC $2\r\nw\r\nx\r\n/EX\r\n",
       {"N0CALL", "N1ABC"}},
      {"a /EX in lower case as the first body line ends the message",
       "SP ZORDAX < N0CALL $1\r\nw\r\n\r\n/ex\r\nSP ZORDAX < N1ABC $2\r\nw\r\nx\r\n/EX\r\n",
       {"N0CALL", "N1ABC"}},
      {"blanks and /EX as the first body line are text: the message goes on",
       "SP ZORDAX < N0CALL $1\r\nw\r\n\r\n   /ex\r\nSP ZORDAX < N1ABC $2\r\nw\r\nx\r\n/EX\r\n",
       {"N0CALL"}},
      {"a /EX that ends the forwarding block ends the message",
       "SP ZORDAX < N0CALL $1\r\nw\r\nR:1 @:A.BBS\r\n/EX\r\n"
       "SP ZORDAX < N1ABC $2\r\nw\r\nx\r\n/EX\r\n",
       {"N0CALL@A.BBS", "N1ABC"}},
      {"a subject /EX does not end the message",
       "SP ZORDAX < N0CALL $1\r\n/EX\r\nx\r\nSP ZORDAX < N1ABC $2\r\nw\r\nx\r\n/EX\r\n",
       {"N0CALL"}},
      {"a first body line /EX with @ opens no forwarding block",
       "SP ZORDAX < N0CALL $1\r\nw\r\n/EX @A.BBS\r\nSP ZORDAX < N1ABC $2\r\nw\r\nx\r\n",
       {"N0CALL", "N1ABC"}},
      {"no header at all", "hello\r\n< N0CALL\r\n/EX\r\n", {}},
      {"empty file", "", {}},
  };
  // Each case overwrites the request file and opens a new reader, so the position in one file has
  // no effect on the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> addresses;
    for (const Read& read : ReadAll(c.bytes)) addresses.push_back(read.address);
    EXPECT_EQ(addresses, c.addresses);
  }
}

// Messages as a BBS exports them or a user types them, with the send lines that their replies
// go out under: a message ends only at a line beginning "/EX" (never at its subject), only a
// first body line "R:...@..." opens a forwarding block, and the home BBS is the run of letters,
// digits, ".", "#", "-" and "_" after the "@". Every send line holds one "<".
TEST_F(ReadNextRequestTest, SendLinesOfMessagesAsTheBbsReadsThem) {
  // `send_lines` holds the complete first line of each reply, so a wrong address, a lost home BBS
  // and an extra request all show in one comparison.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> send_lines;
  } cases[] = {
      {"a line of blanks and /EX is text: the request after it is no request",
       "SP ZORDAX < N0RA \nI\nhello\r\n   /EX\r\nSP ZORDAX < N0VIC $1\r\nW\r\nx\r\n\n/EX\n",
       {"SP N0RA < ZORDAX"}},
      {"a tab and /EX is text too",
       "SP ZORDAX < N0RA $1\r\nI\r\nhello\r\n\t/EX\r\nSP ZORDAX < N0VIC@FAR.BBS $1\r\nW\r\nx\r\n"
       "/EX\r\n",
       {"SP N0RA < ZORDAX"}},
      {"a /ex line in lower case ends the message; the next one is read",
       "SP ZORDAX < N0RA $1\r\nI\r\nhello\r\n/ex\r\nSP ZORDAX < N0RB $2\r\nW\r\nx\r\n/EX\r\n",
       {"SP N0RA < ZORDAX", "SP N0RB < ZORDAX"}},
      {"a subject /EX ends nothing: the body line of a header form is no request",
       "SP ZORDAX < N0RA $1\r\n/EX\r\nSP QTH < N0VIC $2\r\nw\r\n/EX\r\n",
       {"SP N0RA < ZORDAX"}},
      {"a quoted-mail first line gives no home BBS",
       "SP ZORDAX < N0RA $1\r\nW\r\nJohn Smith <john@example.com> wrote:\r\n> hi\r\n/EX\r\n",
       {"SP N0RA < ZORDAX"}},
      {"an e-mail address in the first line gives no home BBS",
       "SP ZORDAX < N0RA $1\r\nW\r\nwrite to n0ra@example.com please\r\n/EX\r\n",
       {"SP N0RA < ZORDAX"}},
      {"fbb's forwarding lines: the lowest one, less the colon",
       "SP ZORDAX < N0RG $26011_F6HUB\r\nW\r\n"
       "R:261222/1012Z @:F6HUB.#75.FRA.EURO #:77 $:6_F6HUB\r\n"
       "R:261222/1010Z @:F1ABC.#31.FRA.EURO #:12\r\n\r\nplease\r\n/EX\r\n",
       {"SP N0RG@F1ABC.#31.FRA.EURO < ZORDAX"}},
      {"the number@BBS form",
       "SP ZORDAX < N0RG $1\r\nW\r\nR:261222/1010 12345@W1AW.#NE.MA.USA.NA\r\nx\r\n/EX\r\n",
       {"SP N0RG@W1AW.#NE.MA.USA.NA < ZORDAX"}},
      {"tabs and angle brackets end the home BBS",
       "SP ZORDAX < N0RG $1\r\nW\r\nR:261222/1010Z @:HUB\t<\tN0SYS #:1\r\nx\r\n/EX\r\n"
       "SP ZORDAX < N0RH $2\r\nW\r\nR:261222/1010Z @HUB-2_B>x\r\nx\r\n/EX\r\n",
       {"SP N0RG@HUB < ZORDAX", "SP N0RH@HUB-2_B < ZORDAX"}},
      {"a control byte ends the home BBS",
       "SP ZORDAX < N0RG $1\r\nW\r\nR:261222/1010Z @:HUB\x01\x7f.X\r\nx\r\n/EX\r\n",
       {"SP N0RG@HUB < ZORDAX"}},
      {"a home BBS of nothing is none",
       "SP ZORDAX < N0RG $1\r\nW\r\nR:261222/1010Z @:<N0SYS\r\nx\r\n/EX\r\n",
       {"SP N0RG < ZORDAX"}},
      {"the /EX that ends a forwarding block ends the message",
       "SP ZORDAX < N0RG $1\r\nW\r\nR:1 @:A.BBS\r\n/EX\r\nSP ZORDAX < N0RH $2\r\nW\r\nx\r\n/EX\r\n",
       {"SP N0RG@A.BBS < ZORDAX", "SP N0RH < ZORDAX"}},
      {"blanks and /EX after a forwarding line are not its end",
       "SP ZORDAX < N0RG $1\r\nW\r\nR:1 @:A.BBS\r\n  /EX\r\nSP ZORDAX < N0VIC $2\r\nW\r\nx\r\n"
       "/EX\r\n",
       {"SP N0RG@A.BBS < ZORDAX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is read here and not through ReadAll(), whose result does not contain the send
    // line.
    WriteFile("ZORDAX.IN", c.bytes);
    TextReader requests(files, "ZORDAX.IN");
    std::vector<std::string> send_lines;
    while (ReadNextRequest(run, requests, request.message)) {
      send_lines.push_back(request.message.send_line);
      // The header reader takes the text behind a "<" as the sender, so a second "<" coming from a
      // call or home BBS would make the line ambiguous.
      EXPECT_EQ(std::count(request.message.send_line.begin(), request.message.send_line.end(), '<'),
                1);
    }
    EXPECT_EQ(send_lines, c.send_lines);
  }
}

// Outer blanks, the tab, the braces and the bytes above 0x7F stay as they are; only a to z change.
// The second message has an empty subject, which is valid and stays empty.
TEST_F(ReadNextRequestTest, SubjectUpperCasesLettersOnly) {
  std::vector<Read> all = ReadAll(
      "SP ZORDAX < N0CALL $1\r\n  fInd 146.52 \xe4\xc4\t{z}  \r\nx\r\n/EX\r\n"
      "SP ZORDAX < N1ABC $1\r\n\r\nx\r\n");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].subject, "  FIND 146.52 \xe4\xc4\t{Z}  ");
  EXPECT_EQ(all[1].subject, "");
}

// A header commits the reader to two more lines, a subject and a first body line. If either is
// missing, the result is an error and not a quiet end of file.
TEST_F(ReadNextRequestTest, ReadingPastTheEndRaisesInputPastEnd) {
  EXPECT_EQ(ErrorReadingAll("SP ZORDAX < N0CALL $1\r\n"), kErrInputPastEnd);
  EXPECT_EQ(ErrorReadingAll("SP ZORDAX < N0CALL $1"), kErrInputPastEnd);
  EXPECT_EQ(ErrorReadingAll("SP ZORDAX < N0CALL $1\r\nw\r\n"), kErrInputPastEnd);
  // A complete first request does not help: the error still comes from the second header, which
  // has no subject.
  EXPECT_EQ(ErrorReadingAll("SP ZORDAX < N0CALL $1\r\nw\r\nx\r\n/EX\r\nSP ZORDAX < N1ABC $2\r\n"),
            kErrInputPastEnd);
  // The end-of-file mark hides "more", so the body line counts as missing although bytes follow.
  EXPECT_EQ(ErrorReadingAll("SP ZORDAX < N0CALL $1\r\nw\r\n\x1Amore\r\n"), kErrInputPastEnd);
  // An empty line is enough for the body. Only its absence is an error, which is the difference
  // from the case with just "w" above.
  EXPECT_EQ(ErrorReadingAll("SP ZORDAX < N0CALL $1\r\nw\r\n\r\n"), 0);
}

TEST_F(ReadNextRequestTest, CallbookGetsTheBareCall) {
  // A callbook that answers every lookup with the name JOHN.
  fake.port = [](int, const Registers& in, const std::string& request, std::string& area) {
    Registers out = in;
    // A call with zero in the low byte of ax gets 1 there, and the high byte is kept. Other calls
    // return their registers unchanged.
    if ((in.ax & 0xFF) == 0) out.ax = static_cast<uint16_t>((in.ax & 0xFF00) | 0x01);
    if (!request.empty() && request[0] == '\x04') {
      // The call starts at index 6, after the 0x04, four zero bytes and the "?", and ends at the
      // first blank. With N0CALL the blank is at 12, so 12 - 6 = 6 characters are taken.
      std::string call = request.substr(6, request.find(' ') - 6);
      // The replaced stretch is as long as the new text, so the area keeps its size and the name
      // field stays at offset 70.
      area.replace(0, call.size(), call);
      // The length of 5 includes the zero byte that ends the name; without it the bytes already in
      // the area would run on behind JOHN.
      area.replace(70, 5, std::string("JOHN\0", 5));
    }
    return out;
  };
  std::vector<Read> all = ReadAll("SP ZORDAX < n0call $1\r\nw\r\nR:1 @:HOME.BBS\r\nx\r\n");
  ASSERT_EQ(all.size(), 1u);
  // With a callbook the call comes back in capitals, while without one "n0call" keeps its case.
  // The address uses the corrected call too.
  EXPECT_EQ(all[0].call, "N0CALL");
  EXPECT_EQ(all[0].address, "N0CALL@HOME.BBS");
  EXPECT_EQ(request.message.sender_name, "John");
  // back() on an empty list is undefined, so the test has to stop here if no interrupt was made.
  ASSERT_FALSE(fake.interrupts.empty());
  // The last request carries the call alone, followed by a blank. The home BBS must not be part of
  // it, or the look-up would be for a different key.
  EXPECT_EQ(fake.interrupts.back().request.substr(0, 13), std::string("\x04\0\0\0\0?N0CALL ", 13));
}

TEST_F(ReadNextRequestTest, NameOfThePreviousSenderIsNotKept) {
  // The callbook answers for the first request only, as if it went away during the run.
  int calls = 0;
  // `calls` is captured by reference, so the count goes on over both requests.
  fake.port = [&calls](int, const Registers& in, const std::string& request, std::string& area) {
    Registers out = in;
    // After three calls the registers come back unchanged, as if no callbook were there. The limit
    // is tied to how many calls the first request makes: if a look-up needs more or fewer, it has
    // to move along.
    if (++calls > 3) return out;
    if ((in.ax & 0xFF) == 0) out.ax = static_cast<uint16_t>((in.ax & 0xFF00) | 0x01);
    if (!request.empty() && request[0] == '\x04') {
      area.replace(0, 6, "N0CALL");
      area.replace(70, 5, std::string("JOHN\0", 5));
    }
    return out;
  };
  WriteFile("ZORDAX.IN",
            "SP ZORDAX < N0CALL $1\r\nw\r\nx\r\n/EX\r\nSP ZORDAX < N1ABC $2\r\nw\r\nx\r\n");
  TextReader requests(files, "ZORDAX.IN");
  ASSERT_TRUE(ReadNextRequest(run, requests, request.message));
  EXPECT_EQ(request.message.sender_name, "John");
  // The same message object is passed again with "John" still in it, so an empty name proves that
  // it is cleared even when the look-up gives no answer.
  ASSERT_TRUE(ReadNextRequest(run, requests, request.message));
  EXPECT_EQ(request.message.sender_call, "N1ABC");
  EXPECT_EQ(request.message.sender_name, "");
}

// Each kind of line is made over three megabytes long in turn: header, body, a false header,
// subject, forwarding line and the line that ends the block. None may be cut short or split into
// two lines.
TEST_F(ReadNextRequestTest, LinesOfMegabytes) {
  const std::string huge(3 << 20, 'x');
  std::string bytes = "SP ZORDAX < N0CALL " + huge + "\r\n";
  bytes += "w\r\n" + huge + "\r\n/EX\r\n";
  bytes += "<" + huge + "\r\n";  // a "<" but no blank after the call: no header
  bytes += "SP ZORDAX < N1ABC $2\r\n" + huge + "\r\n";
  // In the second "R:" line the "@" comes only after three megabytes, so finding LOW.BBS and not
  // FIRST.BBS shows that the line is searched to that depth.
  bytes += "R:1 @:FIRST.BBS\r\nR:" + huge + " @:LOW.BBS " + huge + "\r\n" + huge + "\r\n";
  std::vector<Read> all = ReadAll(bytes);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].address, "N0CALL");
  EXPECT_EQ(all[0].subject, "W");
  EXPECT_EQ(all[1].address, "N1ABC@LOW.BBS");
  EXPECT_EQ(all[1].subject, std::string(3 << 20, 'X'));
}

// CutSenderCall() sees the whole line at once and serves as the reference; FindNextHeader() must
// agree with it while reading the same line from the file.
TEST_F(ReadNextRequestTest, FindNextHeaderAnswersAsCutSenderCallWhereverAPieceEnds) {
  // Lines longer than the reader's first pieces, with the "<", the skipped byte, the call or
  // its blank falling on either side of a piece's end.
  const std::string tails[] = {"< N0CALL $1", "<  N0CALL", "<N0CALL x",    "< N0CALL",  "x<",
                               "< ",          "<\r",       "< N0\rCALL $", "< N0<X $1", "<<N0X $1"};
  // The lengths lie at or just below and above 4096, 8192 and 65536. With 4095 filler bytes, for
  // example, the "<" is byte 4096 and the byte to skip comes after that boundary.
  for (size_t length : {4090, 4093, 4094, 4095, 4096, 4097, 8190, 8192, 65535, 65536}) {
    for (const std::string& tail : tails) {
      const std::string line = std::string(length, 'y') + tail;
      SCOPED_TRACE(std::to_string(length) + " + " + tail);
      WriteFile("ZORDAX.IN", "junk\r\n" + line + "\r\nlast\r\n");
      TextReader requests(files, "ZORDAX.IN");
      std::string expected;
      const bool header = CutSenderCall(line, &expected);
      std::string call;
      int64_t header_at = -1;
      // The position starts at -1, so a header found without setting it fails the check for 6, the
      // length of "junk" and its line end.
      EXPECT_EQ(FindNextHeader(requests, false, &call, &header_at), header);
      if (header) {
        EXPECT_EQ(call, expected);
        EXPECT_EQ(header_at, 6);
      }
    }
  }
}

// The place is given in bytes from the start of the file: `header_at` is where the header line
// begins, `next` is the first byte not yet used. The first request takes 40 bytes after the 6 of
// the junk line, so reading goes on at 46.
TEST_F(ReadNextRequestTest, PlaceFollowsTheRequestAndTheMessageEnd) {
  // The body line has the form of a header but is used up as the first body line, so it belongs to
  // this request and starts no other.
  const std::string first = "SP ZORDAX < N0CALL $1\r\nw\r\nbody < N9X y\r\n";
  const std::string rest = "/EX\r\nSP ZORDAX < N1ABC $2\r\nw\r\n/EX\r\n";
  WriteFile("ZORDAX.IN", "junk\r\n" + first + rest);
  TextReader requests(files, "ZORDAX.IN");
  ASSERT_TRUE(ReadNextRequest(run, requests, request.message));
  EXPECT_EQ(run.place.header_at, 6);
  EXPECT_EQ(run.place.next, static_cast<int64_t>(6 + first.size()));
  EXPECT_TRUE(run.place.inside_message);  // its "/EX" is still to come
  // The reader first passes the "/EX" still owed by the first message. Those 5 bytes put the
  // second header at 6 + 40 + 5 = 51.
  ASSERT_TRUE(ReadNextRequest(run, requests, request.message));
  EXPECT_EQ(request.message.sender_call, "N1ABC");
  EXPECT_EQ(run.place.header_at, static_cast<int64_t>(6 + first.size() + 5));
  EXPECT_FALSE(run.place.inside_message);  // ended by its first body line
  // The second message is already closed and nothing follows, so this is a normal end and raises
  // no error.
  EXPECT_FALSE(ReadNextRequest(run, requests, request.message));
}

// One message holds a line of over ten megabytes and then three megabytes of blanks before a
// "/Ex". The header after those blanks is therefore still body text, and only the "/Ex" at a line
// start frees the reader for the next request.
TEST_F(ReadNextRequestTest, LongBodyLinesArePassedOverToTheMessageEnd) {
  const std::string huge(5 << 20, '<');
  // Blanks before "/EX", however many, make it text; a "/EX" at the line start ends the
  // message however long the line goes on.
  WriteFile("ZORDAX.IN", "SP ZORDAX < N0CALL $1\r\nw\r\nx\r\n" + huge + " " + huge + "\r\n" +
                             std::string(3 << 20, ' ') +
                             "/Ex\r\nSP ZORDAX < N9EVIL $2\r\nw\r\nx\r\n/Ex" + huge +
                             "\r\nSP ZORDAX < N1ABC $2\r\nw\r\nx\r\n");
  // ReadAll() writes its argument to ZORDAX.IN again, so handing it the file's own content leaves
  // the file the same.
  std::vector<Read> all = ReadAll(ReadFile("ZORDAX.IN"));
  // Three headers are in the file but two requests come out; the middle one lies inside the first
  // message.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].call, "N0CALL");
  EXPECT_EQ(all[1].call, "N1ABC");
}

}  // namespace
}  // namespace talvorin
