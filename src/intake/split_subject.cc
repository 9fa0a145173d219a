// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/split_subject.h"

#include <algorithm>

#include "text/text.h"

namespace talvorin {

namespace {

constexpr int kWordLimit = 7;

}  // namespace

SubjectWords CutSubjectWords(std::string_view subject) {
  SubjectWords words;
  std::string digits;  // the digits of the word being read
  int count = 0;
  bool in_word = false;
  unsigned char word_first = 0;  // the first byte of the word being read
  const std::string upper = UpperCase(subject);
  const std::string_view text(upper);
  // Run by run of bytes between blanks; the end of the subject counts as one more blank.
  for (size_t at = 0; at <= text.size();) {
    const size_t blank = std::min(text.find(' ', at), text.size());
    if (blank > at) {
      const std::string_view run = text.substr(at, blank - at);
      if (!in_word) word_first = static_cast<unsigned char>(run.front());
      in_word = true;
      if (count == 0) words.first_word.append(run);
      for (char c : run) {
        if (c >= '0' && c <= '9') digits += c;
      }
    }
    at = blank + 1;
    // Only a word that begins with a visible byte is completed by a blank.
    if (!in_word || word_first <= 32) continue;
    ++count;
    in_word = false;
    if (!digits.empty()) {
      words.search_key.swap(digits);
      digits.clear();
    }
    if (count == kWordLimit) break;
  }
  return words;
}

void SplitSubject(RequestMessage& message) {
  SubjectWords words = CutSubjectWords(message.subject);
  message.first_word = std::move(words.first_word);
  message.search_key = std::move(words.search_key);
}

}  // namespace talvorin
