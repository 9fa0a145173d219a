// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/progress_file.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "context/execution_error.h"
#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "files/text_reader.h"
#include "platform/file_system.h"

namespace talvorin {

namespace {

// The first line of each form of the record. The first form holds no checksum of the request
// file; it is still read, so that its output marks still serve.
constexpr std::string_view kFirstLine = "TALVORIN PROGRESS 2\n";
constexpr std::string_view kFirstLineOfFirstForm = "TALVORIN PROGRESS 1\n";
// A record is a few lines per output file; anything larger is no record of this program's.
constexpr size_t kLargestRecord = 1024 * 1024;
constexpr uint64_t kChecksumStart = 14695981039346656037ull;  // FNV-1a

uint64_t Checksum(std::string_view bytes, uint64_t hash = kChecksumStart) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Carries `hash`, the checksum of the file's bytes before `from`, on to `to`. Raises when the
// bytes cannot be read; false when the file ends before `to`.
bool ChecksumOn(ReadableFile& file, int64_t from, int64_t to, uint64_t* hash) {
  char buffer[16 * 1024];
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(to - from, sizeof buffer));
    const size_t n = file.ReadAt(from, buffer, want);
    if (n == 0) return false;
    *hash = Checksum(std::string_view(buffer, n), *hash);
    from += static_cast<int64_t>(n);
  }
  return true;
}

void AppendIdentity(std::string* text, const FileIdentity& identity) {
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, " %" PRIu64 " %" PRIu64 " %" PRId64, identity.device,
                identity.inode, identity.born_ns);
  *text += buffer;
}

// Reads the record's fields one after the other.
class Fields {
 public:
  explicit Fields(std::string_view text) : text_(text) {}

