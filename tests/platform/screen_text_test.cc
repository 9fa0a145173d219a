// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/screen_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace talvorin {
namespace {

// True when `text` is well-formed UTF-8 and holds no C0 or C1 control and no DEL.
bool IsSafeUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes 80h to C1h get length 0 and fail: they are continuation bytes, or the lead bytes C0h
    // and C1h, which could only begin overlong forms.
    size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the payload bits of the lead byte: 1Fh for two bytes, 0Fh for three, 07h for
    // four. C3h A9h gives 3, then (3 << 6) | 29h = E9h.
    unsigned int code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Controls are looked for in the decoded code point, since bytes 80h to 9Fh are also ordinary
    // continuation bytes: C3h 87h is U+00C7 and passes, C2h 85h is U+0085 and fails.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
    i += length;
  }
  return true;
}

// Well-formed UTF-8 without C1 code points keeps its characters, and only C0 controls and DEL
// become glyphs. Anything else is taken byte by byte as CP437, even its valid parts: in C3h A9h
// E9h the first two bytes become two glyphs, not one accented letter.
TEST(RenderScreenText, Cases) {
  struct Case {
    const char* label;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain ASCII", "SRV>:Talvorin V2.12A", "SRV>:Talvorin V2.12A"},
      {"empty", "", ""},
      {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb"},
      {"escape as left arrow", "\x1b[2J", "\xe2\x86\x90[2J"},
      {"bell, backspace, CR, LF, tab", "\x07\x08\r\n\t",
       "\xe2\x80\xa2\xe2\x97\x98\xe2\x99\xaa\xe2\x97\x99\xe2\x97\x8b"},
      {"01h and 1Fh", "\x01\x1f", "\xe2\x98\xba\xe2\x96\xbc"},
      {"DEL", "a\x7f", "a\xe2\x8c\x82"},
      {"NUL as a blank", std::string("a\0b", 3), "a b"},
      {"controls in UTF-8 text", "\xc3\xa9\x1b", "\xc3\xa9\xe2\x86\x90"},
      {"Latin-1 byte: all CP437", "caf\xe9", "caf\xce\x98"},
      {"lone continuation byte", "\x80", "\xc3\x87"},
      {"C1 code point U+0085: all CP437", "\xc2\x85", "\xe2\x94\xac\xc3\xa0"},
      {"C1 code point U+009F: all CP437", "\xc2\x9f", "\xe2\x94\xac\xc6\x92"},
      {"U+00A0 is not C1", "\xc2\xa0", "\xc2\xa0"},
      {"overlong form: all CP437", "\xc0\xaf", "\xe2\x94\x94\xc2\xbb"},
      {"truncated sequence", "ok\xe2\x82", "ok\xce\x93\xc3\xa9"},
      {"surrogate: all CP437", "\xed\xa0\x80", "\xcf\x86\xc3\xa1\xc3\x87"},
      {"above U+10FFFF: all CP437", "\xf4\x90\x80\x80", "\xe2\x8c\xa0\xc3\x89\xc3\x87\xc3\x87"},
      {"0xFF", "\xff", "\xc2\xa0"},
      {"mixed: one bad byte makes every byte CP437", "\xc3\xa9\xe9",
       "\xe2\x94\x9c\xe2\x8c\x90\xce\x98"},
      {"CSI byte 9Bh",
       "\x9b"
       "31m",
       "\xc2\xa2"
       "31m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RenderScreenText(c.text), c.shown);
  }
}

TEST(Cp437Glyph, EveryByteIsOneSafeDistinctGlyph) {
  std::set<std::string> glyphs;
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    std::string glyph(Cp437Glyph(static_cast<unsigned char>(byte)));
    EXPECT_TRUE(IsSafeUtf8(glyph));
    EXPECT_FALSE(glyph.empty());
    glyphs.insert(glyph);
    // DEL is left out of this range because it has a glyph of its own, checked below.
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(glyph, std::string(1, static_cast<char>(byte)));
    }
  }
  // 00h and 20h are both a blank; FFh is the no-break space: all others differ.
  EXPECT_EQ(glyphs.size(), 255u);
  // The count of distinct glyphs would not notice two entries swapped, so single entries are
  // pinned here.
  EXPECT_EQ(Cp437Glyph(0x00), " ");
  EXPECT_EQ(Cp437Glyph(0x1B), "\xe2\x86\x90");  // U+2190
  EXPECT_EQ(Cp437Glyph(0x7F), "\xe2\x8c\x82");  // U+2302
  EXPECT_EQ(Cp437Glyph(0x80), "\xc3\x87");      // U+00C7
  EXPECT_EQ(Cp437Glyph(0xB0), "\xe2\x96\x91");  // U+2591
  EXPECT_EQ(Cp437Glyph(0xE1), "\xc3\x9f");      // U+00DF
  EXPECT_EQ(Cp437Glyph(0xFE), "\xe2\x96\xa0");  // U+25A0
  EXPECT_EQ(Cp437Glyph(0xFF), "\xc2\xa0");      // U+00A0
}

TEST(RenderScreenText, NoByteOfAnyTextActsAsAControl) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  // This string holds stray continuation bytes, so it tests the CP437 path alone.
  EXPECT_TRUE(IsSafeUtf8(RenderScreenText(all)));
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    std::string one(1, static_cast<char>(byte));
    EXPECT_TRUE(IsSafeUtf8(RenderScreenText(one)));
    // After a valid two-byte character, a byte below 80h leaves the text UTF-8, while a higher one
    // turns all of it to CP437, so both paths are tested.
    EXPECT_TRUE(IsSafeUtf8(RenderScreenText("\xc3\xa9" + one)));
  }
}

}  // namespace
}  // namespace talvorin
