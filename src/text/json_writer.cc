// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "text/json_writer.h"

#include <cstdio>

namespace talvorin {

namespace {

// Appends `text` escaped for a JSON string. Each byte is escaped on its own, so a text cut
// anywhere into pieces comes out as the whole would.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text);
  out += '"';
  return out;
}

// A value straight after its key takes no comma, as Key has already placed the one for the whole
// member. In {"a":1,"b":2} the first Key only clears the object's flag, 1 clears after_key_, and
// the second Key writes the comma. Outside any container no comma is written.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  // Pushed after BeforeValue, which must still see the flag of the enclosing container.
  first_.push_back(true);
}

void JsonWriter::EndObject() {
  // Needs a matching BeginObject, since popping an empty vector is undefined.
  first_.pop_back();
  out_ += '}';
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  first_.push_back(true);
}

void JsonWriter::EndArray() {
  first_.pop_back();
  out_ += ']';
}

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  out_ += JsonString(key);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  out_ += JsonString(text);
}

void JsonWriter::BeginString() {
  // Called once for the whole string, so no comma falls between pieces.
  BeforeValue();
  out_ += '"';
}

void JsonWriter::StringPiece(std::string_view piece) { AppendEscaped(out_, piece); }

void JsonWriter::EndString() { out_ += '"'; }

void JsonWriter::Number(std::string_view text) {
  BeforeValue();
  out_ += text;
}

// The std::string converts to a string_view, so this calls the text overload, not itself.
void JsonWriter::Number(long long value) { Number(std::to_string(value)); }

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace talvorin
