// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The daily bound on what one address is sent.

#include "glue/reply_bound.h"

#include <algorithm>
#include <map>

#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "glue/crash_points.h"
#include "glue/glue_text.h"
#include "glue/notices.h"
#include "glue/server_directory.h"
#include "intake/server_mail.h"
#include "text/text.h"

namespace talvorin::glue {

namespace {

// The files of a bounding (NAME is the server name): the replies taken from NAME.OUT, and the
// three parts made of them, each moved to its place once the replies taken are gone.
struct BoundFiles {
  explicit BoundFiles(const std::string& name)
      : taken("." + name + ".bound-in"),
        sent("." + name + ".bound-sent"),
        kept("." + name + ".bound-kept"),
        new_tally("." + name + ".bound-tally"),
        tally("." + name + ".bound"),
        bounded(ReplyFileName(name) + ".bounded") {}
  std::string taken, sent, kept, new_tally, tally, bounded;
};

// One address's day: what it was sent, what was kept from it, and whether the sysop was told.
struct Tally {
  int64_t requests = 0, bytes = 0, kept_requests = 0, kept_bytes = 0;
  bool told = false;
};

// The tally file: the day, then a line per call: CALL REQUESTS BYTES KEPT-REQUESTS KEPT-BYTES
// TOLD. A tally of another day counts nothing.
std::map<std::string, Tally> ReadTally(const std::string& text, const std::string& today) {
  std::map<std::string, Tally> calls;
  std::vector<std::string> lines = SplitLines(text);
  if (lines.empty() || lines[0] != today) return calls;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> words = Words(lines[i]);
    if (words.size() < 6) continue;
    calls[words[0]] = {ToNumber(words[1]), ToNumber(words[2]), ToNumber(words[3]),
                       ToNumber(words[4]), words[5] == "1"};
  }
  return calls;
}

std::string TallyText(const std::map<std::string, Tally>& calls, const std::string& today) {
  std::string text = today + "\n";
  for (const auto& [call, tally] : calls) {
    text += call + " " + std::to_string(tally.requests) + " " + std::to_string(tally.bytes) + " " +
            std::to_string(tally.kept_requests) + " " + std::to_string(tally.kept_bytes) + " " +
            (tally.told ? "1" : "0") + "\n";
  }
  return text;
}

// A bound from its setting: a number, 0 for none; the default when unset or not a number.
int64_t BoundOf(const Setting& setting, int64_t fallback) {
  return AllDigits(setting.value) ? ToNumber(setting.value) : fallback;
}

// Call names as a tally file holds them: upper case, without blanks or control bytes.
std::string TallyCall(std::string_view call) {
  std::string text = NoControls(UpperCase(call));
  for (char& c : text)
    if (c == ' ') c = '?';
  return text;
}

// What a bounding made, moved to its places: the kept replies to NAME.OUT.bounded, the tally,
// and the replies sent to the stage. Each step is a rename, so a run killed between two does
// the rest next time.
bool FinishBounding(GlueRun& run, const BoundFiles& files, const std::string& stage) {
  Files& disk = run.files;
  if (disk.Exists(files.kept) && !disk.RenamePath(files.kept, files.bounded)) return false;
  if (disk.Exists(files.new_tally) && !disk.RenamePath(files.new_tally, files.tally)) return false;
  if (disk.Exists(files.sent)) {
    // No flush of the directory here: the delivery's journal, in the same directory, is
    // flushed with it before a byte of the stage reaches the import file.
    if (!disk.RenamePath(files.sent, stage)) return false;
    CrashPoint(run, "after-stage");
  }
  return true;
}

// The replies taken, cut by today's bounds into what is sent and what is kept, the tally
// updated; the calls with replies kept whom the sysop was not told of today.
struct Cut {
  std::string sent, kept;
  std::map<std::string, Tally> calls;
  std::vector<std::string> untold;
};

Cut CutReplies(GlueRun& run, const std::string& replies, const std::string& today,
               const std::string& tally_text) {
  const int64_t most_requests = BoundOf(run.settings.bound_requests, kDefaultBoundRequests);
  const int64_t most_bytes = BoundOf(run.settings.bound_bytes, kDefaultBoundBytes);
  Cut cut;
  cut.calls = ReadTally(tally_text, today);
  std::vector<ReplyMessage> messages = SplitReplies(replies);
  for (size_t i = 0; i < messages.size();) {
    // A request's reply: its first message and the later parts to the same address.
    size_t end = i + 1;
    int64_t bytes = static_cast<int64_t>(messages[i].bytes.size());
    while (end < messages.size() && !messages[end].first_part &&
           messages[end].call == messages[i].call) {
      bytes += static_cast<int64_t>(messages[end].bytes.size());
      ++end;
    }
    std::string text;
    for (size_t m = i; m < end; ++m) text += messages[m].bytes;
    const std::string call = TallyCall(messages[i].call);
    i = end;
    if (call.empty()) {  // no send line: nothing the BBS would send
      cut.sent += text;
      continue;
    }
    Tally& tally = cut.calls[call];
    const bool within = (most_requests == 0 || tally.requests + 1 <= most_requests) &&
                        (most_bytes == 0 || tally.bytes + bytes <= most_bytes);
    if (within) {
      ++tally.requests;
      tally.bytes += bytes;
      cut.sent += text;
      continue;
    }
    // A notice that could not be sent is tried again with the next reply kept.
    if (!tally.told && std::find(cut.untold.begin(), cut.untold.end(), call) == cut.untold.end())
      cut.untold.push_back(call);
    ++tally.kept_requests;
    tally.kept_bytes += bytes;
    cut.kept += text;
  }
  return cut;
}

// The sysop told of the calls with replies kept today (once a day each), and the tally marked.
void TellKept(GlueRun& run, const std::string& name, const BoundFiles& files, Cut& cut) {
  std::vector<std::string> lines = {
      "Server " + name + " answers one address with at most " +
          std::to_string(BoundOf(run.settings.bound_requests, kDefaultBoundRequests)) +
          " requests and " + std::to_string(BoundOf(run.settings.bound_bytes, kDefaultBoundBytes)) +
          " bytes a day (0: no bound).",
      "Beyond that it kept, today:"};
  for (const std::string& call : cut.untold) {
    const Tally& tally = cut.calls[call];
    lines.push_back(call + ": " + std::to_string(tally.kept_requests) + " request(s), " +
                    std::to_string(tally.kept_bytes) + " bytes kept; " +
                    std::to_string(tally.requests) + " request(s), " + std::to_string(tally.bytes) +
                    " bytes sent");
  }
  const std::string path = run.files.CurrentDirectory() + "/" + files.bounded;
  lines.push_back("The replies are kept in " + path + "; to send them anyway:");
  lines.push_back("talvorin-deliver " + path);
  if (Notify(run, name, "bound",
             name + ": replies beyond the daily bound kept for " + cut.untold.front() +
                 (cut.untold.size() > 1 ? " and others" : ""),
             lines)) {
    for (const std::string& call : cut.untold) cut.calls[call].told = true;
  }
}

}  // namespace

