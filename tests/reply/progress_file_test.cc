// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/progress_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "context/execution_error.h"
#include "platform/file_system.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

ProgressRecord ARecord() {
  ProgressRecord record;
  record.request = {2049, 1234567, 1766398272123456789};
  record.server_address = "ZORDAX@N0BBS";
  record.next = 4711;
  record.inside_message = true;
  record.read_checksum = 18446744073709551615ull;
  record.outputs = {{"ZORDAX.OUT", true, {2049, 99, 0}, 123456},
                    {"800.OUT", false, {}, 0},
                    {"db/TALVO.LOG", true, {2050, 7, 5}, 61},
                    {std::string("odd name \n end 1 \0", 18), true, {1, 2, 3}, 4}};
  return record;
}

void ExpectSame(const ProgressRecord& a, const ProgressRecord& b) {
  EXPECT_EQ(a.request, b.request);
  EXPECT_EQ(a.server_address, b.server_address);
  EXPECT_EQ(a.next, b.next);
  EXPECT_EQ(a.inside_message, b.inside_message);
  EXPECT_EQ(a.read_checksum, b.read_checksum);
  EXPECT_EQ(a.checksummed, b.checksummed);
  ASSERT_EQ(a.outputs.size(), b.outputs.size());
  for (size_t i = 0; i < a.outputs.size(); ++i) {
    EXPECT_EQ(a.outputs[i].name, b.outputs[i].name);
    EXPECT_EQ(a.outputs[i].present, b.outputs[i].present);
    EXPECT_EQ(a.outputs[i].identity, b.outputs[i].identity);
    EXPECT_EQ(a.outputs[i].length, b.outputs[i].length);
  }
}

TEST(ProgressRecord, ReadsBackWhatWasWrittenAndNothingCutShort) {
  const ProgressRecord record = ARecord();
  const std::string text = FormatProgressRecord(record);
  ProgressRecord read;
  ASSERT_TRUE(ParseProgressRecord(text, &read));
  ExpectSame(read, record);
  // Rewritten in place over a longer record: the bytes left after it are passed over.
  ASSERT_TRUE(
      ParseProgressRecord(text + "leftover of an earlier, longer record\nend 9 0\n", &read));
  ExpectSame(read, record);
  // A record cut anywhere, or with any byte changed, is no record.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(ParseProgressRecord(text.substr(0, cut), &read));
    std::string changed = text;
    changed[cut] ^= 0x01;
    EXPECT_FALSE(ParseProgressRecord(changed, &read));
  }
  EXPECT_FALSE(ParseProgressRecord("", &read));
}

// A record of the first form, written before records held a checksum of the request file, is
// read for its marks, and known for one that proves nothing of the request file.
TEST(ProgressRecord, TheFirstFormIsReadWithoutAChecksum) {
  const std::string record =
      "TALVORIN PROGRESS 1\nrequest 2049 1234567 0\nserver 6 ZORDAX\nnext 4711 0\n"
      "output 1 2049 99 0 123456 10 ZORDAX.OUT\nend 111 422e9e216169a04a\n";
  ProgressRecord read;
  ASSERT_TRUE(ParseProgressRecord(record, &read));
  EXPECT_FALSE(read.checksummed);
  EXPECT_EQ(read.next, 4711);
  ASSERT_EQ(read.outputs.size(), 1u);
  EXPECT_EQ(read.outputs[0].length, 123456);
}

// The file holds the records one after another; the newest whole one counts, whatever stands
// around it: an older whole record, a newer one cut short or torn at any byte, leftovers.
TEST(ProgressRecord, TheNewestWholeRecordCounts) {
  ProgressRecord older = ARecord();
  older.sequence = 7;
  older.next = 100;
  ProgressRecord newer = older;
  newer.sequence = 8;
  newer.next = 200;
  newer.entry_log = "TALVO.LOG";
  newer.entry = "12-22-2026 10:11:12  N0CALL W ** OK **\r\n" + std::string(66, '-') + "\r\n";
  const std::string a = FormatProgressRecord(older);
  const std::string b = FormatProgressRecord(newer);
  ProgressRecord read;
  RecordPlace place;
  ASSERT_TRUE(ParseProgressRecord(a + b, &read, &place));
  ExpectSame(read, newer);
  EXPECT_EQ(read.entry, newer.entry);
  EXPECT_EQ(place.at, static_cast<int64_t>(a.size()));
  EXPECT_EQ(place.length, static_cast<int64_t>(b.size()));
  ASSERT_TRUE(ParseProgressRecord(b + "tail of a record" + a, &read, &place));
  EXPECT_EQ(read.sequence, 8u);
  EXPECT_EQ(place.at, 0);
  for (size_t cut = 0; cut < b.size(); ++cut) {
    SCOPED_TRACE(cut);
    // After the older record, or over the start of the stale bytes at the file's start.
    ASSERT_TRUE(ParseProgressRecord(a + b.substr(0, cut), &read));
    EXPECT_EQ(read.next, 100);
    std::string torn = a + std::string(b.size(), 'x') + a;  // room for it before the newest
    torn.replace(0, cut, b.substr(0, cut));
    ASSERT_TRUE(ParseProgressRecord(torn, &read));
    EXPECT_EQ(read.next, 100);
  }
}

