// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/handle_requests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "context/execution_error.h"
#include "files/text_reader.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

// The not-recognized message that a request from `address` with `subject` gets.
std::string NotRecognized(const std::string& address, const std::string& subject) {
  // One whole message, from its send line to /EX, so that tests can join several and compare a
  // reply file byte for byte. The caller passes the address with its route and the subject already
  // in upper case.
  return "SP " + address + " < ZORDAX\r\n" + "Not recognized > " + subject + "\r\n" +
         "REQFIL@N0BBS has found a message from you we cannot process \r\n"
         "\r\n"
         "  Possibly your request is not formatted properly, please try again\r\n"
         "  or Send Subject W for files available or I for help \r\n"
         "\r\n"
         "Talvorin V2.12A\r\n"
         "\r\n"
         "/EX\r\n";
}

// One blank stands on each side of the subject, and the subject's own blanks are kept. An empty
// subject therefore leaves two blanks before the asterisks, and the status "Not recognized "
// brings a blank of its own.
TEST(BuildLogEntry, Layout) {
  RequestMessage request;
  request.sender_address = "N0CALL@HOMEBBS.#AREA.ST.USA.NA";
  request.subject = " W  X ";
  std::tm now = TestTime();
  // Months count from 0 in std::tm, so this is January, "01"; the one-digit values show that each
  // field is padded to two digits.
  now.tm_mon = 0;
  now.tm_mday = 5;
  now.tm_hour = 7;
  now.tm_min = 8;
  now.tm_sec = 9;
  EXPECT_EQ(BuildLogEntry(now, request, "OK"),
            "01-05-2026 07:08:09  N0CALL@HOMEBBS.#AREA.ST.USA.NA  W  X  ** OK **");
  request.sender_address = "N1ABC";
  request.subject = "";
  EXPECT_EQ(BuildLogEntry(TestTime(), request, "Not recognized "),
            "12-22-2026 10:11:12  N1ABC  ** Not recognized  **");
}

// Calls DispatchRequest on a request filled in by hand, without a request file or the loop around
// it.
class DispatchTest : public ServerTest {
 protected:
  // Which service answered, told by the reply it appended: database replies begin with two
  // empty lines, the not-recognized reply has its own title, the rest is information.
  std::string Answer(const std::string& subject) {
    // Replies are appended, so an older one would otherwise stand at the start and be the one
    // judged.
    files.Remove("ZORDAX.OUT");
    request.message.sender_address = "N0CALL";
    request.message.send_line = "SP N0CALL < ZORDAX";
    request.message.subject = subject;
    // No parser runs here, so the whole subject doubles as the first word; the dispatch may change
    // it, as the empty subject shows.
    request.message.first_word = subject;
    request.message.search_key = "";
    DispatchRequest(run, request);
    std::string reply = ReadFile("ZORDAX.OUT");
    // A reverse search from position 0 can only match at the start, so this asks whether the reply
    // begins with two empty lines.
    if (reply.rfind("\r\n\r\n", 0) == 0) return "database";
    if (reply.find("\r\nNot recognized > ") != std::string::npos) return "not recognized";
    // An absent file reads as "<missing>" and also ends up here, so tests on held or unwritten
    // replies look at the files themselves.
    return "information";
  }
};

TEST_F(DispatchTest, NoDatabaseFileMeansNotRecognized) {
  WriteFile("ROTATE.TRL", " 2\r\nA\r\nB\r\n");
  for (const char* subject : {"W", "WD", "I", "INFO", "12", ""}) {
    SCOPED_TRACE(subject);
    EXPECT_EQ(Answer(subject), "not recognized");
    EXPECT_EQ(request.status_text, "Not recognized ");
  }
  EXPECT_EQ(ReadFile("ROTATE.TRL"), " 2\r\nA\r\nB\r\n");
}

TEST_F(DispatchTest, FirstWordChoosesTheService) {
  WriteFile("ZORDAX.DAT", "Subject: 12 One\r\nline\r\n");
  struct Case {
    const char* first_word;
    const char* service;
  } cases[] = {{"I", "information"},        {"INFO", "information"}, {"W", "database"},
               {"INFORMATION", "database"}, {"IN", "database"},      {"I-INFO", "database"},
               {"I,", "database"},          {"WD", "database"},      {"12", "database"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_word);
    EXPECT_EQ(Answer(c.first_word), c.service);
  }
}

