// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "support/fake_platform.h"

namespace talvorin {

// Keeps console output in one growing transcript, so that a test can compare the order of texts,
// bells, cursor moves and status lines as a single string. The cursor, clock and environment are
// plain fields that a test sets or reads directly.
std::tm TestTime() {
  std::tm time{};
  // tm_year counts from 1900 and tm_mon from 0, so month 11 is December.
  time.tm_year = 2026 - 1900;
  time.tm_mon = 11;
  time.tm_mday = 22;
  time.tm_hour = 10;
  time.tm_min = 11;
  time.tm_sec = 12;
  return time;
}

FakePlatform::FakePlatform() : now(TestTime()) {}

void FakePlatform::ReadCursor(int* row, int* column) {
  *row = cursor_row;
  *column = cursor_column;
}

void FakePlatform::MoveCursor(int row, int column) {
  cursor_row = row;
  cursor_column = column;
  screen += "[move " + std::to_string(row) + "," + std::to_string(column) + "]";
}

// The cursor fields stay as they are, even after a line end.
void FakePlatform::WriteText(const std::string& text, bool line_end) {
  screen += text;
  if (line_end) screen += "\n";
}

void FakePlatform::WriteStatusLine(const std::string& text) {
  status_lines.push_back(text);
  screen += "[status]" + text;
  cursor_row = 24;
  // Columns count from 1, so a status text of three characters leaves the cursor in column 4.
  cursor_column = static_cast<int>(text.size()) + 1;
}

void FakePlatform::Bell() { screen += "[bell]"; }

std::string FakePlatform::GetEnvironment(const std::string& name) {
  auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

Registers FakePlatform::CallInterrupt(int number, const Registers& in, const std::string& request,
                                      std::string& area) {
  // Recorded before the handler runs, so the area size is the one passed in, even if the handler
  // resizes the area.
  interrupts.push_back({number, in, request, area.size()});
  if (port) return port(number, in, request, area);
  return in;
}

}  // namespace talvorin
