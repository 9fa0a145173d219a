// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <sys/stat.h>
#include <unistd.h>

#include "check/station_fixture.h"
#include "reply/progress_file.h"

namespace talvorin {
namespace {

// Google Test builds a new fixture object for each test, so WriteStation() in the constructor has
// run before each test body of this class begins. A body then writes the files its own case is
// about and calls CheckRequests().
class RequestsSectionTest : public StationTest {
 protected:
  RequestsSectionTest() { WriteStation(); }
};

TEST_F(RequestsSectionTest, HeadersARunPassesOverAndWhy) {
  struct Case {
    const char* name;
    std::string requests;
    // An empty list demands that no problem is found. Notes are not compared here: Ids() without a
    // severity leaves them out.
    std::vector<std::string> problems;
    // Not looked at when problems is empty, so such a case leaves the text empty.
    const char* where;  // of the first problem
  } cases[] = {
      {"whole messages",
       Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX", "SP ZORDAX < N1ABC $2", "12", "", "hi",
              "/EX"}),
       {},
       ""},
      {"nothing after the call",
       Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX", "SP ZORDAX < K1ABC", "W", "", "hi",
              "/EX"}),
       {"requests.nothing-after-call"},
       "ZORDAX.IN line 6"},
      {"two blanks after <",
       Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX", "SP ZORDAX <  K1ABC $2", "W", "", "hi",
              "/EX"}),
       {"requests.not-a-header"},
       "ZORDAX.IN line 6"},
      {"a message without /EX",
       Lines(
           {"SP ZORDAX < N0CALL $1", "W", "", "hi", "SP ZORDAX < N1ABC $2", "12", "", "hi", "/EX"}),
       {"requests.swallowed"},
       "ZORDAX.IN line 5"},
      {"call right after <",
       Lines({"SP ZORDAX <N0CALL $1", "W", "", "hi", "/EX"}),
       {"requests.call-cut"},
       "ZORDAX.IN line 1"},
      {"quoted mail between messages",
       Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX", "John <john@example.com> wrote:", "hi",
              "/EX"}),
       {"requests.call-cut"},
       "ZORDAX.IN line 6"},
      {"file ends after a header",
       Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX", "SP ZORDAX < N1ABC $2"}),
       {"requests.ends-early"},
       "ZORDAX.IN line 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("ZORDAX.IN", c.requests);
    Reset();
    const Section section = CheckRequests();
    EXPECT_EQ(Ids(section), c.problems);
    // EXPECT_EQ above does not end the test on a mismatch, so this line still runs then. It keeps
    // problems[0] from being read on an empty list and Find() from searching a section without
    // findings.
    if (!section.findings.empty() && !c.problems.empty()) {
      EXPECT_EQ(Find(section, c.problems[0]).where, c.where);
    }
  }
}

