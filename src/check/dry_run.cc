// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/dry_run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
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
// A reply held in memory up to this size; a larger one waits in a temporary file.
constexpr size_t kHeldInMemory = 1 << 20;

class ReplyCutter {
 public:
  ReplyCutter(DryRunFileSystem& dry, const RunContext& run, const ReplyConsumer& consumer)
      : dry_(dry), run_(run), consumer_(consumer), error_log_(dry.Resolve(kErrorLogFile)) {}

  ~ReplyCutter() {
    if (spill_ != nullptr) std::fclose(spill_);
  }
  ReplyCutter(const ReplyCutter&) = delete;
  ReplyCutter& operator=(const ReplyCutter&) = delete;

  // The bytes of an append to a file that holds none in memory: taken as they are made when
  // they are a reply's, so that the dry run holds no copy of a reply while it is written.
  bool Take(const std::string& path, std::string_view bytes) {
    LearnNames();
    if (path == log_ || path == error_log_ || path == failed_ || path == progress_ ||
        (!target_.empty() && path != target_)) {
      return false;
    }
    if (pieces_.empty()) {
      handed_ = true;
    } else if (!handed_) {
      return false;
    }
    Keep(bytes);
    return true;
  }

  void Appended(const DryRunFileSystem::Append& append) {
    LearnNames();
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
  // The names follow the request file the run found and the setup file's prefix, both known
  // before any request is answered.
  void LearnNames() {
    if (failed_.empty()) {
      failed_ = FailedRequestsName(run_.files->Resolve(run_.request_file));
      progress_ = ProgressFileName(run_.files->Resolve(run_.request_file));
    }
    if (log_.empty() || prefix_ != run_.setup.directory_prefix) {
      prefix_ = run_.setup.directory_prefix;
      log_ = dry_.Resolve(ActivityLogName(run_.setup.directory_prefix));
    }
  }
  // Keeps bytes of the reply being written: in memory, or beyond kHeldInMemory in a temporary
  // file (in memory all the same when none can be written).
  void Keep(std::string_view bytes) {
    if (spill_ == nullptr && held_.size() + bytes.size() > kHeldInMemory) {
      spill_ = std::tmpfile();
      if (spill_ != nullptr) {
        spilled_ = 0;
        Spill(held_);
        held_ = std::string();
      }
    }
    if (spill_ != nullptr) Spill(bytes);
    if (spill_ == nullptr) held_.append(bytes);
  }
  // Writes bytes to the temporary file; when that fails, takes back what it holds and goes on
  // in memory.
  void Spill(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), spill_) == bytes.size()) {
      spilled_ += bytes.size();
      return;
    }
    held_ = Unspill();
    held_.append(bytes);
  }
  // The bytes of the temporary file, which is then closed.
  std::string Unspill() {
    std::string bytes(spilled_, '\0');
    std::rewind(spill_);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), spill_));
    std::fclose(spill_);
    spill_ = nullptr;
    spilled_ = 0;
    return bytes;
  }
  // The bytes kept of the reply, as far as the file still holds them (`kept` bytes: a piece
  // that failed part way was taken back), into `reply`: those of a temporary file stay there.
  void TakeKept(int64_t kept, ReplyPrediction& reply) {
    handed_ = false;
    if (spill_ != nullptr && std::fflush(spill_) == 0) {
      const size_t size =
          static_cast<size_t>(std::clamp<int64_t>(kept, 0, static_cast<int64_t>(spilled_)));
      reply.spilled = std::make_shared<SpilledReply>(std::exchange(spill_, nullptr), size);
      spilled_ = 0;
      return;
    }
    reply.text = spill_ != nullptr ? Unspill() : std::move(held_);
    held_ = std::string();
    reply.text.resize(
        static_cast<size_t>(std::clamp<int64_t>(kept, 0, static_cast<int64_t>(reply.text.size()))));
  }

  struct Piece {
    int64_t offset;
    size_t size;
  };
  // The bytes the appends of the reply left, as far as the file still holds them (a piece that
  // failed part way is taken back), handed over; then the file lets them go.
  void Finish(std::string status) {
    ReplyPrediction reply;
    reply.target = std::move(target_);
    // The pieces follow each other to the end of the file: a piece that failed part way was
    // cut back, and the run appended nothing after it.
    // Server mail is logged with no reply: no pieces.
    if (!pieces_.empty()) {
      if (handed_) {
        TakeKept(dry_.WrittenLength(reply.target) - pieces_.front().offset, reply);
      } else {
        reply.text = dry_.Take(reply.target, pieces_.front().offset);
      }
    }
    pieces_.clear();
    target_.clear();
    if (ReplySize(reply) == 0 && status.empty()) return;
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
  bool handed_ = false;  // the reply's bytes came here as they were appended
  std::string held_;
  std::FILE* spill_ = nullptr;
  size_t spilled_ = 0;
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
  dry.TakeAppends(
      [&](const std::string& path, std::string_view bytes) { return cutter.Take(path, bytes); });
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

namespace {

// Describes a reply from its bytes in pieces, which it reads in lines as the server's text
// reader does: a line ends at LF, a CR right before the LF is not part of it, and 1Ah ends the
// text. Of a line it keeps only what the description needs: the whole title line, and the
// first bytes of every other.
class ReplyDescriber {
 public:
  explicit ReplyDescriber(ReplyPrediction& prediction) : prediction_(prediction) {
    prediction_.parts = 0;
    prediction_.title.clear();
  }
  void Feed(std::string_view piece) {
    for (size_t at = 0; at < piece.size() && !ended_;) {
      const size_t end = piece.find_first_of(std::string_view("\n\x1A", 2), at);
      Keep(piece.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
      if (end == std::string_view::npos) return;
      if (piece[end] == '\x1A') {
        ended_ = true;
      } else {
        Line();
      }
      at = end + 1;
    }
  }
  void End() {
    if (in_line_) Line();
    prediction_.kind = prediction_.title.substr(0, prediction_.title.find(" > "));
  }

 private:
  // Enough of a line to tell the end line and a send line.
  static constexpr size_t kKept = kEndLine.size() + 2;

  void Keep(std::string_view bytes) {
    in_line_ = true;
    const bool whole = send_line_ && prediction_.title.empty();
    const size_t room = whole ? bytes.size() : kKept - std::min(kKept, line_.size());
    if (bytes.size() > room) cut_ = true;
    line_.append(bytes.substr(0, room));
  }
  void Line() {
    if (!cut_ && line_.ends_with('\r')) line_.pop_back();
    if (!cut_ && line_ == kEndLine) ++prediction_.parts;
    if (prediction_.title.empty()) {
      if (send_line_) {
        prediction_.title = line_;
      } else {
        send_line_ = line_.starts_with(kSendLineStart);
      }
    }
    line_.clear();
    cut_ = in_line_ = false;
  }

  ReplyPrediction& prediction_;
  std::string line_;
  bool cut_ = false;      // the line goes on beyond what is kept of it
  bool in_line_ = false;  // bytes of a line not ended yet came
  bool send_line_ = false;
  bool ended_ = false;
};

// The reply's bytes are read back from their temporary file in pieces of this size.
constexpr size_t kReadAtOnce = 64 * 1024;

}  // namespace

size_t ReplySize(const ReplyPrediction& prediction) {
  return prediction.spilled != nullptr ? prediction.spilled->size : prediction.text.size();
}

void ReadReply(const ReplyPrediction& prediction, const Field::Piece& piece) {
  if (prediction.spilled == nullptr) return piece(prediction.text);
  std::FILE* file = prediction.spilled->file;
  std::string buffer(kReadAtOnce, '\0');
  size_t left = prediction.spilled->size;
  if (std::fseek(file, 0, SEEK_SET) != 0) throw std::runtime_error("a reply cannot be read back");
  while (left > 0) {
    const size_t read = std::fread(buffer.data(), 1, std::min(left, buffer.size()), file);
    if (read == 0) throw std::runtime_error("a reply cannot be read back");
    piece(std::string_view(buffer.data(), read));
    left -= read;
  }
}

std::string ReplyText(const ReplyPrediction& prediction) {
  std::string text;
  ReadReply(prediction, [&](std::string_view piece) { text += piece; });
  return text;
}

void DescribeReply(ReplyPrediction& prediction) {
  if (prediction.spilled == nullptr) {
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
    return;
  }
  ReplyDescriber describer(prediction);
  ReadReply(prediction, [&](std::string_view piece) { describer.Feed(piece); });
  describer.End();
}

std::string PredictionText(const ReplyPrediction& prediction) {
  if (!prediction.made) return "";
  if (ReplySize(prediction) == 0) return "no reply, logged ** " + prediction.status + " **";
  return prediction.title + ", " + std::to_string(prediction.parts) +
         (prediction.parts == 1 ? " message, " : " messages, ") +
         std::to_string(ReplySize(prediction)) + " bytes, to " + prediction.target +
         (prediction.status.empty() ? ", not logged" : ", logged ** " + prediction.status + " **");
}

std::vector<Field> PredictionFields(ReplyPrediction prediction) {
  if (!prediction.made) return {{"reply", "null", true}};
  if (ReplySize(prediction) == 0)
    return {{"reply", "null", true}, {"reply_status", prediction.status}};
  const std::string size = std::to_string(ReplySize(prediction));
  Field text{"reply_text", std::move(prediction.text)};
  if (prediction.spilled != nullptr) {
    text.pieces = [spilled = prediction](const Field::Piece& piece) { ReadReply(spilled, piece); };
  }
  std::vector<Field> fields = {{"reply_kind", prediction.kind},
                               {"reply_title", prediction.title},
                               {"reply_parts", std::to_string(prediction.parts), true},
                               {"reply_size", size, true},
                               {"reply_file", prediction.target},
                               {"reply_status", prediction.status}};
  fields.push_back(std::move(text));
  return fields;
}

}  // namespace talvorin
