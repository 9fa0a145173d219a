// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Small text helpers of the glue.

#include "glue/glue_text.h"

namespace talvorin::glue {

// Takes apart the glue's short records and numbers and prepares text for writing, from its
// arguments alone, with no state between calls. Settling a journal chains four of these: FirstLine
// cuts the record to one line, Words splits it, Word picks a field and ToNumber reads it. A
// missing field therefore comes out as an empty string or 0, not as an error.
std::string FirstLine(const std::string& bytes) {
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    // Blanks at the end of the line leave `at` and `end` equal, and no empty word is added for
    // them.
    if (end > at) words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string Word(const std::vector<std::string>& words, size_t index) {
  return index < words.size() ? words[index] : std::string();
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int64_t ToNumber(std::string_view text) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string NoControls(std::string_view text) {
  std::string clean(text);
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return clean;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    size_t end = text.find('\n', at);
    lines.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return lines;
    at = end + 1;
  }
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" turns "aba" into "aabaa".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Absolute(const std::string& cwd, const std::string& path) {
  return path.empty() || path[0] == '/' ? path : cwd + "/" + path;
}

}  // namespace talvorin::glue
