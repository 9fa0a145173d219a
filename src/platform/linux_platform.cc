// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/linux_platform.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/screen_text.h"

namespace talvorin {

namespace {

// Drives the console with escape sequences and direct system calls. Text goes through
// RenderScreenText and then Output, which writes unbuffered to a descriptor, while the cursor
// position is asked over /dev/tty, so redirected input does not matter. The terminal test made
// once in the constructor decides whether cursor queries, cursor moves and bells happen. Free
// memory is measured outside the class, from the process limit or /proc.
constexpr int kScreenRows = 25;
constexpr int kCursorReportMillis = 200;

// Asks the terminal for the cursor position; false without an answer in time.
bool QueryTerminalCursor(int* row, int* column) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return false;
  }
  termios raw = saved;
  // Without ICANON the reply can be read although no line end follows it, and without ECHO it does
  // not show on the screen. VMIN and VTIME of 0 keep read from waiting, which leaves the timing to
  // poll.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
  bool ok = false;
  if (write(fd, "\x1b[6n", 4) == 4) {
    std::string reply;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (elapsed >= kCursorReportMillis) break;
      pollfd p{fd, POLLIN, 0};
      // Each wait gets only what is left of the 200 ms: after 150 ms poll waits 50 at most, so
      // bytes that trickle in cannot stretch the total.
      if (poll(&p, 1, static_cast<int>(kCursorReportMillis - elapsed)) <= 0) break;
      char c;
      if (read(fd, &c, 1) != 1) break;
      reply += c;
      if (c == 'R') break;
      if (reply.size() > 32) break;
    }
    // Keys typed ahead may come before the report, so the last escape sequence is the one parsed:
    // an "x" followed by ESC[12;5R gives row 12, column 5.
    size_t esc = reply.rfind("\x1b[");
    if (esc != std::string::npos &&
        std::sscanf(reply.c_str() + esc, "\x1b[%d;%dR", row, column) == 2)
      ok = true;
  }
  tcsetattr(fd, TCSANOW, &saved);
  close(fd);
  return ok;
}

// Reads a file of the /proc kind into `buffer`, NUL-terminated; the bytes read, or -1.
ssize_t ReadSmallFile(const char* path, char* buffer, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t used = 0;
  // One byte stays reserved for the NUL, so a longer file is cut at size - 1 bytes; short reads
  // are joined until the end of the file.
  while (used + 1 < size) {
    ssize_t n = read(fd, buffer + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  buffer[used] = '\0';
  return static_cast<ssize_t>(used);
}

}  // namespace

LinuxPlatform::LinuxPlatform() : terminal_(isatty(STDOUT_FILENO) == 1) {}

int LinuxPlatform::TerminalRows() {
  winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return kScreenRows;
}

void LinuxPlatform::Output(const std::string& bytes, int fd) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the screen is a courtesy: a closed or full output never stops a run
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

void LinuxPlatform::ReadCursor(int* row, int* column) {
  *row = kScreenRows;
  *column = 1;
  if (!terminal_) return;
  // Locals of their own keep the defaults intact when the query fails, since sscanf may have
  // stored a row before failing on the column.
  int terminal_row, terminal_column;
  if (!QueryTerminalCursor(&terminal_row, &terminal_column)) return;
  // A cursor above the bottom 25 rows gets a row below 1, so that moving there goes back to it.
  int screen_row = terminal_row + kScreenRows - TerminalRows();
  *row = screen_row > kScreenRows ? kScreenRows : screen_row;
  *column = terminal_column < 1 ? 1 : terminal_column;
}

void LinuxPlatform::MoveCursor(int row, int column) {
  if (!terminal_) return;
  int terminal_row = TerminalRows() - kScreenRows + row;
  // With 50 rows, screen row 24 becomes terminal row 49; with 20 rows, screen rows 1 to 5 come out
  // below 1 and are put on row 1.
  if (terminal_row < 1) terminal_row = 1;
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", terminal_row, column);
  Output(sequence);
}

void LinuxPlatform::WriteText(const std::string& text, bool line_end) {
  std::string bytes = RenderScreenText(text);
  if (line_end) bytes += terminal_ ? "\r\n" : "\n";
  Output(bytes);
}

void LinuxPlatform::WriteStatusLine(const std::string& text) {
  if (terminal_) {
    MoveCursor(24, 1);
    Output(RenderScreenText(text));
  } else {
    Output(RenderScreenText(text) + "\n");
  }
}

void LinuxPlatform::WriteDiagnostic(const std::string& line) {
  Output(RenderScreenText(line) + "\n", STDERR_FILENO);
}

void LinuxPlatform::Bell() {
  if (terminal_) Output("\a");
}

std::tm LinuxPlatform::Now() {
  time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string LinuxPlatform::GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable gives a null pointer, from which no std::string may be built.
  return value == nullptr ? std::string() : std::string(value);
}

int64_t LinuxPlatform::FreeMemory() { return MeasureFreeMemory(); }

Registers LinuxPlatform::CallInterrupt(int number, const Registers& in, const std::string& request,
                                       std::string& area) {
  if (resident_ == nullptr) return in;
  return resident_->Interrupt(number, in, request, area);
}

void ReturnLargeBlocksAtOnce() {
  // A threshold set by hand is never raised by the allocator.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

int64_t MeasureFreeMemory() {
  // No heap here: the measure must not change what it measures.
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    char statm[128];
    long long pages = 0;
    if (ReadSmallFile("/proc/self/statm", statm, sizeof statm) > 0) {
      // The first number of statm is the virtual size in pages. A limit of 1073741824 bytes with
      // 50000 pages of 4096 leaves 868941824; if statm cannot be read, the whole limit is
      // reported.
      pages = std::strtoll(statm, nullptr, 10);
    }
    return static_cast<int64_t>(limit.rlim_cur) - pages * sysconf(_SC_PAGESIZE);
  }
  char meminfo[8192];
  if (ReadSmallFile("/proc/meminfo", meminfo, sizeof meminfo) <= 0) return 0;
  const char* field = std::strstr(meminfo, "MemAvailable:");
  if (field == nullptr) return 0;
  // The 13 skips the label with its colon; strtoll passes the blanks and stops at the unit, so
  // 2048 kB gives 2097152 bytes.
  return static_cast<int64_t>(std::strtoll(field + 13, nullptr, 10)) * 1024;
}

}  // namespace talvorin
