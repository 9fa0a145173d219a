// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The resident callbook: loading both callbook file forms, answering the multiplex interrupt,
// and the lookup working through it.

#include "callbook/resident_callbook.h"

#include <map>
#include <string>
#include <vector>

#include "callbook/lookup_callbook.h"
#include "support/memory_file_system.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

// Exercises the callbook in three layers: LoadCallbook filling a CallbookTable from an in-memory
// file, ResidentCallbook::Interrupt answering raw register calls, and LookupCallbook reaching that
// same interrupt through the port of a fake machine. Small helpers build a request, read an answer
// back and compare a whole table. The interrupt tests send a check (AX 9900h) before a lookup (AX
// 9901h), because the file is read at the first check. The table holds names in capitals, cut to
// 11 characters; LookupCallbook turns them into "Smith" or "Mary Ann".
std::string LookupRequest(const std::string& call) {
  // The explicit lengths keep the NUL bytes, at which a plain literal would end. The request is 6
  // bytes of head, the call, 500 blanks and a closing NUL: 513 bytes for N0CALL.
  return std::string("\x04\0\0\0\0?", 6) + call + std::string(500, ' ') + std::string(1, '\0');
}

// The name a lookup of `call` writes, as NameFromReply reads it back; "-" when not found.
std::string Find(ResidentCallbook& callbook, const std::string& call) {
  std::string area(600, ' ');
  Registers in;
  in.ax = 0x9901;
  callbook.Interrupt(0x2F, in, LookupRequest(call), area);
  // A call that is not found leaves the area as it was, so an all-blank area means no entry.
  if (area == std::string(600, ' ')) return "-";
  // The name starts at offset 70 and runs to the next NUL; the call at the front of the area is
  // left out of the result.
  return area.substr(70, area.find('\0', 70) - 70);
}

// The entries a table holds are exactly `expected`, and none besides.
void ExpectEntries(const CallbookTable& table, const std::map<std::string, std::string>& expected) {
  // The keys of a map are distinct, so equal sizes together with every expected call found leave
  // no room for a further entry.
  EXPECT_EQ(table.size(), expected.size());
  for (const auto& [call, name] : expected) {
    SCOPED_TRACE(call);
    std::string found;
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(table.Find(call, &found));
    EXPECT_EQ(found, name);
  }
}

// Gives back AX: 9901h when the callbook has its entries, 9900h when it could not load them. The
// first call on a callbook also makes it read its file, so the tests call this before a lookup.
uint16_t Check(ResidentCallbook& callbook) {
  Registers in;
  in.ax = 0x9900;
  std::string none;
  return callbook.Interrupt(0x2F, in, none, none).ax;
}

// One line for each rule of the list form. Comma, blank and tab separate call from name in any
// run, and a line may end in CR LF or LF alone. Leading blanks are skipped (K4PAD), but a line
// that begins with a tab or a comma gives no entry. The byte 1Ah ends the file, so K5AFTER is
// never seen.
TEST(LoadCallbook, ListOfLines) {
  MemoryFileSystem files;
  files.Put("calls.txt",
            "; the station's own list\r\n"
            "# kept by hand\r\n"
            "\r\n"
            "n0call John Smith\r\n"
            "W1AW\tHiram\n"
            "K1ABC,, \t Mary Ann  \r\n"
            "N0CALL Second Entry\r\n"
            "NONAME\r\n"
            "NONAME2   \r\n"
            "\tTABBED Name\r\n"
            ",COMMA Name\r\n"
            "K2LONG Maximilianus Longname\r\n"
            "K3BIN Jo\x01\xFFn\r\n"
            "  K4PAD   Padded  \r\n"
            "\x1A"
            "K5AFTER Never\r\n");
  CallbookTable table;
  ASSERT_TRUE(LoadCallbook(files, "calls.txt", &table));
  // The first N0CALL stays and the later one is dropped. "Maximilianus Longname" is cut after 11
  // characters to MAXIMILIANU, and bytes that are no letters, such as 01h and FFh, pass through
  // the upper-casing unchanged.
  ExpectEntries(table, {
                           {"N0CALL", "JOHN SMITH"},
                           {"W1AW", "HIRAM"},
                           {"K1ABC", "MARY ANN"},
                           {"K2LONG", "MAXIMILIANU"},
                           {"K3BIN", "JO\x01\xFFN"},
                           {"K4PAD", "PADDED"},
                       });
}

