// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "report/server_directory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "context/execution_error.h"
#include "context/run_context.h"
#include "database/database_reply.h"
#include "files/file_names.h"
#include "files/text_reader.h"
#include "glue/settings.h"
#include "intake/split_policy.h"
#include "platform/file_system.h"
#include "run/setup_file.h"
#include "text/text.h"

namespace talvorin {

namespace {

namespace fs = std::filesystem;

// N when `name` is `base` + "." + N, or + "." + N + ".gz"; -1 otherwise.
long RotationNumber(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() + 1 || name[base.size()] != '.' ||
      UpperCase(name.substr(0, base.size())) != UpperCase(base)) {
    return -1;
  }
  std::string_view number = name.substr(base.size() + 1);
  if (number.ends_with(".gz")) number.remove_suffix(3);
  if (number.empty() || number.size() > 6) return -1;
  long value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A setting of the glue: the environment's, else the settings file's.
std::string Setting(const glue::Settings& settings, const char* key) {
  const char* value = std::getenv(key);
  return settings.Get(key, value != nullptr ? std::optional<std::string>(value) : std::nullopt)
      .value;
}

// True when the directory holds the setup file, under any case of its name.
bool HoldsSetupFile(const fs::path& directory) {
  std::error_code code;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, code)) {
    if (UpperCase(entry.path().filename().string()) == kSetupFile && entry.is_regular_file(code)) {
      return true;
    }
  }
  return false;
}

// The heading lines of the server's database as it stands now; a database that cannot be read
// to its end gives those read before.
std::vector<std::string> DatabaseHeadings(RunContext& run) {
  std::vector<std::string> headings;
  try {
    if (std::unique_ptr<ReadableFile> file = run.files->OpenIfFound(
            DatabaseFileName(run.setup.directory_prefix, ServerName(run.request_file)))) {
      TextReader database(std::move(file));
      std::string line;
      while (!database.AtEnd()) {
        database.ReadLine(&line);
        if (IsHeadingLine(line)) headings.push_back(line);
      }
    }
  } catch (const ExecutionError&) {
  }
  return headings;
}

// The information replies of the period that went to a hold file: those to the senders that
// the split table holds back now.
long HeldReplies(RunContext& run, const TextTable<long>& information) {
  long held = 0;
  for (const auto& [address, requests] : information) {
    RequestMessage message;
    message.sender_address = std::string(address);
    if (ChooseSplitPolicy(run, message).hold) held += requests;
  }
  return held;
}

// Counts the execution errors of the directory in the period, those that their error log
// leaves undated dated by the glue log's reports of them (read only when there is an error).
void CountDatedErrors(std::vector<ExecutionErrorEntry>& errors, const std::string& server,
                      const std::string& glue_log, Tallies& tallies) {
  if (!errors.empty() && !glue_log.empty()) {
    std::vector<GlueErrorLine> reports;
    for (const std::string& log : RotatedCopies(glue_log)) {
      ReadGlueLog(log, server, tallies, reports);
    }
    DateErrors(errors, reports);
  }
  CountErrors(errors, tallies);
}

}  // namespace

std::vector<std::string> RotatedCopies(const std::string& log) {
  const fs::path path(log);
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string base = path.filename().string();
  std::vector<std::pair<long, std::string>> copies;
  std::error_code code;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, code)) {
    const std::string name = entry.path().filename().string();
    const long number = RotationNumber(name, base);
    if (number >= 0) {
      copies.emplace_back(number, path.has_parent_path() ? (directory / name).string() : name);
    }
  }
  // The highest number is the oldest; a .gz copy and a plain one of one number, both there
  // while logrotate compresses, in the order they were written.
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  std::vector<std::string> files;
  for (auto& copy : copies) files.push_back(std::move(copy.second));
  if (fs::exists(path, code)) files.push_back(log);
  return files;
}

std::vector<ServerDirectory> GlueServerDirectories(const std::string& glue_conf,
                                                   const std::string& only) {
  const glue::Settings settings(glue_conf);
  std::string base = Setting(settings, "TALVORIN_DIR");
  if (base.empty()) base = std::string(".");
  std::string own = Setting(settings, "TALVORIN_SERVER");
  if (own.empty()) own = kDefaultServer;
  std::vector<ServerDirectory> found;
  std::error_code code;
  std::vector<fs::path> subdirectories;
  for (const fs::directory_entry& entry : fs::directory_iterator(base, code)) {
    if (entry.is_directory(code)) subdirectories.push_back(entry.path());
  }
  std::sort(subdirectories.begin(), subdirectories.end());
  for (const fs::path& directory : subdirectories) {
    if (HoldsSetupFile(directory)) {
      found.push_back({directory.string(), UpperCase(directory.filename().string())});
    }
  }
  if (HoldsSetupFile(base)) found.push_back({base, UpperCase(own)});
  if (!only.empty()) {
    std::erase_if(found, [&](const ServerDirectory& d) { return d.server != UpperCase(only); });
  }
  return found;
}

std::string GlueLogFile(const std::string& glue_conf) {
  return Setting(glue::Settings(glue_conf), "TALVORIN_GLUE_LOG");
}

void CountServerDirectory(FileSystem& files, const std::string& server,
                          const std::vector<std::string>& logs, const std::string& glue_log,
                          Tallies& tallies) {
  RunContext run;
  run.files = &files;
  run.request_file = RequestFileName(server);
  tallies.servers.push_back(server);
  // The setup file names the directory of the activity log; without one (or one too short for
  // its five values) the log is looked for here.
  bool setup_read = false;
  if (files.Stat(kSetupFile).IsFile()) {
    try {
      setup_read = ReadSetupFile(run);
    } catch (const ExecutionError&) {
      run.setup = SetupConfig{};
    }
  }
  if (setup_read && std::find(tallies.server_addresses.begin(), tallies.server_addresses.end(),
                              run.setup.server_address) == tallies.server_addresses.end()) {
    tallies.server_addresses.push_back(run.setup.server_address);
  }
  DirectoryTallies directory;
  directory.headings = DatabaseHeadings(run);
  std::vector<ExecutionErrorEntry> errors;
  if (logs.empty()) {
    for (const std::string& log :
         RotatedCopies(files.Resolve(ActivityLogName(run.setup.directory_prefix)))) {
      CountActivityLog(log, tallies, directory);
    }
    for (const std::string& log : RotatedCopies(files.Resolve(kErrorLogFile))) {
      ReadErrorLog(log, tallies, errors);
    }
  }
  for (const std::string& log : logs) {
    if (UpperCase(fs::path(log).filename().string()).starts_with(kErrorLogFile)) {
      ReadErrorLog(log, tallies, errors);
    } else {
      CountActivityLog(log, tallies, directory);
    }
  }
  // The glue logs a server's screen under the server's name, which is the call of the server
  // address that its directory's setup file gives.
  const std::string logged_as =
      setup_read ? std::string(CallOf(run.setup.server_address)) : UpperCase(server);
  CountDatedErrors(errors, logged_as, glue_log, tallies);
  CollectRecordSenders(directory);
  try {
    tallies.held += HeldReplies(run, directory.information);
  } catch (const ExecutionError&) {
    // A split table that cannot be read holds nobody back for the report; the run would stop.
  }
  for (auto& [key, record] : directory.records) {
    tallies.records.emplace(std::make_pair(server, std::string(key)), std::move(record));
  }
}

}  // namespace talvorin
