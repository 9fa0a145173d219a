// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/progress_file.h"

#include <gtest/gtest.h>

#include <string>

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

class TakeUpProgressTest : public ServerTest {
 protected:
  // The identity and length of the request file as a run that locked it sees them.
  void Lock() {
    lock = files.TryLock(run.request_file);
    ASSERT_TRUE(lock);
    request_id = lock->identity();
    length = lock->Length();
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
  ProgressRecord record;
  record.request = request_id;
  record.server_address = "ZORDAX";
  record.next = 25;
  record.inside_message = true;
  record.outputs = {MarkOf("ZORDAX.OUT"), MarkOf("TALVO.LOG"), MarkOf("800.OUT")};
  WriteRecord(record);
  WriteFile("ZORDAX.OUT", "whole reply\r\nSP B < ZORDAX\r\nhalf a mess");
  WriteFile("TALVO.LOG", "heading\r\nentry\r\n---");
  WriteFile("800.OUT", "made by the killed run");

  ASSERT_TRUE(TakeUpProgress(run, request_id, length));
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), "whole reply\r\n");
  EXPECT_EQ(ReadFile("TALVO.LOG"), "heading\r\n");
  EXPECT_EQ(ReadFile("800.OUT"), "");
  EXPECT_EQ(run.place.next, 25);
  EXPECT_TRUE(run.place.inside_message);
  EXPECT_TRUE(run.place.searched);
  EXPECT_EQ(run.progress_name, "ZORDAX.IN.progress");
  // The marks are the files as they stand now, and the file is kept for this run.
  ASSERT_EQ(run.outputs.size(), 3u);
  EXPECT_EQ(run.outputs[0].length, 13);
  EXPECT_TRUE(run.outputs[2].present);
  run.place.next = 30;
  SaveProgress(run);
  ProgressRecord saved;
  ASSERT_TRUE(ParseProgressRecord(ReadFile("ZORDAX.IN.progress"), &saved));
  EXPECT_EQ(saved.next, 30);
  DropProgress(run);
  EXPECT_FALSE(FileExists("ZORDAX.IN.progress"));
}

// A hold file or an activity log that another server shares may have grown by its whole replies
// or entries since the kill: nothing of theirs is cut away.
TEST_F(TakeUpProgressTest, LeavesWhatAnotherServerWroteAfterTheMark) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\n");
  WriteFile("800.OUT", "SP A < ZORDAX\r\nwhole\r\n/EX\r\n");
  WriteFile("TALVO.LOG", "heading\r\n");
  Lock();
  ProgressRecord record;
  record.request = request_id;
  record.server_address = "ZORDAX";
  record.outputs = {MarkOf("800.OUT"), MarkOf("TALVO.LOG")};
  WriteRecord(record);
  const std::string separator = std::string(66, '-') + "\r\n";
  const std::string hold =
      ReadFile("800.OUT") + "SP B < ZORDAX\r\nhalf\r\nSP C < QTH\r\nwhole\r\n/EX\r\n";
  const std::string log = "heading\r\nzordax entry\r\n" + separator + "qth entry\r\n" + separator;
  WriteFile("800.OUT", hold);
  WriteFile("TALVO.LOG", log);
  ASSERT_TRUE(TakeUpProgress(run, request_id, length));
  EXPECT_EQ(ReadFile("800.OUT"), hold);
  EXPECT_EQ(ReadFile("TALVO.LOG"), log);
}

TEST_F(TakeUpProgressTest, LeavesAFileThatIsNoLongerTheOneRecorded) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\n");
  WriteFile("ZORDAX.OUT", "taken away by the BBS");
  Lock();
  ProgressRecord record;
  record.request = request_id;
  record.outputs = {MarkOf("ZORDAX.OUT")};
  record.outputs[0].length = 3;
  WriteRecord(record);
  files.Remove("ZORDAX.OUT");
  WriteFile("ZORDAX.OUT.new", "a new reply file");
  files.Rename("ZORDAX.OUT.new", "ZORDAX.OUT");
  ASSERT_TRUE(TakeUpProgress(run, request_id, length));
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), "a new reply file");
}

TEST_F(TakeUpProgressTest, AProgressFileAboutAnotherRequestFileIsDropped) {
  WriteFile("ZORDAX.IN", "SP ZORDAX < A $1\r\n");
  WriteFile("ZORDAX.OUT", "replies");
  Lock();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"another file",
       [&] {
         ProgressRecord r;
         r.request = request_id;
         r.request.inode += 1;
         r.outputs = {{"ZORDAX.OUT", true, {}, 0}};
         return FormatProgressRecord(r);
       }()},
      {"a place beyond the end",
       [&] {
         ProgressRecord r;
         r.request = request_id;
         r.next = length + 1;
         return FormatProgressRecord(r);
       }()},
      {"no record", "garbage\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("ZORDAX.IN.progress", c.bytes);
    run.place = RequestPlace{};
    EXPECT_FALSE(TakeUpProgress(run, request_id, length));
    EXPECT_FALSE(FileExists("ZORDAX.IN.progress"));
    EXPECT_EQ(ReadFile("ZORDAX.OUT"), "replies");
    EXPECT_EQ(run.place.next, 0);
  }
  EXPECT_FALSE(TakeUpProgress(run, request_id, length));  // none at all
}

}  // namespace
}  // namespace talvorin
