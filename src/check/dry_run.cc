// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/dry_run.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "check/dry_run_files.h"
#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "files/text_reader.h"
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

// Cuts the appends of a dry run into replies, request by request, as they are made: what the
// run appends to any file but the logs, the progress file and the failed requests, up to each
// request's log entry. The log's heading goes in through the open that made the log; every
// later append to it that holds a status text is a request's entry, also one logged with no
// reply (server mail). A reply that stands whole in its file when the run ends counts, log
// entry or not, as it does on the disk. Bytes handed over are let go, as the run never reads
// back a reply once logged, nor a log entry or a failed request.
class ReplyCutter {
 public:
  ReplyCutter(DryRunFileSystem& dry, const RunContext& run, const ReplyConsumer& consumer)
      : dry_(dry), run_(run), consumer_(consumer), error_log_(dry.Resolve(kErrorLogFile)) {}

  void Appended(const DryRunFileSystem::Append& append) {
    // The names follow the request file the run found and the setup file's prefix, both known
    // before any request is answered.
    if (failed_.empty()) {
      failed_ = FailedRequestsName(run_.files->Resolve(run_.request_file));
      progress_ = ProgressFileName(run_.files->Resolve(run_.request_file));
    }
    if (log_.empty() || prefix_ != run_.setup.directory_prefix) {
      prefix_ = run_.setup.directory_prefix;
      log_ = dry_.Resolve(ActivityLogName(run_.setup.directory_prefix));
    }
    const std::string& log = log_;
    if (append.path == log) {
      if (!append.fresh) {
        std::string status = StatusOf(dry_.Written(append.path, append.offset, append.size));
        if (!pieces_.empty() || !status.empty()) Finish(std::move(status));
        dry_.Release(log, append.offset + static_cast<int64_t>(append.size));
      }
    } else if (append.path == error_log_) {
      error_ += dry_.Written(append.path, append.offset, append.size);
    } else if (append.path == failed_) {
      dry_.Release(failed_, append.offset + static_cast<int64_t>(append.size));
    } else if (append.path != progress_) {
      if (target_.empty()) target_ = append.path;
      if (append.path == target_) pieces_.push_back({append.offset, append.size});
    }
  }
  // The end of the run: a reply written whole but not logged.
  void End() {
    if (!pieces_.empty()) Finish("");
  }
  const std::string& error() const { return error_; }

 private:
  struct Piece {
    int64_t offset;
    size_t size;
  };
  // The bytes the appends of the reply left, as far as the file still holds them (a piece that
  // failed part way is taken back), handed over; then the file lets them go.
  void Finish(std::string status) {
    ReplyPrediction reply;
    reply.target = std::move(target_);
    for (const Piece& piece : pieces_) {
      reply.text += dry_.Written(reply.target, piece.offset, piece.size);
    }
    pieces_.clear();
    target_.clear();
    if (!reply.target.empty()) dry_.Release(reply.target, dry_.WrittenLength(reply.target));
    if (reply.text.empty() && status.empty()) return;
    reply.made = true;
    reply.status = std::move(status);
    DescribeReply(reply);
    consumer_(std::move(reply));
  }

  DryRunFileSystem& dry_;
  const RunContext& run_;
  const ReplyConsumer& consumer_;
  const std::string error_log_;
  std::string failed_;
  std::string progress_;
  std::string prefix_;
  std::string log_;
  std::string target_;
  std::vector<Piece> pieces_;
  std::string error_;
};

}  // namespace

std::string RunDry(Station& station, const ReplyConsumer& consumer,
                   const std::string* request_bytes) {
  DryRunFileSystem dry(*station.run.files, *station.access);
  RunContext run;
  run.platform = station.run.platform;
  run.files = &dry;
  run.command_tail = station.options.command_tail;
  if (request_bytes != nullptr) dry.Put(station.run.request_file, *request_bytes);
  ReplyCutter cutter(dry, run, consumer);
  dry.OnAppend([&](const DryRunFileSystem::Append& append) { cutter.Appended(append); });
  RunServer(run);
  cutter.End();
  return cutter.error();
}

DryRun RunDry(Station& station, const std::string* request_bytes) {
  DryRun result;
  result.error = RunDry(
      station, [&](ReplyPrediction reply) { result.replies.push_back(std::move(reply)); },
      request_bytes);
  return result;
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
      SendLine(station.base_name, sender.substr(0, at)) + " $1\r\n" + subject + "\r\n";
  if (at != std::string::npos) message += "R:000000/0000Z @:" + sender.substr(at + 1) + "\r\n";
  message.append(kEndLine).append("\r\n");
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
    if (line == kEndLine) ++prediction.parts;
    if (!prediction.title.empty()) continue;
    if (send_line) {
      prediction.title = line;
    } else {
      send_line = line.starts_with(kSendLineStart);
    }
  }
  prediction.kind = prediction.title.substr(0, prediction.title.find(" > "));
}

std::string PredictionText(const ReplyPrediction& prediction) {
  if (!prediction.made) return "";
  if (prediction.text.empty()) return "no reply, logged ** " + prediction.status + " **";
  return prediction.title + ", " + std::to_string(prediction.parts) +
         (prediction.parts == 1 ? " message, " : " messages, ") +
         std::to_string(prediction.text.size()) + " bytes, to " + prediction.target +
         (prediction.status.empty() ? ", not logged" : ", logged ** " + prediction.status + " **");
}

std::vector<Field> PredictionFields(ReplyPrediction prediction) {
  if (!prediction.made) return {{"reply", "null", true}};
  if (prediction.text.empty())
    return {{"reply", "null", true}, {"reply_status", prediction.status}};
  return {{"reply_kind", prediction.kind},
          {"reply_title", prediction.title},
          {"reply_parts", std::to_string(prediction.parts), true},
          {"reply_size", std::to_string(prediction.text.size()), true},
          {"reply_file", prediction.target},
          {"reply_status", prediction.status},
          {"reply_text", std::move(prediction.text)}};
}

}  // namespace talvorin