// Each record is written where it cannot touch the newest whole one: a write that fails after
// any of its bytes (a full disk) leaves the record before it to be read.
TEST_F(ServerTest, ARecordCutShortLeavesTheOneBeforeIt) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\nW\r\n/EX\r\n");
  WriteFile("ZORDAX.OUT", "");
  BeginProgress(run, files.InfoOf("ZORDAX.IN").identity(), {"ZORDAX.OUT"});
  for (int request = 1; request <= 4; ++request) {
    SCOPED_TRACE(request);
    // A record a little longer each time, as the outputs grow.
    run.place.next = request;
    AdvanceMark(run, "ZORDAX.OUT", files.InfoOf("ZORDAX.OUT").identity(), 1000 * request);
    const std::string before = ReadFile("ZORDAX.IN.progress");
    ProgressRecord last;
    ASSERT_TRUE(ParseProgressRecord(before, &last));
    for (int64_t room = 0; room < 400; ++room) {
      files.disk_room = room;
      try {
        SaveProgress(run);
        files.disk_room = -1;
        break;  // the whole record went in
      } catch (const ExecutionError& error) {
        EXPECT_EQ(error.number, kErrDiskFull);
      }
      ProgressRecord read;
      ASSERT_TRUE(ParseProgressRecord(ReadFile("ZORDAX.IN.progress"), &read)) << room;
      EXPECT_EQ(read.next, last.next);
      EXPECT_EQ(read.sequence, last.sequence);
    }
    ProgressRecord read;
    ASSERT_TRUE(ParseProgressRecord(ReadFile("ZORDAX.IN.progress"), &read));
    EXPECT_EQ(read.next, request);
  }
}

// An entry of a request with a subject of many kilobytes is not held: the record stays small
// and still counts the request as answered.
TEST_F(ServerTest, AnEntryTooLongToHoldIsNotDue) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\nW\r\n/EX\r\n");
  BeginProgress(run, files.InfoOf("ZORDAX.IN").identity(), {"TALVO.LOG"});
  run.place.next = 7;
  for (size_t size : {16u * 1024, 16u * 1024 + 1}) {
    SCOPED_TRACE(size);
    const std::string entry(size, 'e');
    SaveProgressWithEntry(run, "TALVO.LOG", entry);
    ProgressRecord read;
    ASSERT_TRUE(ParseProgressRecord(ReadFile("ZORDAX.IN.progress"), &read));
    EXPECT_EQ(read.next, 7);
    EXPECT_EQ(EntryDue(run), size <= 16 * 1024);
    EXPECT_EQ(read.entry.size(), size <= 16 * 1024 ? size : 0);
    EntryLogged(run);
  }
  EXPECT_LT(ReadFile("ZORDAX.IN.progress").size(), 3u * 17 * 1024);
}

class TakeUpProgressTest : public ServerTest {
 protected:
  // The identity and length of the request file as a run that locked it sees them.
  void Lock() {
    lock = files.TryLock(run.request_file);
    ASSERT_TRUE(lock);
    request_id = lock->identity();
    length = lock->Length();
  }
  // A record about the request file as it stands, at `next`.
  ProgressRecord RecordAt(int64_t next) {
    ProgressRecord record;
    record.request = request_id;
    record.server_address = "ZORDAX";
    record.next = next;
    record.read_checksum = RequestChecksum(ReadFile("ZORDAX.IN").substr(0, next));
    return record;
  }
  void WriteRecord(const ProgressRecord& record) {
    WriteFile("ZORDAX.IN.progress", FormatProgressRecord(record));
  }
  OutputMark MarkOf(const std::string& name) {
    OutputMark mark;
    mark.name = name;
    const FileInfo info = files.Stat(name);
    mark.present = info.kind != FileInfo::Kind::kMissing;
    mark.identity = info.identity();
    mark.length = info.length();
    return mark;
  }

