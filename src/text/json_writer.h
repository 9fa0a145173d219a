// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A small JSON writer for the reports of the checker and of the log. Texts are 8-bit byte strings,
// never decoded: each byte above 7Fh is written as the escape of the code point of the same number
// (its Latin-1 reading), so that a script gets the bytes back by encoding the text as Latin-1.

#ifndef TALVORIN_TEXT_JSON_WRITER_H_
#define TALVORIN_TEXT_JSON_WRITER_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvorin {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next member of the object being written.
  void Key(std::string_view key);
  void String(std::string_view text);
  // A string value written in pieces, for a text too large to hold whole: BeginString, then
  // StringPiece for each piece in turn, then EndString. The pieces come out escaped as the whole
  // text would by String.
  void BeginString();
  void StringPiece(std::string_view piece);
  void EndString();
  // A number written as its text stands (the caller's text is a JSON number).
  void Number(std::string_view text);
  void Number(long long value);
  void Bool(bool value);
  void Null();

  // The text written so far.
  const std::string& text() const { return out_; }
  // The text written since the last call, handed over and let go here, for a writer whose
  // output goes out as it is made.
  std::string TakeText() { return std::exchange(out_, std::string()); }

 private:
  // A comma before every value of an array or member of an object but the first.
  void BeforeValue();

  std::string out_;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
  bool after_key_ = false;
};

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace talvorin

#endif  // TALVORIN_TEXT_JSON_WRITER_H_
