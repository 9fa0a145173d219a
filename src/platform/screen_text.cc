// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/screen_text.h"

#include <string>

namespace talvorin {

namespace {

// Glyphs of bytes 00h-1Fh, 7Fh and 80h-FFh as a DOS text screen shows them.
constexpr std::string_view kLow[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
constexpr std::string_view kDelete = "⌂";
// Indexed by byte - 80h: E1h is entry 97, "ß". The last entry is written as an escape because a
// no-break space looks like a blank in the source.
constexpr std::string_view kHigh[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0"};

// True when the text is valid UTF-8 and holds no code point from 80h to 9Fh.
bool IsPlainUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned int code;
    // C0h and C1h could only begin overlong forms, and 80h-BFh are continuation bytes, so none of
    // them may lead.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds 6 bits: C3h A9h gives 3 * 64 + 41 = 233, "é".
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and 80h-9Fh. C2h 9Bh is well formed but gives 9Bh, which
    // a terminal may take as the start of a control sequence.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code <= 0x9F)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string_view Cp437Glyph(unsigned char byte) {
  // Static because the function returns a view into it, which has to stay valid after the call.
  static const std::string kAscii = [] {
    std::string all(128, ' ');
    for (int i = 0; i < 128; ++i) all[i] = static_cast<char>(i);
    return all;
  }();
  if (byte < 0x20) return kLow[byte];
  if (byte == 0x7F) return kDelete;
  if (byte >= 0x80) return kHigh[byte - 0x80];
  return std::string_view(kAscii).substr(byte, 1);
}

std::string RenderScreenText(std::string_view text) {
  // Decided for the whole text: C3h A9h alone stays "é", but followed by a lone 82h the three
  // bytes show as "├⌐é".
  bool utf8 = IsPlainUtf8(text);
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Control bytes and 7Fh fail both tests, so they become glyphs even in valid UTF-8.
    if ((c >= 0x20 && c < 0x7F) || (utf8 && c >= 0x80)) {
      out += ch;
    } else {
      out += Cp437Glyph(c);
    }
  }
  return out;
}

}  // namespace talvorin