// An editor's byte-order mark before the first line is passed over, in either form, and the
// reading tells of it.
TEST(LoadCallbook, ByteOrderMarkPassedOver) {
  MemoryFileSystem files;
  files.Put("calls.txt", "\xEF\xBB\xBFN0CALL John\r\nW1AW Hiram\r\n");
  // The mark stands in a literal of its own because the E of "EN" is a hexadecimal digit and would
  // be taken into the escape before it.
  files.Put("EN.dat",
            "\xEF\xBB\xBF"
            "EN|7|||K1ABC|L||Entity|Mary|\r\n");
  CallbookTable table;
  CallbookReading reading;
  ASSERT_TRUE(LoadCallbook(files, "calls.txt", &table, &reading));
  EXPECT_TRUE(reading.byte_order_mark);
  // The mark costs no line: N0CALL, on the same line, still gives its entry, and nothing counts as
  // passed over.
  EXPECT_EQ(reading.passed_over, 0);
  ExpectEntries(table, {{"N0CALL", "JOHN"}, {"W1AW", "HIRAM"}});
  ASSERT_TRUE(LoadCallbook(files, "EN.dat", &table, &reading));
  EXPECT_TRUE(reading.licence);
  // Loading into a table in use replaces what it held: the two calls of the list are gone.
  ExpectEntries(table, {{"K1ABC", "MARY"}});
}

// Fields are parted by "|": the identifier is the second, the call the fifth, the entity name the
// eighth and the first name the ninth. The highest identifier wins whatever the order, so 200
// beats the later 100 for N0CALL and 300 beats the earlier 150 for W1AW. Without a first name the
// entity name serves, and a record with neither, without a call, or of another type than EN gives
// nothing.
TEST(LoadCallbook, LicenceEntityFile) {
  MemoryFileSystem files;
  files.Put("EN.dat",
            "\r\n"
            "EN|200|0000|B|N0CALL|L|L001|SMITH, JOHN Q|John|Q|Smith|\r\n"
            "EN|100|0000|B|N0CALL|L|L001|SMITH, JOHN|Old|Q|Smith|\r\n"
            "EN|150|0000|B|w1aw|L|L002|SMITH, J|Jack|||\r\n"
            "EN|300|0000|B|W1AW|L|L002|SMITH, J|  Jim  |||\r\n"
            "EN|400|0000|B|K1CLUB|B|L003|  Amateur Radio Club of Somewhere ||||\r\n"
            "EN|410|0000|B|K1ACME|B|L004|ACME RADIO SOCIETY, \r\n"
            "INC|||||\r\n"
            "EN|500|0000|B|K2NONE|L|L005|||||\r\n"
            "EN|600|0000|B||L|L006|NOBODY|Nobody|||\r\n"
            "EN|7\r\n"
            "HD|800|0000|B|K3HD|L|L007|HEADER|Header|||\r\n");
  CallbookTable table;
  ASSERT_TRUE(LoadCallbook(files, "EN.dat", &table));
  // Blanks are trimmed before the cut to 11, not after it, which is why "ACME RADIO " keeps its
  // last blank. Its record is broken by a line end inside the name; the first piece is enough for
  // the entry, and the rest, "INC|||||", gives none.
  ExpectEntries(table, {
                           {"N0CALL", "JOHN"},
                           {"W1AW", "JIM"},
                           {"K1CLUB", "AMATEUR RAD"},
                           {"K1ACME", "ACME RADIO "},
                       });
}