std::vector<ReplyMessage> SplitReplies(std::string_view bytes) {
  std::vector<ReplyMessage> messages;
  size_t begin = 0;
  ReplyMessage message;
  bool send_line_seen = false, title_next = false;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    std::string_view line = bytes.substr(at, end - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    at = end;
    if (title_next) {
      message.first_part =
          !line.starts_with(kTitleDatabasePart) && !line.starts_with(kTitleInformationPart);
      title_next = false;
    } else if (!send_line_seen) {
      if (std::optional<SendLineParts> parts = ParseSendLine(line)) {
        message.call = std::string(CallOfAddress(parts->to));
        send_line_seen = title_next = true;
      }
    } else if (IsEndLine(line)) {
      message.bytes = bytes.substr(begin, end - begin);
      messages.push_back(message);
      message = ReplyMessage();
      send_line_seen = false;
      begin = end;
    }
  }
  if (begin < bytes.size()) {
    if (messages.empty()) {
      message.bytes = bytes;
      messages.push_back(message);
    } else {
      const size_t last = static_cast<size_t>(messages.back().bytes.data() - bytes.data());
      messages.back().bytes = bytes.substr(last);
    }
  }
  return messages;
}

bool BoundReplies(GlueRun& run, const std::string& name) {
  const BoundFiles files(name);
  const std::string stage = StageFileName(name);
  Files& disk = run.files;
  if (!disk.Exists(files.taken)) {
    // What a run killed after its cut left, finished; then NAME.OUT, once talvorin is done.
    if (!FinishBounding(run, files, stage)) return false;
    if (disk.Exists(stage) || disk.Exists(RequestFileName(name)) ||
        !disk.Exists(ReplyFileName(name)))
      return true;
    if (BoundOf(run.settings.bound_requests, kDefaultBoundRequests) == 0 &&
        BoundOf(run.settings.bound_bytes, kDefaultBoundBytes) == 0) {
      // No bound: NAME.OUT becomes the stage as it stands.
      if (!disk.RenamePath(ReplyFileName(name), stage)) return false;
      CrashPoint(run, "after-stage");
      return true;
    }
    if (!disk.RenamePath(ReplyFileName(name), files.taken)) return false;
    CrashPoint(run, "after-bound-taken");
  }
  // The cut is made afresh from the replies taken until they are gone: what a killed run made
  // of them before is replaced.
  std::string replies;
  if (!disk.ReadWholeFile(files.taken, &replies)) return false;
  const std::string today = run.environment.LocalTimeText().substr(0, 10);
  Cut cut = CutReplies(run, replies, today, disk.ReadText(files.tally));
  if (!cut.kept.empty()) {
    Log(run, name + ": replies beyond the daily bound kept in " + files.bounded + " (" +
                 std::to_string(cut.kept.size()) + " bytes)");
    if (!cut.untold.empty()) TellKept(run, name, files, cut);
  }
  // The kept replies go after those kept before; a file of them that cannot be read stops the
  // cut rather than be replaced.
  std::string kept_before;
  if (!cut.kept.empty() && disk.Exists(files.bounded) &&
      !disk.ReadWholeFile(files.bounded, &kept_before))
    return false;
  const auto put = [&](const std::string& path, const std::string& text) {
    return text.empty() ? disk.RemovePath(path) : disk.WriteAtomic(path, text);
  };
  if (!disk.WriteAtomic(files.new_tally, TallyText(cut.calls, today)) ||
      !put(files.sent, cut.sent) ||
      !put(files.kept, cut.kept.empty() ? "" : kept_before + cut.kept))
    return false;
  // The replies taken gone: the cut holds from here on.
  if (!disk.RemovePath(files.taken)) return false;
  disk.SyncPath(".");
  CrashPoint(run, "after-bound-cut");
  return FinishBounding(run, files, stage);
}

}  // namespace talvorin::glue