// A request file only under its shortened name is what a run answers: as the server ZOR.
TEST_F(RequestsSectionTest, ARequestFileOnlyUnderItsShortenedName) {
  WriteFile("ZORDAX", Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX"}));
  WriteFile("ZOR.DAT", Lines({"Subject: 7 Seven", "text"}));
  // The tail is kept in two places, the options and the run, and both must say the same. They are
  // set again below because Reset() comes between the two checks.
  station.options.command_tail = station.run.command_tail = "/:ZORDAX";
  EXPECT_EQ(Ids(CheckCommand()), std::vector<std::string>{"command-line.shortened-name"});
  Reset();
  station.options.command_tail = station.run.command_tail = "/:ZORDAX";
  const Section section = CheckRequests();
  EXPECT_EQ(section.title, "Request file ZORDAX");
  // One row for the request and a last one for the sum. ASSERT ends the test here on another
  // count, since rows[0] is read next.
  ASSERT_EQ(section.rows.size(), 2u);
  EXPECT_NE(section.rows[0].text.find(": Accepted > W, 1 message"), std::string::npos);
  // The request is answered as the server ZOR, from ZOR.DAT, yet the replies still go to a file
  // named after the request file.
  EXPECT_NE(section.rows[0].text.find("to ZORDAX.OUT"), std::string::npos);
}

TEST_F(RequestsSectionTest, EachRequestAsARunReadsIt) {
  WriteFile("ZORDAX.IN", Lines({"SP ZORDAX < W9DEF $4_W1HUB", "file 12",
                                "R:261222/0930Z @:W1HUB.#NE.MA.USA.NOAM #:411", "", "please",
                                "John <john@example.com> wrote:", "/EX", "-- cut here --",
                                "SP ZORDAX < N1ABC $9", "", "", "(no subject)", "/EX"}));
  const Section section = CheckRequests();
  ASSERT_EQ(section.rows.size(), 3u);
  // The call comes from the header, the home BBS from the text after "@:" in the R: line, and the
  // subject is shown in capitals. The 64 characters end just after "1200,", so the rest of the row
  // may change without breaking this test.
  EXPECT_EQ(section.rows[0].text.substr(0, 64),
            "line 1    W9DEF@W1HUB.#NE.MA.USA.NOAM  FILE 12 (split size 1200,");
  EXPECT_EQ(section.rows[1].text.substr(0, 39), "line 9    N1ABC  (empty subject) (split");
  EXPECT_EQ(section.rows[2].text.substr(0, 10), "2 requests");
  // Neither quoted mail inside a message nor a line outside any message harms a request.
  EXPECT_EQ(Ids(section), std::vector<std::string>{});
  // A line between messages is still told, but as something other than a problem: the list of
  // problems above is empty.
  EXPECT_EQ(Find(section, "requests.passed-over").where, "ZORDAX.IN line 8");
}

// Lines a run reads otherwise than their plain text suggests are told where they stand.
TEST_F(RequestsSectionTest, LinesARunReadsOtherwiseThanTheyLook) {
  WriteFile("ZORDAX.IN", Lines({"SP ZORDAX < N0RA $1",
                                "I",
                                "hello",
                                "   /EX",
                                "SP ZORDAX < N0VIC $1",
                                "W",
                                "/EX",
                                "SP ZORDAX < N0RB $2",
                                "W",
                                "John <john@example.com> wrote:",
                                "/EX",
                                "SP ZORDAX < N0RG $3",
                                "W",
                                "R:261222/1010Z @:HUB\t<\tN0SYS #:1",
                                "",
                                "x",
                                "/EX",
                                "SP ZORDAX < N0RH $4",
                                "W",
                                "R:261222/1010Z @:HUB.#A #:1",
                                "/EX"}));
  const Section section = CheckRequests();
  EXPECT_EQ(Ids(section), std::vector<std::string>{});
  EXPECT_EQ(Ids(section, Severity::kNote),
            (std::vector<std::string>{"requests.blank-end-line", "requests.no-forwarding-line",
                                      "requests.home-bbs-cut"}));
  EXPECT_EQ(Find(section, "requests.blank-end-line").where, "ZORDAX.IN line 4");
  EXPECT_EQ(Find(section, "requests.no-forwarding-line").where, "ZORDAX.IN line 10");
  EXPECT_EQ(Find(section, "requests.no-forwarding-line").text,
            "the first body line holds '@' but does not begin with R:, so it is no forwarding "
            "line: replies go to N0RB, with no home BBS");
  // "R:261222/1010Z" fills columns 1 to 14, a blank is 15, "@:" is 16 and 17, and HUB is 18 to 20.
  // The tab that ends the home BBS is therefore column 21.
  EXPECT_EQ(Find(section, "requests.home-bbs-cut").where, "ZORDAX.IN line 14");
  EXPECT_EQ(Find(section, "requests.home-bbs-cut").text,
            "the home BBS ends at column 21 (byte 09h), before the word after '@' does: replies "
            "go to N0RG@HUB");
  // The request in the body after the blanks and /EX is none.
  EXPECT_EQ(RowText(section).find("N0VIC"), std::string::npos);
  // Blanks and /EX as the first body line: the same, no header swallowed.
  WriteFile("ZORDAX.IN",
            Lines({"SP ZORDAX < N0RA $1", "I", "   /EX", "SP ZORDAX < N0VIC $1", "W", "/EX"}));
  Reset();
  const Section first = CheckRequests();
  EXPECT_EQ(Ids(first), std::vector<std::string>{});
  EXPECT_EQ(Find(first, "requests.blank-end-line").where, "ZORDAX.IN line 3");
}

// An end-of-file mark ends the request file for a run: the requests after it are named lost,
// a mark that ends the file is no harm.
TEST_F(RequestsSectionTest, AnEndOfFileMarkWithRequestsAfterIt) {
  // Held apart from the first message because its size goes into the expected count of bytes
  // below.
  const std::string second = Lines({"SP ZORDAX < N0BB $2", "W", "/EX"});
  // A hexadecimal escape takes in every hex digit that follows, so \x1A needs the blank after it:
  // with a letter from a to f there, the byte would be another.
  WriteFile("ZORDAX.IN", "SP ZORDAX < N0RA $1\r\nW\r\nhello\x1A there\r\n/EX\r\n" + second);
  const Section section = CheckRequests();
  const Finding finding = Find(section, "requests.end-of-file-mark");
  EXPECT_EQ(finding.severity, Severity::kProblem);
  EXPECT_EQ(finding.where, "ZORDAX.IN line 3");
  // After the mark come " there" with its line end, 8 bytes, and "/EX" with its own, 5: that makes
  // the 13. The length 65 is 51 characters before the count, 2 digits and 12 after, so a second
  // message long enough for a count of three digits needs 66 here.
  EXPECT_EQ(finding.text.substr(0, 65), "an end-of-file mark (1Ah) stands in this line with " +
                                            std::to_string(13 + second.size()) + " bytes after");
  EXPECT_EQ(RowText(section).find("N0BB"), std::string::npos);
  // The mark is now the last byte, with no request behind it to lose.
  WriteFile("ZORDAX.IN", Lines({"SP ZORDAX < N0RA $1", "W", "/EX"}) + "\x1A");
  Reset();
  EXPECT_EQ(Ids(CheckRequests()), std::vector<std::string>{});
}

TEST_F(RequestsSectionTest, FailedRequestsKeptBesideTheRequestFile) {
  WriteFile("ZORDAX.IN.failed", Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX",
                                       "SP ZORDAX < N1ABC $2", "12", "", "hi", "/EX"}));
  const Finding finding = Find(CheckRequests(), "requests.failed-kept");
  EXPECT_EQ(finding.severity, Severity::kProblem);
  // Two messages, each closed by /EX, give the count. The comparison stops after the word
  // "requests".
  EXPECT_EQ(finding.text.substr(0, 16), "holds 2 requests");
}

