// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "text/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace talvorin {
namespace {

// A string written in pieces comes out as the whole string would, wherever the pieces are cut:
// also inside a run of bytes that are escaped (quotes, backslashes, line ends, control bytes and
// bytes above 7Fh).
TEST(JsonWriterStringPieces, EveryCutGivesTheWholeString) {
  const std::string text = std::string("a\"\\\r\n\t\x01\x1A\x7F\xC3\xA9\xFF\0", 13) + "z";
  JsonWriter whole;
  whole.BeginArray();
  whole.String("before");
  whole.String(text);
  whole.EndArray();
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    for (size_t second = cut; second <= text.size(); ++second) {
      SCOPED_TRACE(std::to_string(cut) + "," + std::to_string(second));
      JsonWriter pieces;
      pieces.BeginArray();
      pieces.String("before");
      pieces.BeginString();
      pieces.StringPiece(text.substr(0, cut));
      std::string out = pieces.TakeText();
      pieces.StringPiece(text.substr(cut, second - cut));
      pieces.StringPiece(text.substr(second));
      pieces.EndString();
      pieces.EndArray();
      EXPECT_EQ(out + pieces.text(), whole.text());
    }
  }
  EXPECT_EQ(whole.text(),
            "[\"before\",\"a\\\"\\\\\\r\\n\\t\\u0001\\u001a\\u007f\\u00c3\\u00a9\\u00ff\\u0000z\"]");
}

}  // namespace
}  // namespace talvorin
