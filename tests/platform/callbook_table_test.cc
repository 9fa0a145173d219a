// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The packed callbook table holds what the map of LoadCallbook holds, for both file forms.

#include <string>

#include "platform/resident_callbook.h"
#include "support/test_dir.h"

namespace talvorin {
namespace {

void ExpectSameEntries(const std::string& path, const std::string& absent) {
  CallbookEntries entries;
  CallbookTable table;
  ASSERT_TRUE(LoadCallbook(path, &entries));
  ASSERT_TRUE(LoadCallbook(path, &table));
  for (const auto& [call, name] : entries) {
    SCOPED_TRACE(call);
    std::string found;
    ASSERT_TRUE(table.Find(call, &found));
    EXPECT_EQ(found, name);
  }
  std::string found = "untouched";
  EXPECT_FALSE(table.Find(absent, &found));
  EXPECT_EQ(found, "untouched");
}

TEST(CallbookTable, ListHoldsTheFirstEntryOfEveryCall) {
  ScopedTempDir dir;
  std::string text = "; calls\r\nn0call smith\r\nN0CALL Jones\r\n";
  for (int i = 0; i < 5000; ++i) {  // enough calls for the index to grow several times
    text += "K" + std::to_string(i) + "XY, Name" + std::to_string(i % 7) + "\r\n";
  }
  WriteFile("calls.txt", text);
  ExpectSameEntries("calls.txt", "W1AW");
  CallbookTable table;
  ASSERT_TRUE(LoadCallbook("calls.txt", &table));
  std::string name;
  ASSERT_TRUE(table.Find("N0CALL", &name));
  EXPECT_EQ(name, "SMITH");
}

TEST(CallbookTable, LicenceFormKeepsTheHighestIdentifier) {
  ScopedTempDir dir;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    std::string call = "W" + std::to_string(i % 1000) + "AB";
    text += "EN|" + std::to_string((i * 7919) % 3001) + "|||" + call + "|L|||First" +
            std::to_string(i) + "|\r\n";
  }
  WriteFile("EN.dat", text);
  ExpectSameEntries("EN.dat", "N0CALL");
}

TEST(CallbookTable, UnreadableFileLeavesItEmpty) {
  ScopedTempDir dir;
  CallbookTable table;
  EXPECT_FALSE(LoadCallbook("missing.txt", &table));
  std::string name;
  EXPECT_FALSE(table.Find("N0CALL", &name));
}

}  // namespace
}  // namespace talvorin