// Identifiers compare as numbers of any length. In 64 bits 2^64 would wrap to 0 and lose to 5;
// held at the largest value, 2^64 and 2^64+1 would tie and the first would stay. Compared as plain
// text, 999999999999999999 would beat the longer 1000000000000000000.
TEST(LoadCallbook, HighestIdentifierOfAnyLength) {
  struct Case {
    std::vector<std::string> identifiers;  // of records A, B, C, ... for one call, in file order
    const char* winner;
  } cases[] = {
      {{"18446744073709551616", "5"}, "A"},  // 2^64
      {{"5", "18446744073709551616"}, "B"},
      {{"18446744073709551616", "18446744073709551617", "18446744073709551615"}, "B"},
      {{"999999999999999999", "1000000000000000000"}, "B"},    // 18 and 19 digits
      {{"9999999999999999999", "10000000000000000000"}, "B"},  // 19 and 20 digits
      {{"10000000000000000000", "9999999999999999999"}, "A"},
      {{"1000000000000000000000000", "999999999999999999999999"}, "A"},  // 25 and 24
      {{"1234567890123456789012345", "1234567890123456789012346", "99"}, "B"},
      {{"1234567890123456789012346", "1234567890123456789012345"}, "A"},
      {{"20000000000000000000", "20000000000000000000"}, "A"},  // the same: the first stays
      {{"0000000000000000000000000007", "8"}, "B"},             // leading zeros do not count
      {{"0000000000000000000000000009", "8"}, "A"},
      {{"12x", "12"}, "A"},  // the digits the field begins with
      {{"", "0", "1"}, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifiers.front() + " ...");
    MemoryFileSystem files;
    std::string text;
    for (size_t i = 0; i < c.identifiers.size(); ++i) {
      // The first name is the record's letter, A for the first, so the name found in the table
      // tells which record won.
      text += "EN|" + c.identifiers[i] + "|0000|B|N0CALL|L|L001|ENTITY|" +
              std::string(1, static_cast<char>('A' + i)) + "|||\r\n";
    }
    files.Put("EN.dat", text);
    CallbookTable table;
    ASSERT_TRUE(LoadCallbook(files, "EN.dat", &table));
    ExpectEntries(table, {{"N0CALL", c.winner}});
  }
}

// Lines that give no entry, however long or odd, must not disturb their neighbours: good entries
// stand before, between and after them.
TEST(LoadCallbook, BadLinesArePassedOver) {
  MemoryFileSystem files;
  std::string text = "N0CALL Smith\r\n";
  text += std::string(10 * 1024 * 1024, 'X') + "\r\n";        // a huge line without a name
  text += "K1HUGE " + std::string(100 * 1024, 'n') + "\r\n";  // a huge name, cut
  text += std::string("\0\0\0\x80\xFE\x1B[2J", 9) + "\r\n";   // binary bytes only
  // The length of 13 takes in the NUL and the line end. The NUL stays inside the stored name,
  // which is 5 characters long.
  text += std::string("K2NUL Jo\0hn\r\n", 13);
  text += "W1AW Hiram";  // no line end at the end
  files.Put("calls.txt", text);
  CallbookTable table;
  ASSERT_TRUE(LoadCallbook(files, "calls.txt", &table));
  ExpectEntries(table, {
                           {"N0CALL", "SMITH"},
                           {"K1HUGE", std::string(11, 'N')},
                           {"K2NUL", std::string("JO\0HN", 5)},
                           {"W1AW", "HIRAM"},
                       });
}

TEST(LoadCallbook, UnreadableFile) {
  MemoryFileSystem files;
  CallbookTable table;
  // An entry put in beforehand shows that a failed load still empties the table, so no stale names
  // remain.
  table.Add("OLD", "ENTRY", "", false);
  EXPECT_FALSE(LoadCallbook(files, "missing.txt", &table));
  ExpectEntries(table, {});
  EXPECT_FALSE(LoadCallbook(files, "", &table));
  files.MakeDirectory("adir");
  EXPECT_FALSE(LoadCallbook(files, "adir", &table));
}

