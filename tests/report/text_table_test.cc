// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "report/text_table.h"

#include <gtest/gtest.h>

#include <string>

namespace talvorin {
namespace {

TEST(SameBytes, EveryLengthAndEveryPlaceOfADifference) {
  for (size_t size = 0; size <= 20; ++size) {
    const std::string a(size, 'a');
    EXPECT_TRUE(SameBytes(a, std::string(size, 'a'))) << size;
    EXPECT_FALSE(SameBytes(a, std::string(size + 1, 'a'))) << size;
    for (size_t at = 0; at < size; ++at) {
      std::string b = a;
      b[at] = 'b';
      EXPECT_FALSE(SameBytes(a, b)) << size << " " << at;
    }
  }
}

// The key of item n: near keys of every length, every third with a home BBS after it.
std::string KeyOf(long n) {
  std::string key(1, 'N');
  key += std::to_string(n);
  if (n % 3 == 0) key += "@HUB.#NE.MA.USA.NOAM";
  return key;
}

TEST(TextTable, KeysKeptIdsStableAcrossGrowth) {
  TextTable<long> table;
  EXPECT_EQ(table.Find("N0CALL"), -1);
  // Near keys of every length, given from a buffer that is overwritten after each.
  std::string buffer;
  for (long n = 0; n < 5000; ++n) {
    buffer = KeyOf(n);
    bool added = false;
    EXPECT_EQ(table.Insert(buffer, &added), static_cast<uint32_t>(n));
    EXPECT_TRUE(added);
    table.item(static_cast<uint32_t>(n)).value = n;
  }
  table[""] = -1;  // an empty subject or address is a key like any other
  ASSERT_EQ(table.size(), 5001u);
  for (long n = 0; n < 5000; ++n) {
    const std::string key = KeyOf(n);
    ASSERT_EQ(table.Find(key), n);
    EXPECT_EQ(table.item(static_cast<uint32_t>(n)).key, key);
    bool added = false;
    EXPECT_EQ(table.Insert(key, &added), static_cast<uint32_t>(n));
    EXPECT_FALSE(added);
  }
  EXPECT_EQ(table[""], -1);
  EXPECT_EQ(table.count("N1@HUB.#NE.MA.USA.NOAM"), 0u);

  // A long key has blocks of its own; a table moved keeps its keys, and the one moved from is
  // empty and usable.
  const std::string long_key(100000, 'x');
  table[long_key] = 7;
  TextTable<long> moved = std::move(table);
  EXPECT_EQ(moved[long_key], 7);
  EXPECT_EQ(moved.Find("N4999"), 4999);
  EXPECT_EQ(table.size(), 0u);  // NOLINT(bugprone-use-after-move): moved from on purpose
  table["N0CALL"] = 1;
  EXPECT_EQ(table.Find("N0CALL"), 0);
  EXPECT_EQ(moved.Find("N0CALL"), -1);
}

}  // namespace
}  // namespace talvorin
