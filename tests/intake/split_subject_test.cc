// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/split_subject.h"

#include <gtest/gtest.h>

#include "support/server_test.h"

namespace talvorin {
namespace {

TEST(CutSubjectWords, Subjects) {
  struct Case {
    const char* subject;
    const char* first_word;
    const char* search_key;
  } cases[] = {
      {"W", "W", ""},
      {"", "", ""},
      {"     ", "", ""},
      {"  WD", "WD", ""},
      {"FIND 146.52 REPEATER", "FIND", "14652"},
      {"A1B2", "A1B2", "12"},
      {"CALL 123 AND 45", "CALL", "45"},
      {"CALL 123 AND", "CALL", "123"},  // a later word without digits keeps the key
      {"W,", "W,", ""},
      {"W.", "W.", ""},
      {"12-34", "12-34", "1234"},
      {"  A   B  7  ", "A", "7"},
      // Seven words at most: digits in the eighth and later words are ignored.
      {"A B C D E F 7", "A", "7"},
      {"A B C D E F G 8", "A", ""},
      {"1 2 3 4 5 6 7 8 9", "1", "7"},
      // A word that begins with a tab is never completed: it takes every later byte but blanks.
      {"\tW 12 X", "\tW12X", ""},
      {"W \t12 X", "W", ""},
      {"W 5 \t12 X", "W", "5"},
      {"w 12", "W", "12"},
      {"\xC4\xFF 9", "\xC4\xFF", "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    SubjectWords words = CutSubjectWords(c.subject);
    EXPECT_EQ(words.first_word, c.first_word);
    EXPECT_EQ(words.search_key, c.search_key);
  }
}

class SplitSubjectTest : public ServerTest {};

TEST_F(SplitSubjectTest, ReplacesTheValuesOfThePreviousRequest) {
  request.message.subject = "FILE 12";
  SplitSubject(request.message);
  EXPECT_EQ(request.message.first_word, "FILE");
  EXPECT_EQ(request.message.search_key, "12");
  request.message.subject = "";
  SplitSubject(request.message);
  EXPECT_EQ(request.message.first_word, "");
  EXPECT_EQ(request.message.search_key, "");
}

}  // namespace
}  // namespace talvorin