  std::unique_ptr<LockedFile> lock;
  FileIdentity request_id;
  int64_t length = 0;
};

TEST_F(TakeUpProgressTest, CutsBackWhatTheKilledRunLeftAndGoesOnFromItsPlace) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\nw\r\nx\r\n/EX\r\nSP ZORDAX < B $2\r\nw\r\n");
  WriteFile("ZORDAX.OUT", "whole reply\r\n");
  WriteFile("TALVO.LOG", "heading\r\n");
  Lock();
  ProgressRecord record = RecordAt(25);
  record.inside_message = true;
  record.outputs = {MarkOf("ZORDAX.OUT"), MarkOf("TALVO.LOG"), MarkOf("800.OUT")};
  WriteRecord(record);
  WriteFile("ZORDAX.OUT", "whole reply\r\nSP B < ZORDAX\r\nhalf a mess");
  WriteFile("TALVO.LOG", "heading\r\nentry\r\n---");
  WriteFile("800.OUT", "made by the killed run");

  ASSERT_EQ(TakeUpProgress(run, *lock), TakenUp::kResumed);
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), "whole reply\r\n");
  EXPECT_EQ(ReadFile("TALVO.LOG"), "heading\r\nentry\r\n");  // a whole line of a log stays
  EXPECT_EQ(ReadFile("800.OUT"), "");
  EXPECT_EQ(run.place.next, 25);
  EXPECT_TRUE(run.place.inside_message);
  EXPECT_TRUE(run.place.searched);
  EXPECT_EQ(run.progress.name, "ZORDAX.IN.progress");
  // The marks are the files as they stand now, and this run goes on writing the file.
  ASSERT_EQ(run.progress.outputs.size(), 3u);
  EXPECT_EQ(run.progress.outputs[0].length, 13);
  EXPECT_TRUE(run.progress.outputs[2].present);
  run.place.next = 30;
  SaveProgress(run);
  ProgressRecord saved;
  ASSERT_TRUE(ParseProgressRecord(ReadFile("ZORDAX.IN.progress"), &saved));
  EXPECT_EQ(saved.next, 30);
  DropProgress(run);
  EXPECT_FALSE(FileExists("ZORDAX.IN.progress"));
}

// A run that gets no further than the killed one (it dies on the same request) leaves the file
// as it found it, byte for byte: the glue counts such deaths by it.
TEST_F(TakeUpProgressTest, ARecordThatSaysNothingNewIsNotWrittenAgain) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\nw\r\nx\r\n/EX\r\n");
  WriteFile("ZORDAX.OUT", "whole reply\r\n");
  WriteFile("TALVO.LOG", "heading\r\n");
  Lock();
  ProgressRecord record = RecordAt(25);
  record.outputs = {MarkOf("ZORDAX.OUT"), MarkOf("TALVO.LOG")};
  record.entry_log = "TALVO.LOG";
  record.entry = "entry\r\n";
  WriteRecord(record);
  files.Append("TALVO.LOG", "entry\r\n");
  files.Append("ZORDAX.OUT", "SP A < ZORDAX\r\nhalf");
  const std::string taken = ReadFile("ZORDAX.IN.progress");
  ASSERT_EQ(TakeUpProgress(run, *lock), TakenUp::kResumed);
  EXPECT_FALSE(EntryDue(run));
  SaveProgress(run);
  EXPECT_EQ(ReadFile("ZORDAX.IN.progress"), taken);
  run.place.next = 30;
  SaveProgress(run);
  EXPECT_NE(ReadFile("ZORDAX.IN.progress"), taken);
}

// A hold file or an activity log that another server shares may have grown by its whole replies
// or entries since the kill: nothing of theirs is cut away.
TEST_F(TakeUpProgressTest, LeavesWhatAnotherServerWroteAfterTheMark) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\n");
  WriteFile("800.OUT", "SP A < ZORDAX\r\nwhole\r\n/EX\r\n");
  WriteFile("TALVO.LOG", "heading\r\n");
  Lock();
  ProgressRecord record = RecordAt(0);
  record.outputs = {MarkOf("800.OUT"), MarkOf("TALVO.LOG")};
  WriteRecord(record);
  const std::string separator = std::string(66, '-') + "\r\n";
  const std::string hold =
      ReadFile("800.OUT") + "SP B < ZORDAX\r\nhalf\r\nSP C < QTH\r\nwhole\r\n/EX\r\n";
  const std::string log = "heading\r\nzordax entry\r\n" + separator + "qth entry\r\n" + separator;
  WriteFile("800.OUT", hold);
  WriteFile("TALVO.LOG", log);
  ASSERT_EQ(TakeUpProgress(run, *lock), TakenUp::kResumed);
  EXPECT_EQ(ReadFile("800.OUT"), hold);
  EXPECT_EQ(ReadFile("TALVO.LOG"), log);
}

