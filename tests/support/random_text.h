// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Random text files for the tests that hold a fast path to a plain one: database files and
// information files with every line end the readers meet (CR LF, LF, a lone CR inside a line),
// heading lines dense or sparse with near misses, lines longer than a read, a byte-order mark
// at the start, and an end-of-file mark anywhere, inside a heading too.

#ifndef TALVORIN_TESTS_SUPPORT_RANDOM_TEXT_H_
#define TALVORIN_TESTS_SUPPORT_RANDOM_TEXT_H_

#include <random>
#include <string>

namespace talvorin {

// A database file of headings numbered from 1 ("Subject: <n> words"); `dense` puts a heading
// before nearly every line. Its size is about `size` bytes.
inline std::string RandomDatabase(std::mt19937& rng, size_t size, bool dense) {
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  auto ending = [&]() -> std::string { return chance(25) ? "\n" : "\r\n"; };
  auto words = [&](size_t length) {
    std::string text;
    while (text.size() < length) {
      text += static_cast<char>('a' + rng() % 26);
      if (rng() % 6 == 0) text += ' ';
      if (rng() % 200 == 0) text += '\r';  // a lone CR stays in its line
    }
    return text;
  };
  std::string text = chance(30) ? "\xEF\xBB\xBF" : "";
  int number = 0;
  while (text.size() < size) {
    const int kind = static_cast<int>(rng() % 100);
    if (kind < (dense ? 60 : 8)) {
      text += "Subject: " + std::to_string(++number) + " " + words(rng() % 40) + ending();
    } else if (kind < (dense ? 70 : 12)) {
      static const char* const kNearMisses[] = {
          "Subjec", "subject: 1", " Subject: 1", "S", "Subject", "SSubject: 2", ""};
      text += std::string(kNearMisses[rng() % 7]) + ending();
    } else if (kind == 99 && chance(20)) {
      text += words(70000 + rng() % 70000) + ending();  // longer than a read
    } else {
      text += words(rng() % 90) + ending();
    }
  }
  if (chance(15)) text.resize(text.size() - 1 - rng() % 3);  // a last line without its end
  if (chance(50)) {
    // An end-of-file mark: anywhere, or just after a heading's first bytes.
    size_t at = rng() % (text.size() + 1);
    if (chance(30)) {
      const size_t heading = text.find("\nSubject: ", at);
      if (heading != std::string::npos) at = heading + 1 + rng() % 12;
    }
    text.insert(at, 1, '\x1a');
    if (chance(50)) text += "\r\nSubject: 999999 after the mark\r\n";
  }
  return text;
}

}  // namespace talvorin

#endif  // TALVORIN_TESTS_SUPPORT_RANDOM_TEXT_H_
