// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The platform of a real run on Linux: the console on standard output (a terminal, or plain
// lines when output goes to a pipe or file), the system clock, the process environment, free
// memory from the address-space limit or /proc/meminfo, and an interrupt port answered by the
// resident program installed on it (the resident callbook, in a run), nothing answering without.
//
// On a terminal the 25-row screen is the terminal's bottom 25 rows (all of them when it has
// fewer): screen row r is terminal row rows - 25 + r, so the status line, row 24, is the
// second-to-last row. A cursor found above those rows reads as a row below 1, and moving to
// that row goes back to it. Elsewhere (a pipe, a file) nothing is asked of or moved on the
// screen, there is no bell, and a status line is a plain line.

#ifndef TALVORIN_PLATFORM_LINUX_PLATFORM_H_
#define TALVORIN_PLATFORM_LINUX_PLATFORM_H_

#include <string>

#include "platform/platform.h"

namespace talvorin {

class LinuxPlatform : public Platform {
 public:
  LinuxPlatform();

  // Installs the program that answers CallInterrupt; it must outlive the platform's use.
  void Install(ResidentProgram& program) { resident_ = &program; }

  void ReadCursor(int* row, int* column) override;
  void MoveCursor(int row, int column) override;
  void WriteText(const std::string& text, bool line_end) override;
  void WriteStatusLine(const std::string& text) override;
  void WriteDiagnostic(const std::string& line) override;
  void Bell() override;
  std::tm Now() override;
  std::string GetEnvironment(const std::string& name) override;
  int64_t FreeMemory() override;
  Registers CallInterrupt(int number, const Registers& in, const std::string& request,
                          std::string& area) override;

 private:
  int TerminalRows();
  void Output(const std::string& bytes, int fd = 1);

  bool terminal_;
  ResidentProgram* resident_ = nullptr;
};

// Headroom for the program's data: the address-space limit less the current virtual size when
// that limit is finite, else MemAvailable of /proc/meminfo; in bytes.
int64_t MeasureFreeMemory();

// Gives every block of memory of 1 MB and more a mapping of its own, returned to the system as
// soon as it is let go. Without this, letting go of one large block makes the allocator keep
// every later block of up to 32 MB in its heap, where what is let go stays resident: a program
// that reads one huge line and then many middle-sized ones would peak well above what it
// holds at any one time.
void ReturnLargeBlocksAtOnce();

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_LINUX_PLATFORM_H_
