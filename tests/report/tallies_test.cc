// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "report/tallies.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux_file_system.h"
#include "report/figures.h"
#include "report/log_lines.h"
#include "report/server_directory.h"
#include "support/temp_dir.h"

namespace talvorin {
namespace {

void Write(const std::string& name, const std::string& bytes) {
  // Binary mode keeps the CR LF as given. The stream is a temporary that closes at the end of the
  // statement, so the file is complete before a test reads it.
  std::ofstream(name, std::ios::binary) << bytes;
}

// A failed ASSERT returns from this helper only. The calling test goes on and fails again where it
// opens the file.
void WriteGzip(const std::string& name, const std::string& bytes) {
  gzFile file = gzopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
  // Closing writes out what zlib still holds and the gzip trailer; without it the file would read
  // as cut short.
  gzclose(file);
}

// Reads and counts one error log, as a server directory without a glue log is counted.
void CountErrorLog(const std::string& path, Tallies& tallies) {
  std::vector<ExecutionErrorEntry> entries;
  // Reading only gathers the entries and counting comes after, which leaves room for DateErrors
  // between the two where a glue log exists.
  ReadErrorLog(path, tallies, entries);
  CountErrors(entries, tallies);
}

const std::string kHeading = "SP N0BBS < ZORDAX\r\nTALVO log >12-01-2026 08:00:00\r\n\r\n";
const std::string kSeparator = "------------------------------------------------------------------";

// An entry takes two lines, its own and the hyphens, which matters where a test expects a line
// number.
std::string Entry(const std::string& line) { return line + "\r\n" + kSeparator + "\r\n"; }

TEST(LogLines, LineEndsLongLinesAndTheLastLine) {
  ScopedTempDir dir;
  const std::string long_line(LogLines::kLongestLine + 10, 'x');
  // Seven lines: LF and CR LF both end a line, and a CR alone stays inside its line. The last has
  // no line end at all and must still be returned.
  Write("log", "a\r\nb\n\nlone\rcr\r\n" + long_line + "\nafter\nlast");
  LogLines lines;
  std::string error;
  ASSERT_TRUE(lines.Open("log", &error));
  std::string_view line;
  bool cut = false;
  const char* expected[] = {"a", "b", "", "lone\rcr"};
  for (const char* want : expected) {
    ASSERT_TRUE(lines.Next(&line, &cut));
    EXPECT_EQ(line, want);
    EXPECT_FALSE(cut);
  }
  // The ten bytes beyond the longest line are dropped, not returned as a line of their own: the
  // next call gives "after".
  ASSERT_TRUE(lines.Next(&line, &cut));
  EXPECT_TRUE(cut);
  EXPECT_EQ(line.size(), LogLines::kLongestLine);
  ASSERT_TRUE(lines.Next(&line, &cut));
  EXPECT_EQ(line, "after");
  // The cut line counts once: a, b, the empty line, the one with the lone CR and the long one are
  // 1 to 5.
  EXPECT_EQ(lines.line_number(), 6);
  ASSERT_TRUE(lines.Next(&line, &cut));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(lines.Next(&line, &cut));
  // Next returns false at the end of the log and on a failed read alike. The empty error tells
  // that this was the end.
  EXPECT_EQ(lines.error(), "");
}

TEST(LogLines, CompressedAndDamagedCompressed) {
  ScopedTempDir dir;
  WriteGzip("log.gz", "one\r\ntwo\r\n");
  LogLines lines;
  std::string error;
  ASSERT_TRUE(lines.Open("log.gz", &error));
  std::string_view line;
  bool cut = false;
  ASSERT_TRUE(lines.Next(&line, &cut));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(lines.Next(&line, &cut));
  EXPECT_EQ(line, "two");
  EXPECT_FALSE(lines.Next(&line, &cut));
  EXPECT_EQ(lines.error(), "");

  // Cut short, as a disk that filled while logrotate compressed leaves it.
  std::ifstream in("log.gz", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A gzip file ends in eight bytes, a checksum and the length of the data. Six of them go, so the
  // compressed lines are whole and only the trailer shows the damage.
  Write("cut.gz", bytes.substr(0, bytes.size() - 6));
  LogLines cut_lines;
  ASSERT_TRUE(cut_lines.Open("cut.gz", &error));
  // How many lines come before the failure is left open; what counts is that the loop ends and
  // error() then says why.
  while (cut_lines.Next(&line, &cut)) {
  }
  EXPECT_NE(cut_lines.error(), "");

  EXPECT_FALSE(LogLines().Open("missing", &error));
  EXPECT_NE(error, "");
}

// A log of several pieces of the reader, plain and gzip: lines of every length across the
// ends of the pieces, and at them a CR LF cut in two, a line too long, and a line that ends
// with its piece.
TEST(LogLines, LinesAcrossThePiecesOfALongLog) {
  ScopedTempDir dir;
  std::vector<std::string> expected;
  std::string bytes;
  // Adds a line to the log and, beside it, what the reader must return: the line cut to the
  // longest length, without its line end.
  auto add = [&](const std::string& line, const char* end) {
    bytes += line + end;
    expected.push_back(line.substr(0, LogLines::kLongestLine));
  };
  // Lines up to `before` bytes before the end of piece `piece`: the start of the next line.
  auto lines_up_to = [&](size_t piece, size_t before) {
    // A line added here is well under 200 bytes, so the loop stops short of the target by more
    // than `before` bytes. The subtraction below therefore cannot wrap round. The lengths run
    // through n % 97, so line ends fall at many offsets, and every third line ends in a bare LF.
    for (int n = 0; bytes.size() + 200 + before < piece * LogLines::kPieceSize; ++n) {
      add("entry " + std::to_string(n) + std::string(n % 97, 'x'), n % 3 == 0 ? "\n" : "\r\n");
    }
    // The z's fill the gap exactly. They carry no line end: the caller adds it, or more text
    // first.
    return std::string(piece * LogLines::kPieceSize - before - bytes.size(), 'z');
  };
  add(lines_up_to(1, 1), "\r\n");  // the CR ends the first piece
  // The z's stand before kLongestLine y's, so the line is too long and must come back cut, with
  // the next line still found after it.
  add(lines_up_to(2, 1000) + std::string(LogLines::kLongestLine, 'y'), "\r\n");
  add(lines_up_to(3, 1), "\n");  // the LF ends the third piece
  // Ordinary lines run across the end of the fourth piece. The z's fill the fifth to its last
  // byte, and "last" starts the sixth without a line end.
  add(lines_up_to(5, 0) + "last", "");
  Write("log", bytes);
  WriteGzip("log.gz", bytes);
  for (const char* name : {"log", "log.gz"}) {
    SCOPED_TRACE(name);
    LogLines lines;
    std::string error;
    ASSERT_TRUE(lines.Open(name, &error));
    std::string_view line;
    bool cut = false;
    size_t count = 0;
    while (lines.Next(&line, &cut)) {
      // Checked before the index below, so a reader that returns too many lines fails the test
      // instead of reading past the vector.
      ASSERT_LT(count, expected.size());
      ASSERT_EQ(line, expected[count]) << "line " << count + 1;
      // The expected lines are already cut, so only the one that was too long has exactly this
      // size.
      EXPECT_EQ(cut, expected[count].size() == LogLines::kLongestLine);
      ++count;
    }
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(lines.error(), "");
  }
}

// Ten entries are written, of which seven are requests: an abort, a restart and a torn line are
// the others.
TEST(CountActivityLog, TalliesOfAFixture) {
  ScopedTempDir dir;
  Write("TALVO.LOG",
        kHeading + Entry("12-01-2026 09:00:00  N0CALL W ** OK **") +
            Entry("12-01-2026 09:30:00  N0CALL 12 ** OK **") +
            Entry("12-02-2026 10:00:00  W9DEF@HUB.#NE 12 ** OK **") +
            Entry("12-02-2026 10:05:00  W9DEF@HUB.#NE WD ** OK **") +
            Entry("12-03-2026 23:00:00  N1ABC  ** Blank Subject **") +
            Entry("12-03-2026 23:10:00  N1ABC HELP ** Not recognized  **") +
            Entry("*** Talvorin aborted, not enough memory available try re-booting system") +
            Entry("*** Talvorin restarted ZORDAX.IN at its beginning: not proven the file a "
                  "killed run left") +
            "12-03-2026 23:20:00  N1ABC I ** O\r\n" + kSeparator + "\r\n" +
            Entry("12-04-2026 00:00:00  F5XYZ@F6HUB I ** OK **"));
  struct Case {
    Period period;
    long requests, catalogue, record, information, damaged;
    int first, last;
  };
  // A 0 leaves that end of the period open. From 12-02 on, five requests remain: 12, WD, the blank
  // subject, HELP and the last I. The damaged line counts in every row, even in the one that ends
  // before its date, and so do the abort and the restart. The first and last dates are those of
  // the requests counted, not the bounds of the period.
  const Case cases[] = {
      {{0, 0}, 7, 1, 2, 2, 1, 20261201, 20261204},
      {{20261202, 0}, 5, 0, 1, 2, 1, 20261202, 20261204},
      {{0, 20261202}, 4, 1, 2, 0, 1, 20261201, 20261202},
      {{20261203, 20261203}, 2, 0, 0, 1, 1, 20261203, 20261203},
  };
  for (const Case& c : cases) {
    // Shows both dates side by side, since multiplying shifts the first by eight digits:
    // 2026120320261203 for the last row.
    SCOPED_TRACE(c.period.since * 100000000L + c.period.until);
    Tallies tallies;
    // Counting adds to what the tallies hold, so each period starts with new ones.
    tallies.period = c.period;
    DirectoryTallies directory;
    CountActivityLog("TALVO.LOG", tallies, directory);
    EXPECT_EQ(tallies.requests, c.requests);
    EXPECT_EQ(tallies.kinds[static_cast<int>(RequestKind::kCatalogue)], c.catalogue);
    EXPECT_EQ(tallies.kinds[static_cast<int>(RequestKind::kRecord)], c.record);
    EXPECT_EQ(tallies.kinds[static_cast<int>(RequestKind::kInformation)], c.information);
    EXPECT_EQ(tallies.damaged, c.damaged);
    EXPECT_EQ(tallies.low_memory, 1);
    EXPECT_EQ(tallies.restarts, 1);
    EXPECT_EQ(tallies.first_date, c.first);
    EXPECT_EQ(tallies.last_date, c.last);
  }
  Tallies tallies;
  DirectoryTallies directory;
  CountActivityLog("TALVO.LOG", tallies, directory);
  EXPECT_EQ(tallies.hours[9], 2);
  // The blank subject at 23:00 and HELP at 23:10; the torn line of 23:20 adds nothing.
  EXPECT_EQ(tallies.hours[23], 2);
  EXPECT_EQ(tallies.statuses["Not recognized "], 1);
  EXPECT_EQ(tallies.senders["W9DEF@HUB.#NE"].requests, 2);
  // The home BBS is what follows the "@" of the sender, counted once per request: W9DEF sent two.
  EXPECT_EQ(tallies.home_bbs["HUB.#NE"], 2);
  EXPECT_EQ(tallies.home_bbs["F6HUB"], 1);
  CollectRecordSenders(directory);
  ASSERT_EQ(directory.records.count("12"), 1u);
  // Asked for once by N0CALL and once by W9DEF@HUB.#NE, so two requests and two senders.
  EXPECT_EQ(directory.records["12"].requests, 2);
  EXPECT_EQ(directory.records["12"].senders.size(), 2u);
  EXPECT_EQ(directory.records.count(" HELP"), 0u);  // HELP got the not-recognized reply
  // The blank subject counts as a request for information. The torn "I" line of the same sender
  // does not.
  EXPECT_EQ(directory.information["N1ABC"], 1);
  EXPECT_EQ(directory.information["F5XYZ@F6HUB"], 1);
  ASSERT_EQ(tallies.damaged_lines.size(), 1u);
  EXPECT_EQ(tallies.damaged_lines[0].line, 20);
  EXPECT_EQ(tallies.damaged_lines[0].text, "12-03-2026 23:20:00  N1ABC I ** O");
}

TEST(CountErrorLog, EntriesInThePeriod) {
  ScopedTempDir dir;
  const std::string padding(40, ' ');
  Write("ERROR.LOG",
        "*** Talvorin *** Execution error # 53\r\n"
        "File not found, system can't find requested Filename.ext\r\n"
        "12-02-2026 10:00:00  N0CALL W ** OK **" +
            padding + "\r\nLast file opened ZORDAX.TRL\r\n" + kSeparator +
            "\r\n"
            "*** Talvorin *** Execution error # 61\r\n"
            "See ERROR.DOC for this number  61\r\n"
            "\r\nLast file opened ZORDAX.IN\r\n" +
            kSeparator +
            "\r\n"
            "*** Talvorin *** Execution error # 70\r\n"
            "See ERROR.DOC for this number  70\r\n");  // torn: the disk was full
  Tallies all;
  CountErrorLog("ERROR.LOG", all);
  EXPECT_EQ(all.errors, 3);
  // Error 61 has an empty line in place of its request, and 70 breaks off before one. Both count
  // as errors even so, the torn one without its closing hyphens.
  EXPECT_EQ(all.undated_errors, 2);
  EXPECT_EQ(all.errors_by_number[53], 1);
  ASSERT_EQ(all.error_entries.size(), 3u);
  EXPECT_EQ(all.error_entries[0].date, 20261202);
  EXPECT_EQ(all.error_entries[0].time, "10:00:00");
  EXPECT_EQ(all.error_entries[0].last_file, "ZORDAX.TRL");
  EXPECT_EQ(all.error_entries[1].last_file, "ZORDAX.IN");

  Tallies december_2;
  december_2.period = {20261202, 20261202};
  CountErrorLog("ERROR.LOG", december_2);
  // With a period set, an entry without a date cannot be placed in it, so only error 53 remains.
  EXPECT_EQ(december_2.errors, 1);
  EXPECT_EQ(december_2.damaged, 0);
}

// An ERROR.LOG entry of a run that had logged no request: heading, explanation, an empty line
// where the request would stand, the last file, the hyphens.
std::string UndatedError(int number, const std::string& explanation) {
  return "*** Talvorin *** Execution error # " + std::to_string(number) + "\r\n" + explanation +
         "\r\n\r\nLast file opened REQWHAT.TRL\r\n" + kSeparator + "\r\n";
}

// The glue log's lines of a run's screen at an error, as the glue keeps them.
std::string GlueReport(const std::string& when, const std::string& server, int number,
                       const std::string& explanation) {
  // The prefix stands on every line of a report, and the server's name in it tells one server's
  // lines from another's. The heading is the screen's form, with two spaces and "ERROR" in
  // capitals, unlike the one in ERROR.LOG.
  const std::string prefix = when + " talvorin-serve: " + server + ": ";
  return prefix + "*** Talvorin ***  Execution ERROR # " + std::to_string(number) + "\n" + prefix +
         explanation + "\n" + prefix + "Recorded in ERROR.LOG  see ERROR.DOC for added help\n";
}

TEST(DateErrors, UndatedEntriesTakeTheGlueLogsDateInTheirPeriod) {
  ScopedTempDir dir;
  const std::string bad = "Path/File access error";
  const std::string full = "Disk full";
  // Three errors of runs the glue started, one of a run it did not (from cron, say, with no
  // glue line), and a dated one after a request of its run.
  Write("ERROR.LOG", UndatedError(75, bad) + UndatedError(61, full) + UndatedError(75, bad) +
                         UndatedError(75, bad) + "*** Talvorin *** Execution error # 61\r\n" +
                         full + "\r\n01-20-2027 09:00:00  N0CALL W ** OK **" +
                         std::string(40, ' ') + "\r\n" + kSeparator + "\r\n");
  // The glue's reports, another server's between them, and one that ERROR.LOG lacks (it
  // could not be written then).
  Write("glue.log", "2026-11-30 23:00:00 talvorin-serve: QTH: runs\n" +
                        GlueReport("2026-11-30 23:59:59", "QTH", 75, bad) +
                        "2026-12-01 00:00:01 talvorin-serve: ZORDAX: *** Talvorin ***  "
                        "Execution ERROR # 75\n" +
                        GlueReport("2026-12-01 00:00:05", "QTH", 61, full) +
                        GlueReport("2026-12-20 08:00:00", "QTH", 70, "Permission denied") +
                        GlueReport("2027-01-03 12:00:00", "QTH", 75, bad) +
                        GlueReport("2027-01-20 09:00:00", "QTH", 61, full));
  struct Case {
    Period period;
    long errors;
  } cases[] = {
      {{20261101, 20261130}, 1}, {{20261201, 20261231}, 1}, {{20270101, 20270131}, 2}, {{}, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.period.since) + " to " + std::to_string(c.period.until));
    Tallies tallies;
    tallies.period = c.period;
    std::vector<ExecutionErrorEntry> entries;
    ReadErrorLog("ERROR.LOG", tallies, entries);
    std::vector<GlueErrorLine> reports;
    ReadGlueLog("glue.log", "QTH", tallies, reports);
    // The line "runs" and ZORDAX's heading are no reports of QTH. Its five are 75, 61, 70, 75 and
    // 61.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[1].explanation, full);
    // Must come after both logs are read and before CountErrors, which chooses by the dates set
    // here.
    DateErrors(entries, reports);
    CountErrors(entries, tallies);
    EXPECT_EQ(tallies.errors, c.errors);
    // The second of the three 75s found no report of its own: the run without the glue.
    EXPECT_EQ(tallies.undated_errors, 1);
  }
  std::vector<ExecutionErrorEntry> entries;
  Tallies tallies;
  ReadErrorLog("ERROR.LOG", tallies, entries);
  std::vector<GlueErrorLine> reports;
  ReadGlueLog("glue.log", "QTH", tallies, reports);
  DateErrors(entries, reports);
  // Entries 75, 61, 75, 75, 61 meet reports 75, 61, 70, 75, 61 in order. Report 70 fits no entry.
  // One 75 of January could belong to the third entry or the fourth; the later one takes it and
  // the third keeps 0.
  const int dates[] = {20261130, 20261201, 0, 20270103, 20270120};
  ASSERT_EQ(entries.size(), 5u);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].date, dates[i]) << i;
  EXPECT_EQ(entries[0].time, "23:59:59");
  EXPECT_EQ(entries[4].time, "09:00:00");  // its own request's time
}