// Enough calls for the index to grow several times: the list keeps the first entry of every
// call, the licence form the entry with the highest identifier.
TEST(CallbookTable, ManyCallsInBothForms) {
  MemoryFileSystem files;
  std::string text = "; calls\r\nn0call smith\r\nN0CALL Jones\r\n";
  std::map<std::string, std::string> expected = {{"N0CALL", "SMITH"}};
  for (int i = 0; i < 5000; ++i) {
    const std::string call = "K" + std::to_string(i) + "XY";
    text += call + ", Name" + std::to_string(i % 7) + "\r\n";
    text += call + " Later\r\n";
    expected[call] = "NAME" + std::to_string(i % 7);
  }
  files.Put("calls.txt", text);
  CallbookTable table;
  ASSERT_TRUE(LoadCallbook(files, "calls.txt", &table));
  ExpectEntries(table, expected);
  std::string found = "untouched";
  // A miss returns false and leaves the output string alone.
  EXPECT_FALSE(table.Find("W1AW", &found));
  EXPECT_EQ(found, "untouched");

  text.clear();
  expected.clear();
  std::map<std::string, int> highest;
  for (int i = 0; i < 3000; ++i) {
    const std::string call = "W" + std::to_string(i % 1000) + "AB";
    // 7919 and 3001 have no common factor and i stays below 3001, so no two records share an
    // identifier. The three records of a call come in mixed order: W0AB gets 0, 2362 and 1723, so
    // First1000 wins, while W1AB gets 1917, 1278 and 639, so First1 wins.
    const int id = (i * 7919) % 3001;
    text += "EN|" + std::to_string(id) + "|||" + call + "|L|||First" + std::to_string(i) + "|\r\n";
    if (!highest.contains(call) || id > highest[call]) {
      highest[call] = id;
      expected[call] = ("FIRST" + std::to_string(i)).substr(0, 11);
    }
  }
  files.Put("EN.dat", text);
  ASSERT_TRUE(LoadCallbook(files, "EN.dat", &table));
  ExpectEntries(table, expected);
  EXPECT_FALSE(table.Find("N0CALL", &found));
}

TEST(ResidentCallbook, AnswersOnNumber99hOnly) {
  MemoryFileSystem files;
  files.Put("calls.txt", "N0CALL Smith\r\n");
  ResidentCallbook callbook(files, "calls.txt");
  EXPECT_EQ(Check(callbook), 0x9901);

  Registers in;
  std::string area(600, ' ');
  // The high byte of AX is the multiplex number and the low byte the function. The last value,
  // 9902h, has the right number but a function that is not answered; for each of them AX and the
  // area come back unchanged.
  static const uint16_t kOthers[] = {0x0700, 0x0701, 0x9800, 0x9801, 0x9A01, 0x9902};
  for (uint16_t ax : kOthers) {
    SCOPED_TRACE(ax);
    in.ax = ax;
    EXPECT_EQ(callbook.Interrupt(0x2F, in, LookupRequest("N0CALL"), area).ax, ax);
    EXPECT_EQ(area, std::string(600, ' '));
  }
  in.ax = 0x9901;
  // The right AX on another interrupt, 21h, is passed by in the same way.
  EXPECT_EQ(callbook.Interrupt(0x21, in, LookupRequest("N0CALL"), area).ax, 0x9901);
  EXPECT_EQ(area, std::string(600, ' '));

  std::string information(100, ' ');
  // AX is still 9901h here: the first byte of the request, 3 instead of 4, asks for information.
  // It is written within the area, whose size stays 100.
  callbook.Interrupt(0x2F, in, "\x03", information);
  EXPECT_NE(information, std::string(100, ' '));
  EXPECT_EQ(information.size(), 100u);
}

