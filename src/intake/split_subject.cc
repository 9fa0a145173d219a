// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/split_subject.h"

#include "text/text.h"

namespace talvorin {

namespace {

constexpr int kWordLimit = 7;

}  // namespace

SubjectWords CutSubjectWords(std::string_view subject) {
  SubjectWords words;
  std::string current;
  std::string digits;
  int count = 0;
  std::string padded = UpperCase(subject);
  padded += ' ';
  for (char c : padded) {
    if (c != ' ') {
      current += c;
      if (count == 0) words.first_word += c;
      if (c >= '0' && c <= '9') digits += c;
      continue;
    }
    if (current.empty() || static_cast<unsigned char>(current[0]) <= 32) continue;
    ++count;
    current.clear();
    if (!digits.empty()) {
      words.search_key = digits;
      digits.clear();
    }
    if (count == kWordLimit) break;
  }
  return words;
}

void SplitSubject(ServerContext& ctx) {
  SubjectWords words = CutSubjectWords(ctx.request.subject);
  ctx.request.first_word = std::move(words.first_word);
  ctx.request.search_key = std::move(words.search_key);
}

}  // namespace talvorin
