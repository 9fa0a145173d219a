// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Debian's fbb as the glue's BBS.

#include <optional>

#include "glue/bbs.h"
#include "glue/run_settings.h"
#include "glue/system.h"
#include "text/text.h"

namespace talvorin::glue {

namespace {

class FbbBbs : public Bbs {
 public:
  FbbBbs(Files& files, Processes& processes, const RunSettings& settings)
      : files_(files), processes_(processes), settings_(settings) {}
  std::string ImportFile() override {
    const std::string& import = settings_.import.value;
    if (!import.empty()) return import;
    if (!import_) import_ = Setting("import");
    return *import_;
  }
  std::string NoImportFileHint() const override {
    return "no import file (set TALVORIN_IMPORT, or install fbbgetconf)";
  }
  std::string LockFileFor(const std::string& file, const std::string& override) const override {
    if (!override.empty()) return override == "none" ? std::string() : override;
    std::string base = BaseName(file);
    size_t dot = base.rfind('.');
    // "?*.*": a name with an extension loses it; one without gets ".lck" added.
    base = dot != std::string::npos && dot > 0 ? base.substr(0, dot) + ".lck" : base + ".lck";
    return DirectoryOf(file) + "/" + base;
  }
  int AbandonedLockAge() const override { return 3600; }
  std::string Sysop() override {
    std::string call = settings_.sysop.value;
    if (call.empty()) call = Setting("sysop");
    size_t cut = call.find_first_of(" @");
    if (cut != std::string::npos) call.resize(cut);
    return UpperCase(call);
  }
  int TakenStatus() const override { return 0; }
  int KeepStatus() const override { return 10; }

 private:
  // A value of the BBS's configuration: the first line fbbgetconf prints (cron's PATH lacks
  // /usr/sbin, where Debian puts it); empty when there is none.
  std::string Setting(const std::string& key) {
    std::string program = processes_.FindInPath("fbbgetconf");
    if (program.empty() && files_.IsExecutable("/usr/sbin/fbbgetconf"))
      program = "/usr/sbin/fbbgetconf";
    if (program.empty()) return std::string();
    std::string output;
    processes_.RunProgram({program, key}, &output, false);
    size_t end = output.find('\n');
    std::string line = output.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  Files& files_;
  Processes& processes_;
  const RunSettings& settings_;
  std::optional<std::string> import_;
};

}  // namespace

std::unique_ptr<Bbs> MakeFbbBbs(Files& files, Processes& processes, const RunSettings& settings) {
  return std::make_unique<FbbBbs>(files, processes, settings);
}

}  // namespace talvorin::glue
