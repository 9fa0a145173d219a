// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A server directory as the glue keeps it.

#include "glue/server_directory.h"

#include "files/file_names.h"
#include "glue/glue_text.h"
#include "glue/requests.h"
#include "text/text.h"

namespace talvorin::glue {

// Finds, enters and locks the directory a server works in, and names the glue's own files there.
// The process's current directory is the shared state: entering a server changes it, and the setup
// file, the flock and the clean-up all work on ".", so a server is entered before it is locked and
// locked before it is cleaned. The run carries the path, whether entering worked, and the flock.
std::string QueueFileName(const std::string& name) { return "." + name + ".queue"; }
std::string StageFileName(const std::string& name) { return "." + name + ".stage"; }
std::string DeathsFileName(const std::string& name) { return "." + name + ".deaths"; }

namespace {

// TALVORIN_DIR, by default the current directory.
std::string ServersBase(const GlueRun& run) {
  return run.settings.dir.value.empty() ? std::string(".") : run.settings.dir.value;
}

}  // namespace

// The exact spelling wins; otherwise the first match in listing order is taken, and a directory of
// that name is passed over.
std::string SetupFile(Files& files) {
  if (files.IsFile(kSetupFile)) return kSetupFile;
  for (const std::string& name : files.ListDirectory("."))
    if (UpperCase(name) == kSetupFile && files.IsFile(name)) return name;
  return std::string();
}

// Also empty when the setup file cannot be read or yields no address.
std::string ServerAddress(Files& files) {
  std::string setup = SetupFile(files), bytes, address;
  if (setup.empty() || !files.ReadWholeFile(setup, &bytes) || !ServerAddressOf(bytes, &address))
    return std::string();
  return address;
}

bool EnterServerDir(GlueRun& run, const std::string& name) {
  const std::string base = ServersBase(run);
  run.server_path = base;
  // The lower-case directory wins when both exist; with neither, the base set above stands.
  for (const std::string& sub : {LowerCase(name), name}) {
    if (run.files.StatPath(base + "/" + sub).is_directory) {
      run.server_path = base + "/" + sub;
      break;
    }
  }
  if (!run.files.EnterDirectory(run.server_path)) {
    Log(run, name + ": cannot enter the server directory " + run.server_path);
    run.server_dir_ok = false;
    return false;
  }
  // Read back after entering, because the base may be relative and would no longer lead here.
  run.server_path = run.files.CurrentDirectory();
  run.server_dir_ok = true;
  return true;
}

std::vector<std::string> AllServers(GlueRun& run) {
  const std::string base = ServersBase(run);
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    for (const std::string& known : names)
      if (known == name) return;
    names.push_back(name);
  };
  std::string cwd = run.files.CurrentDirectory();
  std::vector<std::string> entries = run.files.ListDirectory(base);
  for (const std::string& entry : entries) {
    if (entry[0] == '.' || !run.files.StatPath(base + "/" + entry).is_directory) continue;
    if (run.files.EnterDirectory(base + "/" + entry) && !SetupFile(run.files).empty())
      add(UpperCase(entry));
    // Done even when entering failed: a relative base resolves only from the starting directory.
    run.files.EnterDirectory(cwd);
  }
  if (run.files.EnterDirectory(base)) {
    std::string server = run.settings.server.value;
    if (!SetupFile(run.files).empty()) add(UpperCase(server.empty() ? kDefaultServer : server));
    run.files.EnterDirectory(cwd);
  }
  for (const std::string& entry : entries) {
    // The 7 is the leading dot plus the six characters of ".stage" or ".queue": ".QTH.stage" has
    // 10, leaving the 3 of "QTH". Stages starting with ".hold." name no server.
    std::string name;
    if (entry.size() > kRequestSuffix.size() && entry[0] != '.' && entry.ends_with(kRequestSuffix))
      name = entry.substr(0, entry.size() - kRequestSuffix.size());
    else if (entry.size() > 7 && entry[0] == '.' && entry.ends_with(".stage") &&
             !entry.starts_with(".hold."))
      name = entry.substr(1, entry.size() - 7);
    else if (entry.size() > 7 && entry[0] == '.' && entry.ends_with(".queue"))
      name = entry.substr(1, entry.size() - 7);
    if (!name.empty()) add(UpperCase(name));
  }
  return names;
}

bool LockServerDir(GlueRun& run) {
  double wait = run.hook ? HookWait(run) : SecondsOf(run.settings.glue_wait, 120);
  // The flock belongs to the open descriptor, so locking the same directory again without
  // unlocking would wait on this run itself.
  run.server_flock = run.files.TakeFlock(".", wait);
  if (run.server_flock) return true;
  if (run.hook)
    Log(run, "another glue run is at work in " + run.files.CurrentDirectory() +
                 "; the requests are answered by it or by the next run");
  else
    Log(run, "another glue run has held " + run.files.CurrentDirectory() + " for more than " +
                 std::to_string(static_cast<int64_t>(wait)) + "s; its work is left to it");
  return false;
}

void UnlockServerDir(GlueRun& run) { run.server_flock.reset(); }

void CleanTemporaries(GlueRun& run) {
  for (const std::string& name : run.files.ListDirectory(".")) {
    if (name[0] != '.' || name.find(".tmp.") == std::string::npos) continue;
    std::string pid = name.substr(name.rfind('.') + 1);
    if (!AllDigits(pid)) continue;
    int process = static_cast<int>(ToNumber(pid));
    // A file bearing this run's own number is removed as well: before this run writes any, it can
    // only come from a dead process whose number was reused.
    if (run.processes.ProcessExists(process) && process != run.processes.OwnProcessId()) continue;
    run.files.RemovePath(name);
  }
}

}  // namespace talvorin::glue