  bool Word(std::string_view word) {
    if (!text_.starts_with(word)) return false;
    text_.remove_prefix(word.size());
    return true;
  }
  template <typename Number>
  bool Value(Number* value, int base = 10) {
    if (!Word(" ")) return false;
    auto [end, error] = std::from_chars(text_.data(), text_.data() + text_.size(), *value, base);
    if (error != std::errc()) return false;
    text_.remove_prefix(static_cast<size_t>(end - text_.data()));
    return true;
  }
  bool Identity(FileIdentity* identity) {
    return Value(&identity->device) && Value(&identity->inode) && Value(&identity->born_ns);
  }
  bool Bytes(size_t count, std::string* bytes) {
    if (text_.size() < count) return false;
    bytes->assign(text_.substr(0, count));
    text_.remove_prefix(count);
    return true;
  }
  bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

std::vector<OutputMark>::iterator FindMark(std::vector<OutputMark>& marks,
                                           const std::string& name) {
  return std::find_if(marks.begin(), marks.end(),
                      [&](const OutputMark& mark) { return mark.name == name; });
}

OutputMark MarkOfFile(FileSystem& files, const std::string& name) {
  const FileInfo info = files.Stat(name);
  OutputMark mark;
  mark.name = name;
  mark.present = info.kind != FileInfo::Kind::kMissing;
  if (mark.present) {
    mark.identity = info.identity();
    mark.length = info.length();
  }
  return mark;
}

void WriteRecord(RunContext& run) {
  run.progress.file->WriteAt(0, FormatProgressRecord(run.progress.record));
}

// True while the run writes a progress file: from TakeUpProgress or BeginProgress on, until
// DropProgress.
bool WritesProgress(const RunContext& run) { return run.progress.file != nullptr; }

// True when `line`, a send line not from `address`, can be the beginning of one from it, cut
// short by a kill.
bool BeginsOwnSendLine(std::string_view line, const std::string& address) {
  if (line.ends_with('\r')) line.remove_suffix(1);  // cut between its CR and its LF
  const std::optional<SendLineParts> parts = ParseSendLine(line);
  return !parts || std::string_view(address).starts_with(parts->from);
}

// True when the file of `length` bytes ends in a line without its line end.
bool EndsCutShort(TextReader& reader, int64_t length) {
  std::string last;
  if (length > 0) reader.ReadAt(length - 1, 1, &last);
  return !last.empty() && last != "\n";
}

// Reads a file's lines from `from` on, telling each to `look` with where it begins and whether
// it is a send line from `address`. A send line from another address that can be the beginning
// of one from `address` counts as one when it is the file's last line and cut short: what a
// kill during the write of a send line leaves. Raises when the file cannot be read.
template <typename Look>
void ReadSendLines(FileSystem& files, const std::string& name, int64_t from,
                   const std::string& address, const Look& look) {
  const int64_t length = files.Stat(name).length();
  TextReader reader(files, name);
  reader.Seek(from);
  std::string_view line;
  int64_t at = from;
  int64_t pending = -1;  // where a send line begins that may be the torn last line
  while (reader.NextLine(&line)) {
    if (pending >= 0) look(pending, kSendLineStart, false);
    pending = -1;
    const bool ours = IsSendLineFrom(line, address);
    if (!ours && line.starts_with(kSendLineStart) && BeginsOwnSendLine(line, address)) {
      pending = at;
    } else {
      look(at, line, ours);
    }
    at = static_cast<int64_t>(reader.Position());
  }
  if (pending >= 0) look(pending, kSendLineStart, EndsCutShort(reader, length));
}

// True when the bytes of a file from `from` on can all be what a killed run of the server with
// this address left after its last complete request: no message sent from another address and
// no more than one log entry. A file another server shares (a hold file, an activity log under
// a shared prefix, ERROR.LOG) may have grown since by whole messages or entries of its runs;
// those are never cut away.
bool OnlyOwnBytesAfter(FileSystem& files, const std::string& name, int64_t from,
                       const std::string& address) {
  bool own = true;
  int entries = 0;
  try {
    ReadSendLines(files, name, from, address, [&](int64_t, std::string_view line, bool ours) {
      if (line.starts_with(kSendLineStart) && !ours) own = false;
      if (line == kLogSeparator && ++entries > 1) own = false;
    });
  } catch (const ExecutionError&) {
    return false;  // what cannot be read is not cut
  }
  return own;
}

// Cuts every output that is still the file recorded back to its mark, unless bytes after the
// mark may be another server's.
void CutBackToMarks(FileSystem& files, const ProgressRecord& record) {
  for (const OutputMark& mark : record.outputs) {
    const FileInfo now = files.Stat(mark.name);
    if (now.kind == FileInfo::Kind::kMissing) continue;
    // A file that was not there at the mark was made by the killed run.
    const bool same = mark.present ? now.identity() == mark.identity : true;
    const int64_t cut = mark.present ? mark.length : 0;
    if (same && now.length() > cut &&
        OnlyOwnBytesAfter(files, mark.name, cut, record.server_address)) {
      files.Truncate(mark.name, cut);
    }
  }
}

}  // namespace

std::string FormatProgressRecord(const ProgressRecord& record) {
  std::string text(kFirstLine);
  text += "request";
  AppendIdentity(&text, record.request);
  text += "\nserver " + std::to_string(record.server_address.size()) + " " + record.server_address;
  char checksum[24];
  std::snprintf(checksum, sizeof checksum, " %016" PRIx64 "\n", record.read_checksum);
  text += "\nnext " + std::to_string(record.next) + (record.inside_message ? " 1" : " 0");
  text += checksum;
  for (const OutputMark& mark : record.outputs) {
    text += mark.present ? "output 1" : "output 0";
    AppendIdentity(&text, mark.identity);
    // Appended piece by piece: a text built by " " + a temporary string makes GCC 12's
    // optimiser warn of an overlapping copy (-Wrestrict) that cannot happen.
    text.append(" ").append(std::to_string(mark.length));
    text.append(" ").append(std::to_string(mark.name.size()));
    text.append(" ").append(mark.name).append("\n");
  }
  char end[64];
  std::snprintf(end, sizeof end, "end %zu %016" PRIx64 "\n", text.size(), Checksum(text));
  return text + end;
}

