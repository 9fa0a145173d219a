// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Small text helpers of the glue: the words of its records and lock files, numbers as it
// writes them, the lines of a notice, and paths made absolute.

#ifndef TALVORIN_GLUE_GLUE_TEXT_H_
#define TALVORIN_GLUE_GLUE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvorin::glue {

// The first line of `bytes`, without its line end.
std::string FirstLine(const std::string& bytes);

// The words of a line, split at blanks and tabs; Word gives one, empty beyond the last.
std::vector<std::string> Words(std::string_view line);
std::string Word(const std::vector<std::string>& words, size_t index);

bool AllDigits(std::string_view text);  // false when empty
// The decimal number the text begins with; 0 when it begins with none.
int64_t ToNumber(std::string_view text);

// Control bytes shown as "?": the BBS also ends a line at a lone CR, so none may end a notice
// early or start another message.
std::string NoControls(std::string_view text);

// The lines of `text`, split at LF (the last one after the last LF, empty when it ends in one).
std::vector<std::string> SplitLines(std::string_view text);

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// `path` under `cwd` unless it is absolute (or empty).
std::string Absolute(const std::string& cwd, const std::string& path);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_GLUE_TEXT_H_
