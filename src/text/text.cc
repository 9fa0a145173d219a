// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "text/text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "context/execution_error.h"

namespace talvorin {

bool IsGreater(std::string_view a, std::string_view b) {
  // std::char_traits<char> compares as unsigned char, which is the byte order wanted here.
  return a.compare(b) > 0;
}

bool IsKnownName(std::string_view name) { return IsGreater(name, "  "); }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  UpperCaseInPlace(&out);
  return out;
}

void UpperCaseInPlace(std::string* text) {
  for (char& c : *text) c = UpperCaseByte(c);
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimLeft(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view TrimRight(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string NumberText(double value) {
  if (value == 0) value = 0;  // minus zero reads as zero
  std::string digits;
  if (std::isfinite(value) && value == std::trunc(value)) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    digits = buffer;
  } else {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value),
                                std::chars_format::fixed);
    digits.assign(buffer, result.ptr);
  }
  return value < 0 ? digits : " " + digits;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

float NumberValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  // The number's own characters go whole to strtof, which rounds them once, straight to the
  // nearest 32-bit value: a pass through a 64-bit value would round twice.
  std::string number;
  if (text.size() - i >= 2 && text[i] == '&' && text[i + 1] == 'H') {
    number = "0x";
    for (i += 2; i < text.size() && HexDigit(text[i]) >= 0; ++i) number += text[i];
    return number.size() == 2 ? 0 : std::strtof(number.c_str(), nullptr);
  }
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
  bool point = false;
  bool any_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      number += c;
    } else if (c == '.' && !point) {
      point = true;
      number += c;
    } else {
      break;
    }
  }
  if (!any_digit) return 0;
  return std::strtof(number.c_str(), nullptr);
}

float ToSingle(double value) {
  // Halfway between the largest 32-bit value and 2^128: below it a value rounds to the largest
  // 32-bit value, from it on to infinity.
  constexpr double kOverflowEdge = 0x1.ffffffp127;
  if (!(std::fabs(value) < kOverflowEdge)) RaiseExecutionError(kErrOverflow);
  if (std::fabs(value) > FLT_MAX) return value < 0 ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(value);
}

std::string DateText(const std::tm& time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", time.tm_mon + 1, time.tm_mday,
                time.tm_year + 1900);
  return buffer;
}

std::string TimeText(const std::tm& time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
  return buffer;
}

}  // namespace talvorin
