// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/dry_run.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "check/dry_run_files.h"
#include "platform/file_names.h"
#include "platform/text_reader.h"
#include "run/run_server.h"

namespace talvorin {

namespace {

// The status text of a log entry: between its "** " and its last " **".
std::string StatusOf(std::string_view entry) {
  const size_t begin = entry.find("** ");
  const size_t end = entry.rfind(" **");
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin + 3) {
    return "";
  }
  return std::string(entry.substr(begin + 3, end - begin - 3));
}

// The replies of a dry run, request by request: what it appended to any file but the logs, the
// progress file and the failed requests, up to each request's log entry. The log's heading
// goes in through the open that made the log; every later append to it is a request's entry.
// A reply that stands whole in its file when the run ends counts, log entry or not, as it
// does on the disk.
DryRun Segment(DryRunFileSystem& dry, const RunContext& run) {
  DryRun result;
  const std::string log = dry.Resolve(ActivityLogName(run));
  const std::string error_log = dry.Resolve(kErrorLogFile);
  const std::string failed = FailedRequestsName(run);
  const std::string progress = ProgressFileName(run);
  ReplyPrediction current;
  auto finish = [&] {
    current.made = true;
    DescribeReply(current);
    result.replies.push_back(std::move(current));
    current = ReplyPrediction{};
  };
  // The bytes an append left, as far as the file still holds them: a reply that failed part way
  // is taken back, and a log of its heading alone is removed at the end.
  auto text_of = [&](const DryRunFileSystem::Append& append) {
    const std::string_view bytes = dry.Written(append.path);
    const size_t offset = std::min(static_cast<size_t>(append.offset), bytes.size());
    return bytes.substr(offset, append.size);
  };
  for (const DryRunFileSystem::Append& append : dry.appends()) {
    if (append.path == log) {
      if (append.fresh || current.text.empty()) continue;
      current.status = StatusOf(text_of(append));
      finish();
    } else if (append.path == error_log) {
      result.error += text_of(append);
    } else if (append.path != failed && append.path != progress) {
      if (current.target.empty()) current.target = append.path;
      if (append.path == current.target) current.text += text_of(append);
    }
  }
  if (!current.text.empty()) finish();
  return result;
}

}  // namespace

DryRun RunDry(Station& station, const std::string* request_bytes) {
  DryRunFileSystem dry(*station.run.files);
  RunContext run;
  run.platform = station.run.platform;
  run.files = &dry;
  run.command_tail = station.options.command_tail;
  if (request_bytes != nullptr) dry.Put(station.run.request_file, *request_bytes);
  RunServer(run);
  return Segment(dry, run);
}

std::string ErrorSummary(std::string_view entry) {
  size_t end = entry.find("\r\n");
  if (end != std::string_view::npos) end = entry.find("\r\n", end + 2);
  std::string summary(entry.substr(0, end));
  for (size_t at; (at = summary.find("\r\n")) != std::string::npos;) summary.replace(at, 2, ": ");
  return summary;
}

int ErrorNumberOf(std::string_view entry) {
  const size_t mark = entry.find('#');
  if (mark == std::string_view::npos) return 0;
  return std::atoi(std::string(entry.substr(mark + 1, 8)).c_str());
}

bool ForetellsError(std::string_view text, int number) {
  const std::string word = "error " + std::to_string(number);
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
  }
  return false;
}

ReplyPrediction PredictReply(Station& station, const std::string& sender,
                             const std::string& subject, std::string* error) {
  // A request in the form the BBS exports, the home BBS on a forwarding line.
  const size_t at = sender.find('@');
  std::string message =
      "SP " + station.base_name + " < " + sender.substr(0, at) + " $1\r\n" + subject + "\r\n";
  if (at != std::string::npos) message += "R:000000/0000Z @:" + sender.substr(at + 1) + "\r\n";
  message += "/EX\r\n";
  DryRun run = RunDry(station, &message);
  if (error != nullptr) *error = run.error;
  return run.replies.empty() ? ReplyPrediction{} : run.replies.front();
}

void DescribeReply(ReplyPrediction& prediction) {
  TextReader lines(TextReader::InMemory{}, prediction.text);
  std::string_view line;
  bool send_line = false;
  prediction.parts = 0;
  prediction.title.clear();
  while (lines.NextLine(&line)) {
    if (line == "/EX") ++prediction.parts;
    if (!prediction.title.empty()) continue;
    if (send_line) {
      prediction.title = line;
    } else {
      send_line = line.starts_with("SP ");
    }
  }
  prediction.kind = prediction.title.substr(0, prediction.title.find(" > "));
}

std::string PredictionText(const ReplyPrediction& prediction) {
  if (!prediction.made) return "";
  return prediction.title + ", " + std::to_string(prediction.parts) +
         (prediction.parts == 1 ? " message, " : " messages, ") +
         std::to_string(prediction.text.size()) + " bytes, to " + prediction.target +
         (prediction.status.empty() ? ", not logged" : ", logged ** " + prediction.status + " **");
}

std::vector<Field> PredictionFields(ReplyPrediction prediction) {
  if (!prediction.made) return {{"reply", "null", true}};
  return {{"reply_kind", prediction.kind},
          {"reply_title", prediction.title},
          {"reply_parts", std::to_string(prediction.parts), true},
          {"reply_size", std::to_string(prediction.text.size()), true},
          {"reply_file", prediction.target},
          {"reply_status", prediction.status},
          {"reply_text", std::move(prediction.text)}};
}

}  // namespace talvorin
