// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// How bytes are shown on the screen: no byte of a request may act as a terminal control, and
// 8-bit texts show as the code page 437 glyphs a DOS screen would have shown.

#ifndef TALVORIN_PLATFORM_SCREEN_TEXT_H_
#define TALVORIN_PLATFORM_SCREEN_TEXT_H_

#include <string>
#include <string_view>

namespace talvorin {

// The UTF-8 rendering of a screen text. A text that is valid UTF-8 without code points 80h-9Fh
// stays UTF-8, except that bytes 01h-1Fh and 7Fh become their code page 437 glyphs and 00h a
// blank; any other text shows every byte as its code page 437 glyph (00h as a blank).
std::string RenderScreenText(std::string_view text);

// The UTF-8 encoding of the code page 437 glyph of one byte (00h gives a blank).
std::string_view Cp437Glyph(unsigned char byte);

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_SCREEN_TEXT_H_
