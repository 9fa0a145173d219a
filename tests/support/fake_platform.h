// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A fake machine for logic tests: a console that keeps a transcript, a settable clock,
// environment and free memory, and an interrupt port that records every call and answers
// through a settable handler.

#ifndef TALVORIN_TESTS_SUPPORT_FAKE_PLATFORM_H_
#define TALVORIN_TESTS_SUPPORT_FAKE_PLATFORM_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace talvorin {

struct InterruptCall {
  int number;
  Registers in;
  std::string request;
  size_t area_size;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();

  void ReadCursor(int* row, int* column) override;
  void MoveCursor(int row, int column) override;
  void WriteText(const std::string& text, bool line_end) override;
  void WriteStatusLine(const std::string& text) override;
  void Bell() override;
  void WriteDiagnostic(const std::string& line) override { diagnostics += line + "\n"; }
  std::tm Now() override { return now; }
  std::string GetEnvironment(const std::string& name) override;
  int64_t FreeMemory() override { return free_memory; }
  Registers CallInterrupt(int number, const Registers& in, const std::string& request,
                          std::string& area) override;

  // The console as a transcript: "[bell]", "[move r,c]", "[status]text", text + "\n".
  std::string screen;
  std::vector<std::string> status_lines;
  std::string diagnostics;  // standard error, a line end after each line
  int cursor_row = 10;
  int cursor_column = 5;
  std::tm now{};
  std::map<std::string, std::string> environment;
  int64_t free_memory = 500000;
  std::vector<InterruptCall> interrupts;
  // Answers an interrupt; by default nothing answers (registers come back unchanged).
  std::function<Registers(int, const Registers&, const std::string&, std::string&)> port;
};

// The fixed test clock: 2026-12-22 10:11:12.
std::tm TestTime();

}  // namespace talvorin

#endif  // TALVORIN_TESTS_SUPPORT_FAKE_PLATFORM_H_