TEST(DateErrors, LogsTooLongToAlignAsAWholeMatchedFromTheNewestBack) {
  // 3,000 entries and 3,001 reports: one report (an error ERROR.LOG could not take) more.
  std::vector<ExecutionErrorEntry> entries(3000);
  std::vector<GlueErrorLine> reports;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].number = 60 + static_cast<int>(i % 7);
    // The dates are a running count, not days of a calendar, so an entry's date shows which report
    // it was given: entry 1501 gets 20261602.
    reports.push_back({20260101 + static_cast<int>(i), "12:00:00", entries[i].number, ""});
    // The numbers of the entries run from 60 to 66, so this 70 fits none of them and has to be
    // passed over.
    if (i == 1500) reports.push_back({20990101, "00:00:00", 70, ""});
  }
  DateErrors(entries, reports);
  // The oldest entry lies beyond the extra report when matching from the newest back. Its right
  // date shows that the match did not slip by one there.
  EXPECT_EQ(entries.front().date, 20260101);
  EXPECT_EQ(entries[1501].date, 20261602);
  EXPECT_EQ(entries.back().date, 20260101 + 2999);
}

TEST(RotatedCopies, OldestFirst) {
  ScopedTempDir dir;
  for (const char* name : {"TALVO.LOG", "TALVO.LOG.1", "TALVO.LOG.2.gz", "TALVO.LOG.10.gz",
                           "TALVO.LOG.old", "TALVO.LOGS", "ERROR.LOG.1"}) {
    Write(name, "");
  }
  // The copies are ordered by number, the highest being the oldest: 10 comes before 2, which an
  // order by text would not give. The log itself comes last, and ".old" and "TALVO.LOGS" are no
  // copies.
  EXPECT_EQ(
      RotatedCopies("TALVO.LOG"),
      (std::vector<std::string>{"TALVO.LOG.10.gz", "TALVO.LOG.2.gz", "TALVO.LOG.1", "TALVO.LOG"}));
  // ERROR.LOG itself does not exist here, so its one copy is listed alone.
  EXPECT_EQ(RotatedCopies("ERROR.LOG"), (std::vector<std::string>{"ERROR.LOG.1"}));
  std::filesystem::create_directory("logs");
  Write("logs/TALVO.LOG.1", "");
  // The names come back with the directory they were asked with, ready to be opened.
  EXPECT_EQ(RotatedCopies("logs/TALVO.LOG"), (std::vector<std::string>{"logs/TALVO.LOG.1"}));
}

