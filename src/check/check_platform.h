// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The machine as the checker lets the server's code see it: the environment, the free memory and
// the interrupt port (with the resident callbook a run has on it) of the machine it stands on, a
// clock that stands at the time the check began, and a console that shows nothing and keeps
// nothing (the checker prints its own report). When the glue runs the server, the environment
// holds what the glue passes on from its settings file too.

#ifndef TALVORIN_CHECK_CHECK_PLATFORM_H_
#define TALVORIN_CHECK_CHECK_PLATFORM_H_

#include <ctime>
#include <map>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace talvorin {

class CheckPlatform : public Platform {
 public:
  explicit CheckPlatform(Platform& machine) : machine_(machine), now_(machine.Now()) {}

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
  // The machine's environment, with `filled` giving what it leaves unset.
  std::string GetEnvironment(const std::string& name) override {
    std::string value = machine_.GetEnvironment(name);
    if (const auto it = filled_.find(name); value.empty() && it != filled_.end())
      value = it->second;
    return value;
  }
  // The settings a run gets besides the machine's environment: those the glue passes on.
  void FillEnvironment(std::map<std::string, std::string> filled) { filled_ = std::move(filled); }
  int64_t FreeMemory() override { return machine_.FreeMemory(); }
  Registers CallInterrupt(int number, const Registers& in, const std::string& request,
                          std::string& area) override {
    return machine_.CallInterrupt(number, in, request, area);
  }

 private:
  Platform& machine_;
  std::tm now_;
  std::map<std::string, std::string> filled_;
};

}  // namespace talvorin

#endif  // TALVORIN_CHECK_CHECK_PLATFORM_H_