TEST(ResidentCallbook, LookupWritesCallAndNameOrLeavesTheArea) {
  MemoryFileSystem files;
  files.Put("calls.txt", "n0call Maximilianus Long\r\n");
  ResidentCallbook callbook(files, "calls.txt");
  Check(callbook);

  std::string area(600, '.');
  Registers in;
  in.ax = 0x9901;
  callbook.Interrupt(0x2F, in, LookupRequest("n0Call"), area);
  // Comparing all 600 bytes shows that only two places are written: 6 bytes of call at offset 0,
  // in capitals, and at offset 70 the 11 characters of the name with a closing NUL. The gap
  // between them keeps its dots.
  std::string expected(600, '.');
  expected.replace(0, 6, "N0CALL");
  expected.replace(70, 12, std::string("MAXIMILIANU\0", 12));
  EXPECT_EQ(area, expected);

  std::string untouched(600, '.');
  callbook.Interrupt(0x2F, in, LookupRequest("K1ABC"), untouched);
  EXPECT_EQ(untouched, std::string(600, '.'));
  callbook.Interrupt(0x2F, in, LookupRequest(""), untouched);
  EXPECT_EQ(untouched, std::string(600, '.'));
}

TEST(ResidentCallbook, ReadsTheFileOnceAtTheFirstCheck) {
  MemoryFileSystem files;
  files.Put("calls.txt", "N0CALL Smith\r\n");
  ResidentCallbook callbook(files, "calls.txt");
  EXPECT_EQ(Check(callbook), 0x9901);
  // With the file gone, a second check and a lookup can succeed only from what the first check
  // loaded.
  files.Remove("calls.txt");
  EXPECT_EQ(Check(callbook), 0x9901);
  EXPECT_EQ(Find(callbook, "N0CALL"), "SMITH");

  ResidentCallbook late(files, "calls.txt");  // missing at its first check
  EXPECT_EQ(Check(late), 0x9900);
  // A failed first check is final too: the file that turns up afterwards is not read.
  files.Put("calls.txt", "N0CALL Smith\r\n");
  EXPECT_EQ(Check(late), 0x9900);
  EXPECT_EQ(Find(late, "N0CALL"), "-");

  ResidentCallbook none(files, "");
  EXPECT_EQ(Check(none), 0x9900);
}

// The lookup of the request intake, answered by the resident callbook.
class CallbookThroughThePortTest : public ServerTest {
 protected:
  // The callbook is made before its file exists; that works because nothing is read until the
  // first check.
  CallbookThroughThePortTest() : callbook(files, "calls.txt") {
    files.Put("calls.txt", "N0CALL SMITH\r\nW1AW MARY ANN\r\nK1ABC O'NEIL\r\n");
    fake.port = [this](int number, const Registers& in, const std::string& request,
                       std::string& area) { return callbook.Interrupt(number, in, request, area); };
  }

  ResidentCallbook callbook;
};

// A lookup that gets an answer writes the call in capitals even when no entry is found, and then
// empties the name: k9zz becomes K9ZZ and "before" becomes "". A small letter follows an
// apostrophe, as in O'neil.
TEST_F(CallbookThroughThePortTest, GreetsByNameAndUpperCasesTheCall) {
  struct Case {
    const char* call;
    const char* after;
    const char* name;
  };
  static const Case kCases[] = {{"n0call", "N0CALL", "Smith"},
                                {"W1AW", "W1AW", "Mary Ann"},
                                {"k1abc", "K1ABC", "O'neil"},
                                {"k9zz", "K9ZZ", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    std::string call = c.call;
    std::string name = "before";
    LookupCallbook(fake, call, name);
    EXPECT_EQ(call, c.after);
    EXPECT_EQ(name, c.name);
  }
}

// With another number in SAMAPI the callbook does not answer, and the call keeps its small
// letters, unlike that of a station which is merely not listed.
TEST_F(CallbookThroughThePortTest, OtherMultiplexNumberFindsNoCallbook) {
  fake.environment["SAMAPI"] = "7";
  std::string call = "n0call";
  std::string name;
  LookupCallbook(fake, call, name);
  EXPECT_EQ(call, "n0call");
  EXPECT_EQ(name, "");
}

}  // namespace
}  // namespace talvorin