// The entry due for a request that the record counts as answered: kept when the log holds it
// whole, still due (for the run to append) when it is missing or was torn, whatever another
// server's run wrote after the mark, which stays.
TEST_F(TakeUpProgressTest, TheEntryDueStaysDueUnlessTheLogHoldsIt) {
  const std::string separator = std::string(66, '-') + "\r\n";
  const std::string heading = "heading\r\n";
  const std::string ours = "ours\r\n" + separator;
  const std::string qth = "qth entry\r\n" + separator;
  struct Case {
    const char* name;
    std::string after;  // the log after the mark, as the killed run and others left it
    std::string kept;   // after the take-up
    bool due;
  };
  const Case cases[] = {
      {"there", ours, ours, false},
      {"missing", "", "", true},
      {"torn", ours.substr(0, 9), "", true},
      {"torn between CR and LF", "ours\r", "", true},
      {"another server's after the mark", qth, qth, true},
      {"ours, then another server's", ours + qth, ours + qth, false},
      {"another server's, then ours torn", qth + "our", qth, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files = MemoryFileSystem();
    WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\n");
    WriteFile("TALVO.LOG", heading);
    Lock();
    ProgressRecord record = RecordAt(0);
    record.outputs = {MarkOf("TALVO.LOG")};
    record.entry_log = "TALVO.LOG";
    record.entry = ours;
    WriteRecord(record);
    files.Append("TALVO.LOG", c.after);
    ASSERT_EQ(TakeUpProgress(run, *lock), TakenUp::kResumed);
    EXPECT_EQ(ReadFile("TALVO.LOG"), heading + c.kept);
    EXPECT_EQ(EntryDue(run), c.due);
    if (c.due) {
      EXPECT_EQ(run.progress.entry, ours);
    }
    lock.reset();
    DropProgress(run);
  }
}

TEST_F(TakeUpProgressTest, LeavesAFileThatIsNoLongerTheOneRecorded) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\n");
  WriteFile("ZORDAX.OUT", "taken away by the BBS");
  Lock();
  ProgressRecord record = RecordAt(0);
  record.outputs = {MarkOf("ZORDAX.OUT")};
  record.outputs[0].length = 3;
  WriteRecord(record);
  files.Remove("ZORDAX.OUT");
  WriteFile("ZORDAX.OUT.new", "a new reply file");
  files.Rename("ZORDAX.OUT.new", "ZORDAX.OUT");
  ASSERT_EQ(TakeUpProgress(run, *lock), TakenUp::kResumed);
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), "a new reply file");
}

// A kill can cut a send line anywhere; what is left of it is the killed run's, and goes, but a
// whole send line of another server, or one cut short that cannot be this server's, stays.
TEST_F(TakeUpProgressTest, ASendLineCutShortIsTheKilledRunsOwn) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\n");
  WriteFile("ZORDAX.OUT", "SP A < ZORDAX\r\nwhole\r\n/EX\r\n");
  Lock();
  ProgressRecord record = RecordAt(0);
  record.outputs = {MarkOf("ZORDAX.OUT")};
  const std::string whole = ReadFile("ZORDAX.OUT");
  struct Case {
    const char* tail;
    bool cut;
  } cases[] = {
      {"\r\n\r\nSP N0BBB < ZORD", true}, {"SP K9316HL@HOLDBBS.", true},
      {"SP N0BBB < ZORDAX\r", true},     {"SP ", true},
      {"SP N0BBB < QT", false},          {"SP N0BBB < QTH\r\n", false},
      {"SP N0BBB\r\n", false},           {"SP N0BBB < ZORD\r\nmore\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    WriteRecord(record);
    WriteFile("ZORDAX.OUT", whole + c.tail);
    ASSERT_EQ(TakeUpProgress(run, *lock), TakenUp::kResumed);
    DropProgress(run);
    EXPECT_EQ(ReadFile("ZORDAX.OUT"), c.cut ? whole : whole + c.tail);
  }
}