TEST(CountServerDirectory, RecordsAndHeldRepliesByTheServersFiles) {
  ScopedTempDir dir;
  Write("TALVORIN.CFG", "N0BBS\r\nZORDAX\r\n \r\n1500\r\n0\r\n");
  Write("ZORDAX.DAT", "Subject: 12 Antennas\r\nbody\r\nSubject: 7 Coax\r\n");
  Write("TALSPLIT.CFG", "F6HUB 800 HOLD\r\n");
  Write("TALVO.LOG", kHeading + Entry("12-01-2026 09:30:00  N0CALL 12 ** OK **") +
                         Entry("12-01-2026 09:31:00  N0CALL 99 ** OK **") +
                         Entry("12-01-2026 09:32:00  N0CALL@X 99 ** OK **") +
                         Entry("12-01-2026 09:33:00  N1ABC HELP ** OK **") +
                         Entry("12-04-2026 00:00:00  F5XYZ@F6HUB I ** OK **") +
                         Entry("12-04-2026 00:00:00  F5XYZ@F6HUB  ** Blank Subject **") +
                         Entry("12-04-2026 00:00:00  N0CALL INFO ** OK **"));
  LinuxFileSystem files;
  Tallies tallies;
  CountServerDirectory(files, "ZORDAX", {}, "", tallies);
  EXPECT_EQ(tallies.server_addresses, std::vector<std::string>{"ZORDAX"});
  // The two requests of F5XYZ@F6HUB, whose home BBS has the HOLD line in TALSPLIT.CFG.
  EXPECT_EQ(tallies.held, 2);
  const Figures figures = ComputeFigures(tallies);
  // Records 12 and 99 and the word HELP, the most requested first.
  ASSERT_EQ(figures.records.size(), 3u);
  EXPECT_EQ(figures.records[0].number, "99");
  EXPECT_EQ(figures.records[0].requests, 2);
  EXPECT_EQ(figures.records[0].calls, 1);  // N0CALL, local and forwarded
  EXPECT_FALSE(figures.records[0].found);
  ASSERT_EQ(figures.not_found.size(), 2u);  // 99, and HELP, which names no record
  EXPECT_EQ(figures.not_found[1].number, "");
  EXPECT_EQ(figures.not_found[1].word, "HELP");
  // Two requests for 99 and one for HELP.
  EXPECT_EQ(figures.not_found_requests, 3);
  // The requests whose sender has no "@": 12, 99, HELP and INFO.
  EXPECT_EQ(figures.local_requests, 4);
  // Calls are counted here, not requests: three came forwarded, one from N0CALL and two from
  // F5XYZ.
  EXPECT_EQ(figures.forwarded_calls, 2);
}

}  // namespace
}  // namespace talvorin