uint64_t RequestChecksum(std::string_view bytes) { return Checksum(bytes); }

bool ParseProgressRecord(std::string_view bytes, ProgressRecord* record) {
  // The record ends at the first "end" line whose length and checksum fit what stands before.
  for (size_t at = bytes.find("\nend "); at != std::string_view::npos;
       at = bytes.find("\nend ", at + 1)) {
    const std::string_view text = bytes.substr(0, at + 1);
    char expected[64];
    std::snprintf(expected, sizeof expected, "end %zu %016" PRIx64 "\n", text.size(),
                  Checksum(text));
    if (!bytes.substr(at + 1).starts_with(expected)) continue;
    ProgressRecord parsed;
    Fields fields(text);
    int inside = 0;
    size_t address = 0;
    parsed.checksummed = !fields.Word(kFirstLineOfFirstForm);
    if ((parsed.checksummed && !fields.Word(kFirstLine)) || !fields.Word("request") ||
        !fields.Identity(&parsed.request) || !fields.Word("\nserver") || !fields.Value(&address) ||
        !fields.Word(" ") || !fields.Bytes(address, &parsed.server_address) ||
        !fields.Word("\nnext") || !fields.Value(&parsed.next) || !fields.Value(&inside) ||
        (parsed.checksummed && !fields.Value(&parsed.read_checksum, 16)) || !fields.Word("\n")) {
      return false;
    }
    parsed.inside_message = inside != 0;
    while (!fields.AtEnd()) {
      OutputMark mark;
      int present = 0;
      size_t size = 0;
      if (!fields.Word("output") || !fields.Value(&present) || !fields.Identity(&mark.identity) ||
          !fields.Value(&mark.length) || !fields.Value(&size) || !fields.Word(" ") ||
          !fields.Bytes(size, &mark.name) || !fields.Word("\n")) {
        return false;
      }
      mark.present = present != 0;
      parsed.outputs.push_back(std::move(mark));
    }
    *record = std::move(parsed);
    return true;
  }
  return false;
}

bool ProvesRequestFile(const ProgressRecord& record, ReadableFile& request, int64_t length) {
  if (!record.checksummed || record.next < 0 || record.next > length) return false;
  uint64_t hash = kChecksumStart;
  return ChecksumOn(request, 0, record.next, &hash) && hash == record.read_checksum;
}

int64_t TornLastMessage(FileSystem& files, const std::string& name, const std::string& address) {
  int64_t begins = -1;
  ReadSendLines(files, name, 0, address, [&](int64_t at, std::string_view line, bool ours) {
    if (line.starts_with(kSendLineStart)) {
      begins = ours ? at : -1;
    } else if (IsEndLine(line)) {
      begins = -1;
    }
  });
  return begins;
}

TakenUp TakeUpProgress(RunContext& run, LockedFile& request) {
  FileSystem& files = *run.files;
  const std::string name = ProgressFileName(files.Resolve(run.request_file));
  if (files.Stat(name).kind == FileInfo::Kind::kMissing) return TakenUp::kNone;
  ProgressRecord record;
  std::string bytes;
  bool readable = false;
  try {
    TextReader reader(files, name);
    readable = reader.ReadWhole(&bytes, kLargestRecord) && ParseProgressRecord(bytes, &record);
  } catch (const ExecutionError&) {
    // Not a progress file that can be read: it is dropped below, and the run starts afresh.
  }
  // Left until DropUnreadableProgress has cut the reply file back: a run that ends before
  // (without a setup file, say) leaves it for the next.
  if (!readable) return TakenUp::kUnreadable;
  // The outputs' marks hold whatever became of the request file: what the killed run left half
  // written goes.
  CutBackToMarks(files, record);
  if (!(record.request == request.identity())) {
    files.Delete(name);
    return TakenUp::kNone;
  }
  if (!ProvesRequestFile(record, request, request.Length())) {
    files.Delete(name);
    return TakenUp::kRestarted;
  }
  run.place = RequestPlace{record.next, record.inside_message, -1, true};
  run.progress.outputs.clear();
  for (const OutputMark& mark : record.outputs) {
    run.progress.outputs.push_back(MarkOfFile(files, mark.name));
  }
  run.progress.record = record;
  run.progress.name = name;
  run.progress.file = files.OpenForRewriting(name, true);
  return TakenUp::kResumed;
}

