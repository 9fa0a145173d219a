// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The Linux implementation of the glue's clock and environment, and the whole Linux machine.

#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "glue/system.h"

namespace talvorin::glue {

namespace {

// Gives the glue its time, environment variables and error output straight from the C library, and
// joins them with the files and processes into one System. Waits are measured with
// MonotonicSeconds, which setting the system time does not move, while NowSeconds and
// LocalTimeText follow the wall clock. The object holds no data, and one instance serves the whole
// process.
class LinuxClockImpl : public ClockAndEnvironment {
 public:
  // An unset variable and one set to nothing both read as empty; HasEnv tells them apart, so a
  // variable set to nothing still wins over the settings file.
  std::string GetEnv(const std::string& name) override {
    const char* value = getenv(name.c_str());
    return value ? std::string(value) : std::string();
  }
  bool HasEnv(const std::string& name) override { return getenv(name.c_str()) != nullptr; }
  void SetEnv(const std::string& name, const std::string& value) override {
    setenv(name.c_str(), value.c_str(), 1);
  }
  int64_t NowSeconds() override { return static_cast<int64_t>(time(nullptr)); }
  double MonotonicSeconds() override {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  std::string LocalTimeText() override {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char buffer[32];
    strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
  }
  void SleepSeconds(double seconds) override {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    // Only the fraction becomes nanoseconds, as tv_nsec must stay below 1e9: 2.5 gives 2 and
    // 500000000.
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    // A signal ends nanosleep early with the time left written back to `ts`, so the loop sleeps
    // only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  void WriteError(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

}  // namespace

ClockAndEnvironment& LinuxClockAndEnvironment() {
  static LinuxClockImpl clock;
  return clock;
}

System LinuxSystem() { return {LinuxFiles(), LinuxProcesses(), LinuxClockAndEnvironment()}; }

}  // namespace talvorin::glue
