// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The glue's seam to its environment, the clocks and its standard error.

#ifndef TALVORIN_GLUE_SYSTEM_CLOCK_H_
#define TALVORIN_GLUE_SYSTEM_CLOCK_H_

#include <cstdint>
#include <string>

namespace talvorin::glue {

class ClockAndEnvironment {
 public:
  virtual ~ClockAndEnvironment() = default;

  virtual std::string GetEnv(const std::string& name) = 0;  // empty when unset
  virtual bool HasEnv(const std::string& name) = 0;
  // Sets a variable for this process and the programs it runs.
  virtual void SetEnv(const std::string& name, const std::string& value) = 0;

  virtual int64_t NowSeconds() = 0;
  virtual double MonotonicSeconds() = 0;
  virtual std::string LocalTimeText() = 0;  // "YYYY-MM-DD HH:MM:SS"
  virtual void SleepSeconds(double seconds) = 0;
  // A line to standard error.
  virtual void WriteError(const std::string& line) = 0;
};

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_SYSTEM_CLOCK_H_
