// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "files/file_names.h"

#include "text/text.h"

namespace talvorin {

namespace {

// The parts one after the other.
std::string Joined(std::string_view first, std::string_view second, std::string_view third = {}) {
  std::string joined;
  // Reserving the summed length first lets the appends fill one allocation; a part left out is an
  // empty view and adds nothing.
  joined.reserve(first.size() + second.size() + third.size());
  return joined.append(first).append(second).append(third);
}

}  // namespace

std::string RequestFileName(std::string_view server) { return Joined(server, kRequestSuffix); }

std::string ReplyFileName(std::string_view server) { return Joined(server, kReplySuffix); }

std::string ServerName(std::string_view request_file) {
  // The cut goes by count, whatever the ending is. Testing the length first matters because
  // `size() - 3` is unsigned and would wrap round for a shorter name.
  return request_file.size() > 3 ? std::string(request_file.substr(0, request_file.size() - 3))
                                 : std::string();
}

std::string ActivityLogName(std::string_view prefix) { return Joined(prefix, "TALVO.LOG"); }

// No separator is put between prefix and server, so the prefix must bring its own: `DATA` with
// ZORDAX would give `DATAZORDAX.DAT`.
std::string DatabaseFileName(std::string_view prefix, std::string_view server) {
  return Joined(prefix, server, ".DAT");
}

std::string InformationFileName(std::string_view prefix, std::string_view server) {
  return Joined(prefix, server, ".REP");
}

std::string ServerTrailerName(std::string_view prefix, std::string_view server) {
  return Joined(prefix, server, ".TRL");
}

std::string CatalogueTrailerName(std::string_view prefix) { return Joined(prefix, "REQWHAT.TRL"); }

std::string RotatingTrailerName(std::string_view prefix) { return Joined(prefix, "ROTATE.TRL"); }

// The extension has to stay the one DatabaseFileName appends, or the list would miss the databases
// that requests are answered from.
std::string DatabaseListPattern(std::string_view prefix) { return Joined(prefix, "*.DAT"); }

std::string HoldFileName(float split_size) {
  std::string number = NumberText(split_size);
  // One leading blank at most is dropped, so " 2000" becomes "2000" before the suffix is joined
  // on.
  if (!number.empty() && number.front() == ' ') number.erase(0, 1);
  return Joined(number, kReplySuffix);
}

// The suffix follows the whole name, extension included: ZORDAX.IN gives ZORDAX.IN.failed.
std::string FailedRequestsName(std::string_view request_file) {
  return Joined(request_file, kFailedSuffix);
}

std::string ProgressFileName(std::string_view request_file) {
  return Joined(request_file, kProgressSuffix);
}

}  // namespace talvorin
