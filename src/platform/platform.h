// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The seam to the machine for everything but files: console, clock, environment, free memory
// and the software-interrupt port. The program uses the Linux implementation (linux_platform.h);
// tests use a fake that models the same machine.

#ifndef TALVORIN_PLATFORM_PLATFORM_H_
#define TALVORIN_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <ctime>
#include <string>

namespace talvorin {

// A register set of the multiplex interrupt. Segment registers carry no meaning here: the
// request (DS:SI) and the reply area (ES:DI) travel as byte strings beside the registers.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0, ds = 0, es = 0;
};

// A program resident on the machine that answers software interrupts, as a callbook program
// answers the multiplex interrupt. Whoever builds the machine installs it on the interrupt port.
class ResidentProgram {
 public:
  virtual ~ResidentProgram() = default;
  // Answers interrupt `number` as Platform::CallInterrupt describes it; an interrupt the
  // program does not answer comes back with the input registers unchanged.
  virtual Registers Interrupt(int number, const Registers& in, const std::string& request,
                              std::string& area) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Console: a 25-row text screen with 1-based rows and columns.
  // The cursor position; without an answer, row 25, column 1. On a terminal taller than the
  // screen a cursor above its 25 rows reads as a row below 1, so that it can be put back.
  virtual void ReadCursor(int* row, int* column) = 0;
  virtual void MoveCursor(int row, int column) = 0;
  // Writes text at the cursor, followed by a line end when `line_end` is set. Bytes from
  // requests are rendered so that none of them can act as a terminal control.
  virtual void WriteText(const std::string& text, bool line_end) = 0;
  // Writes the status line: row 24 from column 1, without a line end.
  virtual void WriteStatusLine(const std::string& text) = 0;
  virtual void Bell() = 0;
  // Writes one line to standard error, for a report that must not be lost when the screen goes
  // nowhere (under cron, say); rendered as screen texts are.
  virtual void WriteDiagnostic(const std::string& line) = 0;

  // The local date and time.
  virtual std::tm Now() = 0;

  // The value of an environment variable; absent reads as empty.
  virtual std::string GetEnvironment(const std::string& name) = 0;

  // Headroom for the program's data, in bytes.
  virtual int64_t FreeMemory() = 0;

  // Software interrupt `number` with the input registers; `request` is the memory at DS:SI and
  // `area` the memory at ES:DI, which the interrupt may fill in. Returns the output registers.
  virtual Registers CallInterrupt(int number, const Registers& in, const std::string& request,
                                  std::string& area) = 0;
};

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_PLATFORM_H_