TEST_F(DispatchTest, EmptySubjectIsAnInformationRequestWithoutSubject) {
  EXPECT_EQ(Answer(""), "not recognized");
  // The empty subject is turned into "I" even when the missing database then makes the reply a
  // not-recognized one.
  EXPECT_EQ(request.message.first_word, "I");
  // The database file opens the way to the services and ZORDAX.REP supplies the text; without the
  // first, the answer would again be "not recognized".
  WriteFile("ZORDAX.DAT", "Subject: 12 One\r\n");
  WriteFile("ZORDAX.REP", "info\r\n");
  EXPECT_EQ(Answer(""), "information");
  EXPECT_EQ(request.message.first_word, "I");
  EXPECT_NE(ReadFile("ZORDAX.OUT").find("No request > Sent Information"), std::string::npos);
}

// The prefix is "DB/" but the directory and file are in lower case, so the lookup must also match
// names without regard to case.
TEST_F(DispatchTest, DatabaseFileUnderTheDirectoryPrefix) {
  run.setup.directory_prefix = "DB/";
  files.MakeDirectory("db");
  WriteFile("ZORDAX.DAT", "Subject: 12 One\r\n");  // not where the prefix points
  EXPECT_EQ(Answer("W"), "not recognized");
  WriteFile("db/zordax.dat", "Subject: 12 One\r\n");
  EXPECT_EQ(Answer("W"), "database");
}

// Server mail is logged and answered by nothing: no reply or hold file written, the rotating
// trailer left where it stands, whichever service its subject would have reached.
TEST_F(DispatchTest, ServerMailGetsNoService) {
  // Files for every service are present, so silence can only come from the sender or the subject.
  WriteFile("ZORDAX.DAT", "Subject: 12 One\r\nline\r\n");
  WriteFile("ZORDAX.REP", "info\r\n");
  WriteFile("ROTATE.TRL", " 2\r\nA\r\nB\r\n");
  request.policy.hold = true;
  // With hold on, a split size of 800 names the hold file 800.OUT, hence the check of both output
  // names below.
  request.policy.split_size = 800;
  // Mail counts as the server's own by its sender call, in either case and with or without a
  // route, or by a subject shaped like a reply title, even from an ordinary caller such as N0CALL.
  struct Case {
    const char* sender_call;
    const char* subject;
  } cases[] = {
      {"ZORDAX", "W"}, {"zordax@N1HUB", "I"},      {"N0BBS", "12"},
      {"N0BBS", ""},   {"N0CALL", "ACCEPTED > W"}, {"N0CALL", "NO REQUEST > SENT INFORMATION"}};
  for (bool database : {true, false}) {
    if (!database) files.Remove("ZORDAX.DAT");  // nor the not-recognized reply
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.sender_call) + " | " + c.subject);
      // Answer() does not set the sender call, so it lasts until changed; the user's request at
      // the end has to put N0CALL back.
      request.message.sender_call = c.sender_call;
      Answer(c.subject);
      EXPECT_EQ(request.status_text, "Not answered: server mail");
      EXPECT_FALSE(FileExists("ZORDAX.OUT"));
      EXPECT_FALSE(FileExists("800.OUT"));
      EXPECT_EQ(ReadFile("ROTATE.TRL"), " 2\r\nA\r\nB\r\n");
    }
  }
  // The second pass removed the database, and without it "I" would get the not-recognized reply.
  WriteFile("ZORDAX.DAT", "Subject: 12 One\r\nline\r\n");
  request.message.sender_call = "N0CALL";
  EXPECT_EQ(Answer("I"), "information");  // while a user's request is still answered
  EXPECT_TRUE(FileExists("800.OUT"));
}

// Drives the whole loop, from the bytes of ZORDAX.IN through reading and dispatch to the log
// entries.
class HandleRequestsTest : public ServerTest {
 protected:
  // Runs the request loop over a request file; `after_each` runs after every logged request.
  void Handle(
      const std::string& bytes, const std::function<void()>& after_each = [] {}) {
    WriteFile("ZORDAX.IN", bytes);
    TextReader requests(files, "ZORDAX.IN");
    HandleRequests(run, requests, [&](const std::string& entry) {
      // Stored before `after_each` runs and outside the loop's own state, so the entries of
      // finished requests remain when a later one raises.
      entries.push_back(entry);
      after_each();
    });
  }

  // Grows over repeated calls of Handle(); a test that calls it more than once clears it in
  // between.
  std::vector<std::string> entries;
};

