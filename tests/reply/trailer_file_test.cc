// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The trailer files: cached in memory between the requests of a run while they stay the same
// version, and read again as soon as they are another.

#include "reply/trailer_file.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/server_test.h"

namespace talvorin {
namespace {

class TrailerFileTest : public ServerTest {
 protected:
  // What a request reads of the trailer: its lines, each followed by "|".
  std::string Read(const std::string& name) {
    TrailerFile trailer(run, name);
    std::string lines;
    std::string_view line;
    while (trailer.lines().NextLine(&line)) lines.append(line).append("|");
    return lines;
  }

  // The bytes of the file changed where the version does not show it: the same inode, size
  // and times. Only a request that reads the file itself sees them.
  void ChangeBehindTheVersion(const std::string& path, const std::string& bytes) {
    MemoryFileSystem::Snapshot snapshot = files.TakeSnapshot();
    ASSERT_EQ(snapshot[path].bytes.size(), bytes.size());
    snapshot[path].bytes = bytes;
    files.PutSnapshot(snapshot);
  }
};

// Each case reads the trailer for one request, changes it, and reads it for the next request of
// the same run. A change behind the version tells which of the two the second request read:
// the copy cached (the old lines) or the file (the new ones).
TEST_F(TrailerFileTest, CachedWhileTheVersionStaysReadAgainOnceItChanges) {
  enum class Change { kBehindTheVersion, kEdited, kEditedAndSettled, kReplacedSameSize };
  struct Case {
    const char* what;
    bool settled;   // a second passes before the first request
    size_t filler;  // bytes of a third line after the 22 of the first two, to make it large
    Change change;
    bool second_cached;  // the second request reads the old lines
  };
  static const Case kCases[] = {
      {"settled, same version", true, 0, Change::kBehindTheVersion, true},
      {"just written, same version", false, 0, Change::kBehindTheVersion, false},
      {"settled, a byte over the largest cached", true, kLargestCachedTrailer - 21,
       Change::kBehindTheVersion, false},
      {"settled, the largest cached", true, kLargestCachedTrailer - 22, Change::kBehindTheVersion,
       true},
      {"settled, edited", true, 0, Change::kEdited, false},
      {"settled, edited and settled again", true, 0, Change::kEditedAndSettled, false},
      {"settled, replaced by a file of the same size", true, 0, Change::kReplacedSameSize, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    files = MemoryFileSystem();
    run.file_cache.reset();
    const std::string filler = c.filler == 0 ? "" : std::string(c.filler - 2, 'f') + "\r\n";
    const std::string filler_line = c.filler == 0 ? "" : filler.substr(0, c.filler - 2) + "|";
    WriteFile("ZORDAX.TRL", "73 de N0BBS\r\nGood DX\r\n" + filler);
    if (c.settled) files.now_ns += 1000000000;
    const std::string old_lines = "73 de N0BBS|Good DX|" + filler_line;
    EXPECT_EQ(Read("ZORDAX.TRL"), old_lines);

    const std::string new_text = "73 de N0XYZ\r\nGood DX\r\n" + filler;
    switch (c.change) {
      case Change::kBehindTheVersion:
        ChangeBehindTheVersion("ZORDAX.TRL", new_text);
        break;
      case Change::kEdited:
        WriteFile("ZORDAX.TRL", new_text);
        break;
      case Change::kEditedAndSettled:
        WriteFile("ZORDAX.TRL", new_text);
        files.now_ns += 1000000000;
        break;
      case Change::kReplacedSameSize:
        files.Remove("ZORDAX.TRL");
        WriteFile("ZORDAX.TRL", new_text);
        break;
    }
    const std::string new_lines = "73 de N0XYZ|Good DX|" + filler_line;
    EXPECT_EQ(Read("ZORDAX.TRL"), c.second_cached ? old_lines : new_lines);
    // Whatever the second request read, an edit with a new version is read by the third.
    WriteFile("ZORDAX.TRL", "QRT\r\n");
    EXPECT_EQ(Read("ZORDAX.TRL"), "QRT|");
  }
}

// Each trailer is cached under its own name: one edited leaves the other cached.
TEST_F(TrailerFileTest, EachTrailerCachedOnItsOwn) {
  WriteFile("REQWHAT.TRL", "Ask by number\r\n");
  WriteFile("ZORDAX.TRL", "73\r\n");
  files.now_ns += 1000000000;
  EXPECT_EQ(Read("REQWHAT.TRL"), "Ask by number|");
  EXPECT_EQ(Read("ZORDAX.TRL"), "73|");
  WriteFile("ZORDAX.TRL", "QRT\r\n");
  ChangeBehindTheVersion("REQWHAT.TRL", "Ask by letter\r\n");
  EXPECT_EQ(Read("REQWHAT.TRL"), "Ask by number|");
  EXPECT_EQ(Read("ZORDAX.TRL"), "QRT|");
}

}  // namespace
}  // namespace talvorin
