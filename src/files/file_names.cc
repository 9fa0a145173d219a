// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "files/file_names.h"

#include "platform/file_system.h"
#include "text/text.h"

namespace talvorin {

std::string RequestFileName(std::string_view server) {
  return std::string(server) + std::string(kRequestSuffix);
}

std::string ReplyFileName(std::string_view server) {
  return std::string(server) + std::string(kReplySuffix);
}

std::string ServerName(const RunContext& run) {
  const std::string& name = run.request_file;
  return name.size() > 3 ? name.substr(0, name.size() - 3) : std::string();
}

std::string ActivityLogName(const RunContext& run) {
  return run.setup.directory_prefix + kActivityLogFile;
}

std::string DatabaseFileName(const RunContext& run) {
  return run.setup.directory_prefix + ServerName(run) + ".DAT";
}

std::string InformationFileName(const RunContext& run) {
  return run.setup.directory_prefix + ServerName(run) + ".REP";
}

std::string ServerTrailerName(const RunContext& run) {
  return run.setup.directory_prefix + ServerName(run) + ".TRL";
}

std::string CatalogueTrailerName(const RunContext& run) {
  return run.setup.directory_prefix + "REQWHAT.TRL";
}

std::string RotatingTrailerName(const RunContext& run) {
  return run.setup.directory_prefix + "ROTATE.TRL";
}

std::string DatabaseListPattern(const RunContext& run) {
  return run.setup.directory_prefix + "*.DAT";
}

std::string HoldFileName(float split_size) {
  std::string number = NumberText(split_size);
  if (!number.empty() && number.front() == ' ') number.erase(0, 1);
  return number + std::string(kReplySuffix);
}

std::string FailedRequestsName(const RunContext& run) {
  return run.files->Resolve(run.request_file) + std::string(kFailedSuffix);
}

std::string ProgressFileName(const RunContext& run) {
  return run.files->Resolve(run.request_file) + std::string(kProgressSuffix);
}

}  // namespace talvorin