// The first address gains its route from the R: line. Subjects are put in upper case but not
// trimmed: "  i  " becomes "  I  ", which with the separators gives three blanks on each side in
// the log.
TEST_F(HandleRequestsTest, EveryRequestNotRecognizedWithoutDatabase) {
  Handle(
      "SP ZORDAX < N0CALL $1\r\nw\r\nR:261222/1010Z @:HOMEBBS.#AREA.ST.USA.NA #:1\r\nx\r\n/EX\r\n"
      "SP ZORDAX < N1ABC $2\r\n  i  \r\nhello\r\n/EX\r\n"
      "SP ZORDAX < N2DEF $3\r\n\r\nhello\r\n/EX\r\n");
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), NotRecognized("N0CALL@HOMEBBS.#AREA.ST.USA.NA", "W") +
                                        NotRecognized("N1ABC", "  I  ") +
                                        NotRecognized("N2DEF", ""));
  EXPECT_EQ(entries,
            (std::vector<std::string>{
                "12-22-2026 10:11:12  N0CALL@HOMEBBS.#AREA.ST.USA.NA W ** Not recognized  **",
                "12-22-2026 10:11:12  N1ABC   I   ** Not recognized  **",
                "12-22-2026 10:11:12  N2DEF  ** Not recognized  **"}));
}

TEST_F(HandleRequestsTest, DatabaseLookedUpAnewAndSignatureResetPerRequest) {
  WriteFile("ROTATE.TRL", " 2\r\nA\r\nB\r\n");
  const std::string message = "SP ZORDAX < N0CALL $1\r\nw\r\nx\r\n/EX\r\n";
  int handled = 0;
  Handle(message + message + message, [&] {
    // The hook runs between two requests, so the database exists for the second of the three only.
    if (++handled == 1) WriteFile("ZORDAX.DAT", "Subject: 12 One\r\n");
    if (handled == 2) files.Remove("ZORDAX.DAT");
  });
  std::string reply = ReadFile("ZORDAX.OUT");
  const std::string first = NotRecognized("N0CALL", "W");
  ASSERT_EQ(reply.substr(0, first.size()), first);
  // Guards the calls below: with a shorter reply, substr would throw and the subtraction of sizes
  // would wrap around.
  ASSERT_GE(reply.size(), 2 * first.size());
  EXPECT_EQ(reply.substr(first.size(), 4), "\r\n\r\n");  // the second went to the database
  // The third reply equals the first to the byte, signature included, so nothing of the database
  // reply in between carried over.
  EXPECT_EQ(reply.substr(reply.size() - first.size()), first);
  EXPECT_EQ(request.signature, "Talvorin V2.12A");
  EXPECT_EQ(ReadFile("ROTATE.TRL"), " 3\r\nA\r\nB\r\n");  // moved once, by the database reply
  EXPECT_EQ(entries.size(), 3u);
}

TEST_F(HandleRequestsTest, HeaderAsLastLineRaisesAfterEarlierRepliesAreWhole) {
  const std::string first = "SP ZORDAX < N0CALL $1\r\nw\r\nx\r\n/EX\r\n";
  // The first file ends before the subject line, the second right after an unfinished subject line
  // with no body.
  for (const char* tail : {"SP ZORDAX < N1ABC $2\r\n", "SP ZORDAX < N1ABC $2\r\nw"}) {
    SCOPED_TRACE(tail);
    files.Remove("ZORDAX.OUT");
    entries.clear();
    // Stays 0 if nothing is raised, which fails the check below.
    int number = 0;
    try {
      Handle(first + tail);
    } catch (const ExecutionError& error) {
      number = error.number;
    }
    EXPECT_EQ(number, kErrInputPastEnd);
    // The cut-off request leaves neither a partial reply nor a log entry; only the first request
    // shows.
    EXPECT_EQ(ReadFile("ZORDAX.OUT"), NotRecognized("N0CALL", "W"));
    EXPECT_EQ(entries.size(), 1u);
  }
}