void DropUnreadableProgress(RunContext& run) {
  FileSystem& files = *run.files;
  int64_t begins = -1;
  try {
    if (files.Stat(run.reply_file).IsFile()) {
      begins = TornLastMessage(files, run.reply_file, run.setup.server_address);
    }
  } catch (const ExecutionError&) {
    // What cannot be read is not cut.
  }
  if (begins >= 0) files.Truncate(run.reply_file, begins);
  files.Delete(ProgressFileName(files.Resolve(run.request_file)));
}

void BeginProgress(RunContext& run, const FileIdentity& request,
                   const std::vector<std::string>& outputs) {
  if (!WritesProgress(run)) {
    // Named first: a file made by an opening that then fails is dropped with the rest.
    run.progress.name = ProgressFileName(run.files->Resolve(run.request_file));
    run.progress.file = run.files->OpenForRewriting(run.progress.name, true);
    run.progress.record.next = 0;
    run.progress.record.read_checksum = kChecksumStart;
    run.progress.record.checksummed = true;
  }
  run.progress.record.request = request;
  run.progress.record.server_address = run.setup.server_address;
  for (const std::string& name : outputs) {
    if (FindMark(run.progress.outputs, name) == run.progress.outputs.end()) {
      run.progress.outputs.push_back(MarkOfFile(*run.files, name));
    }
  }
  SaveProgress(run);
}

OutputMark MarkOutput(RunContext& run, const std::string& name) {
  auto found = FindMark(run.progress.outputs, name);
  if (found != run.progress.outputs.end()) return *found;
  OutputMark mark = MarkOfFile(*run.files, name);
  run.progress.outputs.push_back(mark);
  if (WritesProgress(run)) {
    // The record as last written, with the new file as it stands before its first write.
    run.progress.record.outputs.push_back(mark);
    WriteRecord(run);
  }
  return mark;
}

void AdvanceMark(RunContext& run, const std::string& name, const FileIdentity& identity,
                 int64_t length) {
  auto found = FindMark(run.progress.outputs, name);
  if (found == run.progress.outputs.end()) return;
  found->present = true;
  found->identity = identity;
  found->length = length;
}

void SaveProgress(RunContext& run) {
  if (!WritesProgress(run)) return;
  // The checksum is carried on from the place last recorded over the bytes read since.
  uint64_t hash = run.progress.record.read_checksum;
  int64_t from = run.progress.record.next;
  if (run.place.next < from) {
    hash = kChecksumStart;
    from = 0;
  }
  if (run.request_lock) ChecksumOn(*run.request_lock, from, run.place.next, &hash);
  run.progress.record.read_checksum = hash;
  run.progress.record.next = run.place.next;
  run.progress.record.inside_message = run.place.inside_message;
  run.progress.record.outputs = run.progress.outputs;
  WriteRecord(run);
}

void DropProgress(RunContext& run) noexcept {
  if (run.progress.name.empty()) return;
  try {
    if (run.progress.file) run.progress.file->Close();
  } catch (const ExecutionError&) {
    // It is deleted all the same.
  }
  run.progress.file.reset();
  try {
    if (EntryExists(*run.files, run.progress.name)) run.files->Delete(run.progress.name);
  } catch (const ExecutionError&) {
    // Left behind, it names a request file that is gone, and the next run drops it.
  }
  run.progress.name.clear();
}

}  // namespace talvorin
