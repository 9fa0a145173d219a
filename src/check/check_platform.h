// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The machine as the checker lets the server's code see it: the process environment and the
// resident callbook as a run has them, a clock that stands at the time the check began, and a
// console that shows nothing and keeps nothing (the checker prints its own report).

#ifndef TALVORIN_CHECK_CHECK_PLATFORM_H_
#define TALVORIN_CHECK_CHECK_PLATFORM_H_

#include <ctime>
#include <string>

#include "platform/linux_platform.h"
#include "platform/platform.h"

namespace talvorin {

class CheckPlatform : public Platform {
 public:
  // The resident callbook reads its callbook file through `files`.
  explicit CheckPlatform(FileSystem& files);

  void ReadCursor(int* row, int* column) override {
    *row = 25;
    *column = 1;
  }
  void MoveCursor(int, int) override {}
  void WriteText(const std::string&, bool) override {}
  void WriteStatusLine(const std::string&) override {}
  void Bell() override {}
  void WriteDiagnostic(const std::string&) override {}
  std::tm Now() override { return now_; }
  std::string GetEnvironment(const std::string& name) override {
    return linux_.GetEnvironment(name);
  }
  int64_t FreeMemory() override { return linux_.FreeMemory(); }
  Registers CallInterrupt(int number, const Registers& in, const std::string& request,
                          std::string& area) override {
    return linux_.CallInterrupt(number, in, request, area);
  }

 private:
  LinuxPlatform linux_;
  std::tm now_;
};

}  // namespace talvorin

#endif  // TALVORIN_CHECK_CHECK_PLATFORM_H_
