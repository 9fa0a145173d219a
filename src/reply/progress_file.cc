// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/progress_file.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>

#include "context/execution_error.h"
#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "files/text_reader.h"
#include "platform/file_system.h"
#include "text/dos_names.h"

namespace talvorin {

namespace {

// The first line of each form of the record. The first form holds no checksum of the request
// file, the first two no count and no entry due; they are still read, so that their output marks
// still serve.
constexpr std::string_view kFirstLineStart = "TALVORIN PROGRESS ";
constexpr std::string_view kFirstLine = "TALVORIN PROGRESS 3\n";
constexpr std::string_view kFirstLineOfSecondForm = "TALVORIN PROGRESS 2\n";
constexpr std::string_view kFirstLineOfFirstForm = "TALVORIN PROGRESS 1\n";
// A record is a few lines per output file and an entry due; anything larger is no record of
// this program's.
constexpr size_t kLargestRecord = 1024 * 1024;
// The longest entry a record holds. One longer (a subject of many kilobytes) is not held, so
// that the records and the file they stand in stay small: the request is counted as answered
// all the same, and a kill right before its entry goes in leaves it unlogged.
constexpr size_t kLargestHeldEntry = 16 * 1024;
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

// Writes the record as the next one: at the start of the file when it fits before the newest
// whole record, else right after that one, so that a write cut short, torn or failing part way
// leaves the newest whole record as it was.
void WriteRecord(RunContext& run) {
  ProgressState& progress = run.progress;
  // A record that says what the newest says is not written again: a run that dies without
  // getting further leaves the file as it found it.
  if (FormatProgressRecord(progress.record) == progress.written) return;
  ++progress.record.sequence;
  const std::string text = FormatProgressRecord(progress.record);
  const int64_t length = static_cast<int64_t>(text.size());
  const int64_t at = length <= progress.record_at ? 0 : progress.record_at + progress.record_length;
  progress.file->WriteAt(at, text);
  progress.record_at = at;
  progress.record_length = length;
  progress.written = text;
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

// True for the activity log and the error log, which other servers' runs may share.
bool IsLog(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return NamesEqualFolded(last, kActivityLogFile) || NamesEqualFolded(last, kErrorLogFile);
}

// The bytes of a file from `from` to its end. Raises when the file cannot be read.
std::string BytesFrom(FileSystem& files, const std::string& name, int64_t from) {
  std::unique_ptr<ReadableFile> file = files.OpenForReading(name);
  std::string bytes;
  char buffer[16 * 1024];
  for (size_t n; (n = file->ReadAt(from, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, n);
    from += static_cast<int64_t>(n);
  }
  return bytes;
}

// True when `entry` stands whole in `bytes`, at the start of a line.
bool HoldsEntry(std::string_view bytes, std::string_view entry) {
  for (size_t at = bytes.find(entry); at != std::string_view::npos;
       at = bytes.find(entry, at + 1)) {
    if (at == 0 || bytes[at - 1] == '\n') return true;
  }
  return false;
}

// Where the end of `bytes` that is the beginning of `entry`, cut short, begins at the start of a
// line; bytes.size() when there is none.
size_t BeginningOfEntry(std::string_view bytes, std::string_view entry) {
  for (size_t at = 0; at < bytes.size(); at = bytes.find('\n', at) + 1) {
    if (entry.starts_with(bytes.substr(at))) return at;
    if (bytes.find('\n', at) == std::string_view::npos) break;
  }
  return bytes.size();
}

// A log after the killed run's mark. The whole entries there stay: they are the killed run's own,
// complete (a restart or low-memory entry, the entry due once written), or another server's run
// wrote them since. A last line without its line end is torn, and goes, and so does the entry
// due when the log ends in its beginning. A log that is no longer the file recorded (made anew
// since) is not cut. True when the entry due is for this log and it does not hold it whole.
bool MendLog(RunContext& run, const OutputMark& mark, const ProgressRecord& record, bool same) {
  const int64_t from = mark.present && same ? mark.length : 0;
  const bool ours = mark.name == record.entry_log && !record.entry.empty();
  std::string after;
  try {
    after = BytesFrom(*run.files, mark.name, from);
  } catch (const ExecutionError&) {
    return ours;  // what cannot be read is not cut
  }
  const bool due = ours && !HoldsEntry(after, record.entry);
  const size_t line_end = after.rfind('\n');
  size_t keep = line_end == std::string::npos ? 0 : line_end + 1;
  if (due) keep = std::min(keep, BeginningOfEntry(after, record.entry));
  if (same && keep < after.size()) {
    run.files->Truncate(mark.name, from + static_cast<int64_t>(keep));
  }
  return due;
}

// Cuts every output that is still the file recorded back to its mark, unless bytes after the
// mark may be another server's; mends the logs. The entry due stays due (in run.progress) unless
// its log holds it.
void CutBackToMarks(RunContext& run, const ProgressRecord& record) {
  FileSystem& files = *run.files;
  run.progress.entry_log = record.entry_log;
  run.progress.entry = record.entry;
  run.progress.entry_due = !record.entry.empty();
  for (const OutputMark& mark : record.outputs) {
    const FileInfo now = files.Stat(mark.name);
    if (now.kind == FileInfo::Kind::kMissing) continue;
    // A file that was not there at the mark was made by the killed run.
    const bool same = mark.present ? now.identity() == mark.identity : true;
    if (IsLog(mark.name)) {
      if (now.IsFile() && !MendLog(run, mark, record, same) && mark.name == record.entry_log) {
        run.progress.entry_due = false;  // there: the records go on holding it, and its mark
      }
      continue;
    }
    if (!same) continue;
    const int64_t cut = mark.present ? mark.length : 0;
    if (now.length() > cut && OnlyOwnBytesAfter(files, mark.name, cut, record.server_address)) {
      files.Truncate(mark.name, cut);
    }
  }
}

}  // namespace

std::string FormatProgressRecord(const ProgressRecord& record) {
  std::string text(kFirstLine);
  text += "sequence " + std::to_string(record.sequence) + "\nrequest";
  AppendIdentity(&text, record.request);
  text += "\nserver " + std::to_string(record.server_address.size()) + " " + record.server_address;
  char checksum[24];
  std::snprintf(checksum, sizeof checksum, " %016" PRIx64 "\n", record.read_checksum);
  text += "\nnext " + std::to_string(record.next) + (record.inside_message ? " 1" : " 0");
  text += checksum;
  text.append("entry ").append(std::to_string(record.entry_log.size()));
  text.append(" ").append(record.entry_log);
  text.append(" ").append(std::to_string(record.entry.size()));
  text.append(" ").append(record.entry).append("\n");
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

namespace {

// Reads the outputs that end a record's text, one "output" line each.
bool ParseOutputs(Fields& fields, ProgressRecord* parsed) {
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
    parsed->outputs.push_back(std::move(mark));
  }
  return true;
}

// Reads the fields of a record's text, whose length and checksum are already proved, in any of
// the three forms the file has had. False when they are not a record's.
bool ParseRecordText(std::string_view text, ProgressRecord* parsed) {
  Fields fields(text);
  int form = 3;
  if (fields.Word(kFirstLineOfFirstForm)) {
    form = 1;
  } else if (fields.Word(kFirstLineOfSecondForm)) {
    form = 2;
  } else if (!fields.Word(kFirstLine) || !fields.Word("sequence") ||
             !fields.Value(&parsed->sequence) || !fields.Word("\n")) {
    return false;
  }
  int inside = 0;
  size_t address = 0;
  parsed->checksummed = form >= 2;
  if (!fields.Word("request") || !fields.Identity(&parsed->request) || !fields.Word("\nserver") ||
      !fields.Value(&address) || !fields.Word(" ") ||
      !fields.Bytes(address, &parsed->server_address) || !fields.Word("\nnext") ||
      !fields.Value(&parsed->next) || !fields.Value(&inside) ||
      (parsed->checksummed && !fields.Value(&parsed->read_checksum, 16)) || !fields.Word("\n")) {
    return false;
  }
  size_t log_size = 0, entry_size = 0;
  if (form == 3 &&
      (!fields.Word("entry") || !fields.Value(&log_size) || !fields.Word(" ") ||
       !fields.Bytes(log_size, &parsed->entry_log) || !fields.Value(&entry_size) ||
       !fields.Word(" ") || !fields.Bytes(entry_size, &parsed->entry) || !fields.Word("\n"))) {
    return false;
  }
  parsed->inside_message = inside != 0;
  return ParseOutputs(fields, parsed);
}

// Reads the record that begins at the start of `bytes`, up to the first "end" line whose length
// and checksum fit what stands before it; `*length` is the record's length. False when the
// bytes begin with no whole record.
bool ParseRecordAt(std::string_view bytes, ProgressRecord* record, size_t* length) {
  for (size_t at = bytes.find("\nend "); at != std::string_view::npos;
       at = bytes.find("\nend ", at + 1)) {
    const std::string_view text = bytes.substr(0, at + 1);
    const std::string_view rest = bytes.substr(at + 1);
    char stated[32];
    std::snprintf(stated, sizeof stated, "end %zu ", text.size());
    if (!rest.starts_with(stated)) continue;  // the length first: a checksum costs a pass
    char expected[64];
    std::snprintf(expected, sizeof expected, "%s%016" PRIx64 "\n", stated, Checksum(text));
    if (!rest.starts_with(expected)) continue;
    ProgressRecord parsed;
    if (!ParseRecordText(text, &parsed)) return false;
    *record = std::move(parsed);
    *length = text.size() + std::string_view(expected).size();
    return true;
  }
  return false;
}

}  // namespace

bool ParseProgressRecord(std::string_view bytes, ProgressRecord* record, RecordPlace* place) {
  bool found = false;
  for (size_t at = bytes.find(kFirstLineStart); at != std::string_view::npos;
       at = bytes.find(kFirstLineStart, at + 1)) {
    ProgressRecord parsed;
    size_t length = 0;
    if (!ParseRecordAt(bytes.substr(at), &parsed, &length)) continue;
    if (found && parsed.sequence <= record->sequence) continue;
    found = true;
    *record = std::move(parsed);
    if (place) *place = RecordPlace{static_cast<int64_t>(at), static_cast<int64_t>(length)};
  }
  return found;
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
  RecordPlace place;
  std::string bytes;
  bool readable = false;
  try {
    TextReader reader(files, name);
    readable =
        reader.ReadWhole(&bytes, kLargestRecord) && ParseProgressRecord(bytes, &record, &place);
  } catch (const ExecutionError&) {
    // Not a progress file that can be read: it is dropped below, and the run starts afresh.
  }
  // Left until DropUnreadableProgress has cut the reply file back: a run that ends before
  // (without a setup file, say) leaves it for the next.
  if (!readable) return TakenUp::kUnreadable;
  // The outputs' marks hold whatever became of the request file: what the killed run left half
  // written goes.
  CutBackToMarks(run, record);
  if (!(record.request == request.identity()) ||
      !ProvesRequestFile(record, request, request.Length())) {
    files.Delete(name);
    // A new progress file begins with the logs' marks as they stand: only an entry still due
    // goes with it.
    if (!EntryDue(run)) EntryLogged(run);
    return TakenUp::kRestarted;
  }
  run.place = RequestPlace{record.next, record.inside_message, -1, true};
  // The marks are the files as they stand now, but for a log that is still the file recorded:
  // its mark stays before the entry that the record holds, so that a record that says no more
  // than the killed run's is not written again.
  run.progress.outputs.clear();
  for (const OutputMark& mark : record.outputs) {
    OutputMark now = MarkOfFile(files, mark.name);
    const bool same_log =
        IsLog(mark.name) && now.present && (mark.present ? now.identity == mark.identity : true);
    run.progress.outputs.push_back(same_log ? mark : std::move(now));
  }
  run.progress.record = record;
  run.progress.record_at = place.at;
  run.progress.record_length = place.length;
  run.progress.written =
      bytes.substr(static_cast<size_t>(place.at), static_cast<size_t>(place.length));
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
    run.progress.record = ProgressRecord();
    run.progress.record.read_checksum = kChecksumStart;
    run.progress.record_at = 0;
    run.progress.record_length = 0;
    run.progress.written.clear();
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

namespace {

// Writes the record as of now, with `entry` due in the log `log`. False while no progress file is
// written.
bool SaveWithEntry(RunContext& run, const std::string& log, const std::string& entry) {
  if (!WritesProgress(run)) return false;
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
  run.progress.record.entry_log = log;
  run.progress.record.entry = entry;
  WriteRecord(run);
  return true;
}

}  // namespace

void SaveProgress(RunContext& run) {
  SaveWithEntry(run, run.progress.entry_log, run.progress.entry);
}

void SaveProgressWithEntry(RunContext& run, const std::string& log, const std::string& entry) {
  // Due only once a record holds it.
  EntryLogged(run);
  if (entry.size() > kLargestHeldEntry) return SaveProgress(run);
  if (!SaveWithEntry(run, log, entry)) return;
  run.progress.entry_log = log;
  run.progress.entry = entry;
  run.progress.entry_due = true;
}

void EntryLogged(RunContext& run) {
  // Its log's mark goes past it now, so the records hold it no more.
  run.progress.entry_log.clear();
  run.progress.entry.clear();
  run.progress.entry_due = false;
}

bool EntryDue(const RunContext& run) { return run.progress.entry_due; }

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