// Where no birth time tells files apart, a request file on an inode that came back, or one
// rewritten in place, has the identity recorded: the checksum of the bytes before the place
// tells it from the one recorded, and the run starts from its beginning, never skipping a
// request. The outputs are cut back to their marks all the same.
TEST_F(TakeUpProgressTest, ARequestFileThatIsNotTheOneRecordedIsReadFromItsBeginning) {
  files.birth_times = false;
  const std::string old_requests = "SP ZORDAX < A $1\r\nw\r\n/EX\r\nSP ZORDAX < B $2\r\nw\r\n";
  WriteFile("ZORDAX.IN", old_requests);
  WriteFile("ZORDAX.OUT", "whole reply\r\n");
  Lock();
  ProgressRecord record = RecordAt(20);
  record.outputs = {MarkOf("ZORDAX.OUT")};
  lock.reset();
  const uint64_t inode = files.InfoOf("ZORDAX.IN").identity().inode;
  struct Case {
    const char* name;
    std::function<void()> change;
    TakenUp taken_up;
  } cases[] = {
      {"the same file", [] {}, TakenUp::kResumed},
      {"the same file, grown", [&] { files.Append("ZORDAX.IN", "SP ZORDAX < C $3\r\n"); },
       TakenUp::kResumed},
      {"rewritten in place",
       [&] { files.Put("ZORDAX.IN", "SP ZORDAX < X $1\r\nw\r\n/EX\r\nSP ZORDAX < Y $2\r\n"); },
       TakenUp::kRestarted},
      {"rewritten in place, shorter", [&] { files.Put("ZORDAX.IN", "SP ZORDAX < X $1\r\n"); },
       TakenUp::kRestarted},
      {"a new file on the inode that came back",
       [&] {
         files.Remove("ZORDAX.IN");
         files.ReuseInode(inode);
         files.Put("ZORDAX.IN", "SP ZORDAX < N $1\r\nw\r\n/EX\r\nSP ZORDAX < M $2\r\n");
       },
       TakenUp::kRestarted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.Put("ZORDAX.IN", old_requests);
    WriteRecord(record);
    WriteFile("ZORDAX.OUT", "whole reply\r\nSP B < ZORDAX\r\nhalf");
    c.change();
    Lock();
    EXPECT_EQ(files.InfoOf("ZORDAX.IN").identity(), record.request);
    run.place = RequestPlace{};
    EXPECT_EQ(TakeUpProgress(run, *lock), c.taken_up);
    EXPECT_EQ(run.place.next, c.taken_up == TakenUp::kResumed ? 20 : 0);
    EXPECT_EQ(FileExists("ZORDAX.IN.progress"), c.taken_up == TakenUp::kResumed);
    EXPECT_EQ(ReadFile("ZORDAX.OUT"), "whole reply\r\n");
    DropProgress(run);
    lock.reset();
  }
}

TEST_F(TakeUpProgressTest, AProgressFileAboutAnotherRequestFileIsDropped) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\n");
  WriteFile("ZORDAX.OUT", "replies");
  Lock();
  struct Case {
    const char* name;
    std::string bytes;
    TakenUp taken_up;
  } cases[] = {
      {"another file",
       [&] {
         ProgressRecord r;
         r.request = request_id;
         r.request.inode += 1;
         r.outputs = {{"ZORDAX.OUT", true, {}, 0}};  // not the reply file as it stands
         return FormatProgressRecord(r);
       }(),
       TakenUp::kRestarted},
      {"a place beyond the end",
       [&] {
         ProgressRecord r;
         r.request = request_id;
         r.next = length + 1;
         return FormatProgressRecord(r);
       }(),
       TakenUp::kRestarted},
      {"no record", "garbage\n", TakenUp::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("ZORDAX.IN.progress", c.bytes);
    run.place = RequestPlace{};
    EXPECT_EQ(TakeUpProgress(run, *lock), c.taken_up);
    if (c.taken_up == TakenUp::kUnreadable) DropUnreadableProgress(run);
    EXPECT_FALSE(FileExists("ZORDAX.IN.progress"));
    EXPECT_EQ(ReadFile("ZORDAX.OUT"), "replies");
    EXPECT_EQ(run.place.next, 0);
  }
  EXPECT_EQ(TakeUpProgress(run, *lock), TakenUp::kNone);  // none at all
}

}  // namespace
}  // namespace talvorin
