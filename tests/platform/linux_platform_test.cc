// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/linux_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>


namespace talvorin {
namespace {

// The process's virtual size in bytes, from /proc/self/statm.
int64_t VirtualSize() {
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  statm >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}

// What a child process reports back: its standard output and a text it sends on a side pipe.
struct ChildResult {
  std::string output;
  std::string report;
  int status = -1;
};

// Reads everything from `fd` until the writer closes it, answering each cursor-position query
// with `answer` (nothing when empty).
std::string Drain(int fd, const std::string& answer) {
  std::string bytes;
  size_t answered = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;  // EOF, or EIO on a pty master once the child is gone
    bytes.append(buffer, static_cast<size_t>(n));
    size_t query;
    while (!answer.empty() && (query = bytes.find("\x1b[6n", answered)) != std::string::npos) {
      answered = query + 4;
      if (write(fd, answer.data(), answer.size()) < 0) break;
    }
  }
  return bytes;
}

std::string ReadAllFrom(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

// Runs `body` in a child whose standard output is a pipe. `body` returns the report.
ChildResult RunPiped(const std::function<std::string()>& body) {
  int out[2], side[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(side), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(side[0]);
    std::string report = body();
    if (write(side[1], report.data(), report.size()) < 0) _exit(3);
    _exit(0);
  }
  close(out[1]);
  close(side[1]);
  ChildResult result;
  result.output = ReadAllFrom(out[0]);
  result.report = ReadAllFrom(side[0]);
  close(out[0]);
  close(side[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

// Runs `body` in a child whose controlling terminal and standard output are a pseudo-terminal
// of `rows` by `columns`; cursor-position queries get `answer`.
ChildResult RunOnTerminal(int rows, int columns, const std::string& answer,
                          const std::function<std::string()>& body) {
  ChildResult result;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  std::string slave_name = ptsname(master);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master, TIOCSWINSZ, &size);
  int side[2];
  EXPECT_EQ(pipe(side), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    close(side[0]);
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) _exit(2);
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // bytes pass unchanged: no CR added before LF, no echo
    tcsetattr(slave, TCSANOW, &raw);
    dup2(slave, STDOUT_FILENO);
    std::string report = body();
    if (write(side[1], report.data(), report.size()) < 0) _exit(3);
    close(slave);
    close(STDOUT_FILENO);
    _exit(0);
  }
  close(side[1]);
  result.output = Drain(master, answer);
  result.report = ReadAllFrom(side[0]);
  close(side[0]);
  close(master);
  waitpid(pid, &result.status, 0);
  return result;
}

std::string CursorText(Platform& platform) {
  int row = 0, column = 0;
  platform.ReadCursor(&row, &column);
  return std::to_string(row) + "," + std::to_string(column);
}

TEST(LinuxPlatform, PipedOutputIsPlainLines) {
  ChildResult child = RunPiped([] {
    LinuxPlatform platform;
    std::string cursor = CursorText(platform);
    platform.MoveCursor(3, 4);
    platform.Bell();
    platform.WriteText("a\x1b[2J", false);
    platform.WriteText("b", true);
    platform.WriteText("", true);
    platform.WriteStatusLine("SRV>:x\x07y");
    platform.WriteStatusLine("SRV>:\xe9");
    return cursor;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "25,1");  // no terminal to ask
  EXPECT_EQ(child.output, "a\xe2\x86\x90[2Jb\n\nSRV>:x\xe2\x80\xa2y\nSRV>:\xce\x98\n");
}

TEST(LinuxPlatform, TerminalRowsMapOntoTheBottom25) {
  ChildResult child = RunOnTerminal(40, 100, "\x1b[12;7R", [] {
    LinuxPlatform platform;
    std::string cursor = CursorText(platform);
    platform.WriteStatusLine("SRV>:x");
    platform.WriteText("y\x1b", true);
    platform.Bell();
    platform.MoveCursor(-3, 7);  // where the cursor was found, above the screen rows
    platform.MoveCursor(25, 1);
    platform.MoveCursor(-40, 2);
    return cursor;
  });
  EXPECT_EQ(child.status, 0);
  // Terminal row 12 of 40 is screen row 12 - 15 = -3: a row above the screen, kept as such.
  EXPECT_EQ(child.report, "-3,7");
  EXPECT_EQ(child.output,
            "\x1b[6n"
            "\x1b[39;1HSRV>:x"
            "y\xe2\x86\x90\r\n"
            "\a"
            "\x1b[12;7H"
            "\x1b[40;1H"
            "\x1b[1;2H");
}

TEST(LinuxPlatform, TerminalOfFewerThan25Rows) {
  ChildResult child = RunOnTerminal(10, 80, "\x1b[10;80R", [] {
    LinuxPlatform platform;
    std::string cursor = CursorText(platform);
    platform.WriteStatusLine("S");
    platform.MoveCursor(1, 1);
    return cursor;
  });
  EXPECT_EQ(child.report, "25,80");
  EXPECT_EQ(child.output, "\x1b[6n\x1b[9;1HS\x1b[1;1H");
}

TEST(LinuxPlatform, CursorOnTheStatusRowAndOnTheBottomRow) {
  ChildResult second_last = RunOnTerminal(30, 80, "\x1b[29;5R", [] {
    LinuxPlatform platform;
    return CursorText(platform);
  });
  EXPECT_EQ(second_last.report, "24,5");
  ChildResult last = RunOnTerminal(30, 80, "noise\x1b[30;1R", [] {
    LinuxPlatform platform;
    return CursorText(platform);
  });
  EXPECT_EQ(last.report, "25,1");
}

TEST(LinuxPlatform, TerminalThatDoesNotAnswer) {
  ChildResult child = RunOnTerminal(40, 100, "", [] {
    LinuxPlatform platform;
    auto start = std::chrono::steady_clock::now();
    std::string cursor = CursorText(platform);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return cursor + " " + (waited.count() < 1000 ? "quick" : "slow");
  });
  EXPECT_EQ(child.report, "25,1 quick");
  EXPECT_EQ(child.output, "\x1b[6n");
}

TEST(MeasureFreeMemory, AddressSpaceLimitLessVirtualSize) {
  ChildResult child = RunPiped([] {
    const int64_t before = VirtualSize();
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    const int64_t headroom = 256 << 20;
    limit.rlim_cur = static_cast<rlim_t>(before + headroom);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no setrlimit");
    const int64_t measured = MeasureFreeMemory();
    const int64_t after = VirtualSize();
    std::ostringstream report;
    report << (measured <= before + headroom - before && measured >= before + headroom - after
                   ? "ok"
                   : "off")
           << " " << measured;
    return report.str();
  });
  EXPECT_EQ(child.report.substr(0, 2), "ok") << child.report;
}

TEST(MeasureFreeMemory, TinyLimitGivesLittleOrNothing) {
  ChildResult child = RunPiped([] {
    const int64_t before = VirtualSize();
    rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(before + 4096);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no setrlimit");
    return std::string(MeasureFreeMemory() < 10000 ? "below" : "above");
  });
  EXPECT_EQ(child.report, "below");
}

TEST(MeasureFreeMemory, WithoutLimitMemAvailable) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
  if (limit.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "an address-space limit is set";
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  int64_t available = -1;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemAvailable:", 0) == 0) available = std::atoll(line.c_str() + 13) * 1024;
  }
  ASSERT_GT(available, 0);
  const int64_t measured = MeasureFreeMemory();
  EXPECT_GT(measured, 0);
  EXPECT_EQ(measured % 1024, 0);
  // The figure moves with the machine: within a quarter of the value read a moment ago.
  EXPECT_LT(std::llabs(measured - available), available / 4 + (64 << 20));
}

TEST(LinuxPlatform, ClockEnvironmentAndPort) {
  LinuxPlatform platform;
  time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::tm got = platform.Now();
  EXPECT_LE(std::llabs(static_cast<long long>(mktime(&got) - mktime(&local))), 2);

  setenv("TALVORIN_TEST_VARIABLE", "value 1", 1);
  EXPECT_EQ(platform.GetEnvironment("TALVORIN_TEST_VARIABLE"), "value 1");
  unsetenv("TALVORIN_TEST_VARIABLE");
  EXPECT_EQ(platform.GetEnvironment("TALVORIN_TEST_VARIABLE"), "");

  // Without a resident program installed nothing answers the multiplex interrupt: registers
  // unchanged.
  LinuxPlatform bare;
  Registers in;
  in.ax = 0x9900;
  in.bx = 7;
  std::string area(100, 'x');
  Registers out = bare.CallInterrupt(0x2F, in, "", area);
  EXPECT_EQ(out.ax, 0x9900);
  EXPECT_EQ(out.bx, 7);
  EXPECT_EQ(area, std::string(100, 'x'));
}

}  // namespace
}  // namespace talvorin