TEST_F(RequestsSectionTest, AProgressFileLeftByAKilledRun) {
  WriteFile("ZORDAX.IN", Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX"}));
  WriteFile("ZORDAX.OUT", "whole reply\r\n");
  ProgressRecord record;
  // The identity is read from the file just written, so the record is about this very request
  // file. Changing the inode further down is enough to make it stale.
  record.request = files.Stat("ZORDAX.IN").identity();
  record.read_checksum = RequestChecksum("");
  OutputMark mark;
  mark.name = "ZORDAX.OUT";
  const FileInfo reply = files.Stat("ZORDAX.OUT");
  mark.present = reply.IsFile();
  mark.identity = reply.identity();
  // The reply file is 13 bytes long at this point. What counts as torn later is measured from this
  // length.
  mark.length = reply.length();
  record.outputs.push_back(mark);
  WriteFile("ZORDAX.IN.progress", FormatProgressRecord(record));
  Section section = CheckRequests();
  // The reply file still has the recorded length, so the killed run is worth a note and no more.
  EXPECT_EQ(Find(section, "requests.killed-run").severity, Severity::kNote);

  record.request.inode += 1;  // about another request file
  WriteFile("ZORDAX.IN.progress", FormatProgressRecord(record));
  EXPECT_EQ(Ids(CheckRequests(), Severity::kNote),
            std::vector<std::string>{"requests.stale-progress"});
  // Undone so that the record is about the present request file again; otherwise the checks below
  // would find a stale record instead of a torn reply.
  record.request.inode -= 1;
  WriteFile("ZORDAX.IN.progress", FormatProgressRecord(record));

  // 13 bytes are recorded and 23 are there now, which leaves the 10 of "half a rep" past the mark.
  WriteFile("ZORDAX.OUT", "whole reply\r\nhalf a rep");  // the same file, grown
  section = CheckRequests();
  const Finding torn = Find(section, "requests.killed-run");
  EXPECT_EQ(torn.severity, Severity::kProblem);
  EXPECT_NE(torn.text.find("ZORDAX.OUT holds 10 bytes past what it completed"), std::string::npos);

  // Rewritten in place since: the record proves nothing of it, and the next run starts over.
  record.next = 15;
  record.read_checksum = RequestChecksum("SP ZORDAX < N0C");
  WriteFile("ZORDAX.IN.progress", FormatProgressRecord(record));
  EXPECT_EQ(Ids(CheckRequests(), Severity::kProblem),
            std::vector<std::string>{"requests.killed-run"});
  WriteFile("ZORDAX.IN", Lines({"SP ZORDAX < N9NEW $1", "W", "", "hi", "/EX"}));
  // If the rewrite gave the file another identity, the record would be stale and the check below
  // would test the wrong case. ASSERT stops the test before that.
  ASSERT_EQ(files.Stat("ZORDAX.IN").identity(), record.request);
  EXPECT_EQ(Ids(CheckRequests(), Severity::kNote),
            std::vector<std::string>{"requests.progress-unproven"});
  EXPECT_NE(Find(CheckRequests(), "requests.progress-unproven")
                .text.find("from its beginning (ZORDAX.OUT holds 10 bytes past what it "
                           "completed, which it cuts back)"),
            std::string::npos);
}

// A progress file that a run cannot read is deleted and the run answers the request file from
// its beginning, after it cut away the reply file's torn last message: told as such, not as a
// killed run that goes on where it stopped.
TEST_F(RequestsSectionTest, AProgressFileThatCannotBeRead) {
  WriteFile("ZORDAX.IN", Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX"}));
  // The first message is 19 + 7 + 5 = 31 bytes with its line ends. The second has no /EX, so it is
  // torn and the cut falls at byte 31.
  WriteFile("ZORDAX.OUT", "SP N1ABC < ZORDAX\r\nwhole\r\n/EX\r\nSP N0CALL < ZORDAX\r\nha");
  WriteFile("ZORDAX.IN.progress", "TALVORIN PROGRESS 2\nreq");
  Section section = CheckRequests();
  EXPECT_EQ(Ids(section, Severity::kNote), std::vector<std::string>{"requests.progress-unusable"});
  EXPECT_EQ(Find(section, "requests.progress-unusable").text,
            "cannot be read as a record: the next run deletes it, cuts ZORDAX.OUT back to 31 bytes "
            "(its last message is torn) and answers ZORDAX.IN from its beginning, so requests a "
            "killed run answered may be answered again");

  // mkfifo() fails when the name exists, so the regular file has to go first.
  ASSERT_EQ(unlink("ZORDAX.IN.progress"), 0);
  ASSERT_EQ(mkfifo("ZORDAX.IN.progress", 0666), 0);
  // A plain open of a FIFO for reading waits until someone opens it for writing. Nobody does here,
  // so a check that opened it that way would hang this test.
  section = CheckRequests();
  EXPECT_EQ(Ids(section, Severity::kProblem), std::vector<std::string>{});
  EXPECT_EQ(Find(section, "requests.progress-unusable").text.substr(0, 40),
            "is a FIFO: the next run deletes it, cuts");
}

// A run that holds the request file's lock now: what the section says may change as it goes.
TEST_F(FakeStationTest, ARunUnderWayHoldsTheRequestFilesLock) {
  memory.Put("ZORDAX.IN", Lines({"SP ZORDAX < N0CALL $1", "W", "", "hi", "/EX"}));
  // The same unreadable record as in the test above, but while the lock is held the one note is
  // that a run is under way; nothing is said of the progress file.
  memory.Put("ZORDAX.IN.progress", "TALVORIN PROGRESS 2\nreq");
  // The number given here as the holder of the lock must come out again in the text of the note.
  rights.HoldLock("ZORDAX.IN", 4242);
  const Section section = CheckRequests();
  EXPECT_EQ(Ids(section, Severity::kNote), std::vector<std::string>{"requests.run-under-way"});
  EXPECT_NE(Find(section, "requests.run-under-way").text.find("(process 4242)"), std::string::npos);
}

}  // namespace
}  // namespace talvorin
