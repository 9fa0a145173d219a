// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Text helpers shared by every subsystem. Texts are 8-bit byte strings, never decoded; a blank
// is byte 32 and positions in the documents count from 1.

#ifndef TALVORIN_TEXT_TEXT_H_
#define TALVORIN_TEXT_TEXT_H_

#include <ctime>
#include <string>
#include <string_view>

namespace talvorin {

// Byte-wise comparison on unsigned codes; a proper prefix sorts first.
bool IsGreater(std::string_view a, std::string_view b);

// A sender name that compares greater than two blanks.
bool IsKnownName(std::string_view name);

// Only a-z change; every other byte stays. UpperCaseInPlace changes `text` in its own storage,
// for a loop that reuses one string.
inline char UpperCaseByte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string UpperCase(std::string_view text);
void UpperCaseInPlace(std::string* text);
// Only A-Z change; every other byte stays.
std::string LowerCase(std::string_view text);

// Removes blanks (byte 32 only) at the start, the end, or both.
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);
std::string_view Trim(std::string_view text);

// True when `text` contains `part`.
inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Decimal text of a value, with one blank in front when it is not negative (" 2", "-3",
// " 0.5"). Whole values show all their digits and no point; other values the shortest form that
// reads back to the same 32-bit value; minus zero is written as zero.
std::string NumberText(double value);

// The value of the number a text begins with: leading blanks, tabs and line feeds skipped, an
// optional sign, digits with an optional point, or "&H" (upper-case H only) and hexadecimal
// digits. Read straight to the nearest 32-bit value, which is infinite for a number too large
// for 32 bits. A text without a number gives 0.
float NumberValue(std::string_view text);

// A number read by NumberValue, or the result of arithmetic on 32-bit values, as the nearest
// 32-bit value. Raises overflow (6) when that is infinite. A sum or product of two 32-bit values
// worked out in 64 bits comes out here as 32-bit arithmetic gives it.
float ToSingle(double value);

// "MM-DD-YYYY" and "HH:MM:SS" of a local time.
std::string DateText(const std::tm& time);
std::string TimeText(const std::tm& time);

}  // namespace talvorin

#endif  // TALVORIN_TEXT_TEXT_H_