// A request file of many requests with every byte value in the subjects.
TEST_F(HandleRequestsTest, ManyRequestsWithAnyBytes) {
  constexpr int kRequests = 20000;
  std::string requests;
  std::string expected;
  std::vector<std::string> expected_entries;
  unsigned seed = 12345;
  for (int i = 0; i < kRequests; ++i) {
    std::string subject;
    // Lengths run from 1 to 40 bytes: i = 0 gives 1, i = 39 gives 40, and i = 40 starts again at
    // 1.
    for (int n = 0; n < 1 + i % 40; ++n) {
      // Unsigned arithmetic wraps by definition, and the fixed seed yields the same subjects on
      // every run.
      seed = seed * 1103515245 + 12345;
      char c = static_cast<char>(seed >> 16);
      // Line ends and 0x1A, the DOS end-of-file mark, would break up the input instead of being
      // part of a subject, so they become '?'.
      if (c == '\n' || c == '\x1A' || c == '\r') c = '?';
      subject += c;
    }
    const std::string call = "N" + std::to_string(i);
    requests += "SP ZORDAX < " + call + " $" + std::to_string(i) + "\r\n" + subject + "\r\n";
    // The route comes from this line: request 9 has 9 % 7 = 2 and is answered at N9@BBS2.#AREA.NA.
    requests += "R:261222/1010Z @:BBS" + std::to_string(i % 7) + ".#AREA.NA\r\nbody\r\n/EX\r\n";
    std::string upper;
    // Only a to z change, by 32, so 'w' (119) becomes 'W' (87); bytes above 0x7F must come through
    // untouched.
    for (char c : subject) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    const std::string address = call + "@BBS" + std::to_string(i % 7) + ".#AREA.NA";
    expected += NotRecognized(address, upper);
    expected_entries.push_back("12-22-2026 10:11:12  " + address + " " + upper +
                               " ** Not recognized  **");
  }
  Handle(requests);
  // Compared as a bool, so that a mismatch does not print the text of 20000 replies.
  EXPECT_TRUE(ReadFile("ZORDAX.OUT") == expected);
  EXPECT_TRUE(entries == expected_entries);
}

// Random lines made of the pieces that matter to the reader: the loop either ends or raises
// input past end, and the reply file holds only whole messages, one per logged request.
TEST_F(HandleRequestsTest, RandomRequestFilesNeverHalfAnswered) {
  // The CR LF piece is listed three times out of 21 so that line ends turn up more often and more
  // requests are completed.
  const char* pieces[] = {"<",
                          " ",
                          "  ",
                          "@",
                          ":",
                          "R:",
                          "/EX",
                          "/ex",
                          "\t",
                          "\r",
                          "N0CALL",
                          "w",
                          "I",
                          "\x00",
                          "\xff",
                          "\x80",
                          "SP ZORDAX < N1ABC $1",
                          "\r\n",
                          "\r\n",
                          "\r\n",
                          "\n"};
  unsigned seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245 + 12345;
    // Gives 15 bits, 0 to 32767, from the upper half of the state.
    return (seed >> 16) & 0x7FFF;
  };
  for (int file = 0; file < 300; ++file) {
    SCOPED_TRACE(file);
    std::string bytes;
    // Between 0 and 199 pieces; 0 makes an empty request file.
    const unsigned count = next() % 200;
    for (unsigned i = 0; i < count; ++i) {
      const char* piece = pieces[next() % std::size(pieces)];
      // As a C string the NUL piece is empty and would add nothing, so its single byte is built by
      // length.
      bytes += piece[0] == '\0' ? std::string(1, '\0') : std::string(piece);
    }
    files.Remove("ZORDAX.OUT");
    entries.clear();
    try {
      Handle(bytes);
    } catch (const ExecutionError& error) {
      EXPECT_EQ(error.number, kErrInputPastEnd);
    }
    std::string reply = ReadFile("ZORDAX.OUT");
    if (entries.empty()) {
      // With no request logged, the reply file must not even have been created.
      EXPECT_EQ(reply, "<missing>");
      continue;
    }
    size_t messages = 0;
    // Counts the /EX lines, each of which closes one message. Stepping by one byte also finds a
    // mark that shares its CR LF with the one before.
    for (size_t at = reply.find("\r\n/EX\r\n"); at != std::string::npos;
         at = reply.find("\r\n/EX\r\n", at + 1)) {
      ++messages;
    }
    EXPECT_EQ(messages, entries.size());
    EXPECT_EQ(reply.rfind("SP ", 0), 0u);
    // The mark is 7 bytes long: CR LF, /EX, CR LF. The file must end with it even when the loop
    // raised in the middle of a request.
    EXPECT_EQ(reply.substr(reply.size() - 7), "\r\n/EX\r\n");
  }
}

}  // namespace
}  // namespace talvorin
