// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "run/activity_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "context/execution_error.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

// AppendLogEntry puts this row of dashes, with its own line end, after an entry, so it closes an
// entry and never opens one.
const std::string kSeparator(66, '-');
// 53 bytes: 19 for the send line, 32 for the date line and 2 for the blank line. A cut after 20
// bytes therefore keeps the whole send line and the T of TALVO.
const char kHeading[] = "SP N0BBS < ZORDAX\r\nTALVO log >12-22-2026 10:11:12\r\n\r\n";

// The opening form pads with 25 blanks and cuts at 79 characters, the closing form pads with 27
// and cuts at 80. With 24918978560 the text is 56 characters long, so 23 and 24 blanks are left;
// with 500000 it is 51, and the padding stays whole. A request's entry gets 40 blanks and is cut
// to 74 characters before "SRV>:" goes in front: an entry of 38 keeps 36 of them. A minus sign
// takes the place of the blank before the number.
TEST(StatusLineText, ThreeForms) {
  struct Case {
    StatusForm form;
    // Needs 64 bits, as 24918978560 does not fit in 32. The request form does not show it.
    int64_t memory;
    std::string entry;
    std::string text;
  } cases[] = {
      {StatusForm::kOpening, 500000, "",
       "SRV>:Talvorin V2.12A processing begun, Mem = 500000" + std::string(25, ' ')},
      {StatusForm::kOpening, 24918978560, "",
       "SRV>:Talvorin V2.12A processing begun, Mem = 24918978560" + std::string(23, ' ')},
      {StatusForm::kOpening, 123456789012345, "",
       "SRV>:Talvorin V2.12A processing begun, Mem = 123456789012345" + std::string(19, ' ')},
      {StatusForm::kOpening, 0, "",
       "SRV>:Talvorin V2.12A processing begun, Mem = 0" + std::string(25, ' ')},
      {StatusForm::kOpening, -4096, "",
       "SRV>:Talvorin V2.12A processing begun, Mem =-4096" + std::string(25, ' ')},
      {StatusForm::kClosing, 500000, "",
       "SRV>:Talvorin V2.12A processing ended, Mem = 500000" + std::string(27, ' ')},
      {StatusForm::kClosing, 24918978560, "",
       "SRV>:Talvorin V2.12A processing ended, Mem = 24918978560" + std::string(24, ' ')},
      {StatusForm::kRequest, 0, "12-22-2026 10:11:12  N1ABC WD ** OK **",
       "SRV>:12-22-2026 10:11:12  N1ABC WD ** OK **" + std::string(36, ' ')},
      {StatusForm::kRequest, 0, std::string(100, 'e'), "SRV>:" + std::string(74, 'e')},
      {StatusForm::kRequest, 0, "short", "SRV>:short" + std::string(40, ' ')},
      {StatusForm::kRequest, 0, "", "SRV>:" + std::string(40, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StatusLineText(c.form, "Talvorin V2.12A", c.memory, c.entry), c.text);
  }
  // The banner's first 15 characters.
  EXPECT_EQ(StatusLineText(StatusForm::kOpening, "Talvorin V2.12A and more", 1, ""),
            "SRV>:Talvorin V2.12A processing begun, Mem = 1" + std::string(25, ' '));
}

// Opening the log shows nothing on the screen, but it records the file name, which the error log
// reports if the run fails later.
TEST_F(ServerTest, OpenActivityLogCreatesItWithItsHeading) {
  OpenActivityLog(run);
  EXPECT_EQ(ReadFile("TALVO.LOG"), kHeading);
  EXPECT_EQ(run.last_file_opened, "TALVO.LOG");
  EXPECT_EQ(fake.screen, "");
}

// An existing log is left as it is, but for one that holds nothing but the beginning of its
// heading (a run killed between creating it and writing its heading, a heading cut short on a
// full disk): it gets its heading, unless another run holds the log's lock, as a run that
// writes a heading does.
TEST_F(ServerTest, OpenActivityLogLeavesAnExistingLogAloneButForAHeadingLeftUnwritten) {
  const std::string heading = kHeading;
  struct Case {
    const char* name;
    std::string log;
    bool locked;
    std::string after;
  };
  // A heading cut short is recognised even when its date is not this run's, and the new heading
  // carries this run's time. Other differing text, such as another callsign, makes the file a log
  // to be left alone. The cut at size() - 1 lacks only the final line feed, the smallest loss that
  // must still be noticed.
  const Case cases[] = {
      {"entries", "old\r\nentries, no line end", false, "old\r\nentries, no line end"},
      {"a whole heading", heading, false, heading},
      {"another time's heading", "SP N0BBS < ZORDAX\r\nTALVO log >01-02-2025 03:04:05\r\n\r\n",
       false, "SP N0BBS < ZORDAX\r\nTALVO log >01-02-2025 03:04:05\r\n\r\n"},
      {"a whole heading and an entry", heading + "entry\r\n", false, heading + "entry\r\n"},
      {"empty", "", false, heading},
      {"a heading cut short", heading.substr(0, 20), false, heading},
      {"another time's heading cut short", "SP N0BBS < ZORDAX\r\nTALVO log >01-0", false, heading},
      {"a heading cut short of its last line end", heading.substr(0, heading.size() - 1), false,
       heading},
      {"another setup's heading cut short", "SP N9XYZ < ZORDAX\r\n", false,
       "SP N9XYZ < ZORDAX\r\n"},
      {"empty, and another run writing its heading", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh file system for each case, or the log of the case before would still be there.
    files = MemoryFileSystem();
    // The lower-case name checks that an existing log is found whatever its case, and that no
    // second one is created beside it in capitals.
    WriteFile("talvo.log", c.log);
    // Declared outside the if so that the lock is still held while OpenActivityLog runs; it is
    // released at the end of each pass.
    std::unique_ptr<LockedFile> other_run;
    if (c.locked) other_run = files.TryLock("talvo.log");
    OpenActivityLog(run);
    EXPECT_EQ(ReadFile("talvo.log"), c.after);
    EXPECT_FALSE(FileExists("TALVO.LOG"));
  }
}

// A disk that fills up while the heading is written: the error goes to the trap, and the next
// run, with room again, writes the heading over what was cut short.
TEST_F(ServerTest, AHeadingCutShortOnAFullDiskIsWrittenByTheNextRun) {
  // Room for 20 of the heading's 53 bytes, so the write fails part way.
  files.disk_room = 20;
  try {
    OpenActivityLog(run);
    ADD_FAILURE() << "no execution error";
  } catch (const ExecutionError& error) {
    EXPECT_EQ(error.number, kErrDiskFull);
  }
  // The bytes that did fit stay in the file; the next call has to recognise them as the beginning
  // of a heading.
  EXPECT_EQ(ReadFile("TALVO.LOG"), std::string(kHeading).substr(0, 20));
  // A negative value lifts the limit.
  files.disk_room = -1;
  OpenActivityLog(run);
  EXPECT_EQ(ReadFile("TALVO.LOG"), kHeading);
}

TEST_F(ServerTest, OpenActivityLogLeavesALogThatCannotBeReadAlone) {
  files.MakeDirectory("TALVO.LOG");
  OpenActivityLog(run);  // no error here; appending to it later is one
  EXPECT_EQ(files.InfoOf("TALVO.LOG").kind, FileInfo::Kind::kDirectory);
  EXPECT_EQ(run.last_file_opened, "TALVO.LOG");
}

// The prefix is put before the name as it stands, so it must bring its own backslash. The file
// system finds "logs" for "LOGS\", while last_file_opened keeps the spelling of the setup.
TEST_F(ServerTest, OpenActivityLogUnderTheDirectoryPrefix) {
  files.MakeDirectory("logs");
  run.setup.directory_prefix = "LOGS\\";
  OpenActivityLog(run);
  EXPECT_EQ(ReadFile("logs/TALVO.LOG"), kHeading);
  EXPECT_EQ(run.last_file_opened, "LOGS\\TALVO.LOG");
}

TEST_F(ServerTest, OpenActivityLogThatCannotBeCreatedRaises) {
  run.setup.directory_prefix = "NODIR\\";
  try {
    OpenActivityLog(run);
    FAIL() << "no error";
  } catch (const ExecutionError& error) {
    EXPECT_EQ(error.number, kErrPathNotFound);
  }
  // The name is recorded even though the open fails, so that the error report can say which file
  // was at fault.
  EXPECT_EQ(run.last_file_opened, "NODIR\\TALVO.LOG");
}

// The entry goes straight after the last byte of the log: "x" has no line end, and the result
// begins "xentry one".
TEST_F(ServerTest, AppendLogEntryAddsTheEntryAndTheSeparator) {
  WriteFile("TALVO.LOG", "x");
  run.last_file_opened = "ZORDAX.OUT";
  AppendLogEntry(run, "entry one");
  // The length of 9 is needed because the text holds a NUL; without it the string would end after
  // "bytes ".
  AppendLogEntry(run, std::string("bytes \0\xff\x1b", 9));
  EXPECT_EQ(ReadFile("TALVO.LOG"), "xentry one\r\n" + kSeparator + "\r\n" +
                                       std::string("bytes \0\xff\x1b", 9) + "\r\n" + kSeparator +
                                       "\r\n");
  EXPECT_EQ(run.last_file_opened, "ZORDAX.OUT");  // appending records no name
  EXPECT_EQ(fake.screen, "");
}

// A directory in the log's place, which OpenActivityLog passes over, becomes an error at the first
// append.
TEST_F(ServerTest, AppendLogEntryFailureRaises) {
  files.MakeDirectory("TALVO.LOG");
  try {
    AppendLogEntry(run, "entry");
    FAIL() << "no error";
  } catch (const ExecutionError& error) {
    EXPECT_EQ(error.number, kErrPathFileAccess);
  }
}

// Only the request form changes run.log_entry, so an error after the closing line would still
// carry the last request's entry. The entry is kept with its 40 blanks.
TEST_F(ServerTest, ShowStatusLineKeepsThePaddedEntryForTheErrorLog) {
  run.log_entry = "";
  fake.free_memory = 777;
  ShowStatusLine(run, StatusForm::kOpening);
  EXPECT_EQ(run.log_entry, "");
  ShowStatusLine(run, StatusForm::kRequest, "an entry");
  EXPECT_EQ(run.log_entry, "an entry" + std::string(40, ' '));
  ShowStatusLine(run, StatusForm::kClosing);
  EXPECT_EQ(run.log_entry, "an entry" + std::string(40, ' '));
  // Stops the test here if a line is missing, as the checks below index the list.
  ASSERT_EQ(fake.status_lines.size(), 3u);
  EXPECT_EQ(fake.status_lines[0],
            "SRV>:Talvorin V2.12A processing begun, Mem = 777" + std::string(25, ' '));
  EXPECT_EQ(fake.status_lines[1], "SRV>:an entry" + std::string(40, ' '));
  EXPECT_EQ(fake.status_lines[2],
            "SRV>:Talvorin V2.12A processing ended, Mem = 777" + std::string(27, ' '));
}

}  // namespace
}  // namespace talvorin
