// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "database/database_reply.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "context/execution_error.h"
#include "database/database_image.h"
#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "files/text_reader.h"
#include "platform/platform.h"
#include "reply/reply_file.h"
#include "reply/signature.h"
#include "reply/trailer_file.h"
#include "text/line_scan.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr std::string_view kCrLf = "\r\n";

void AddLine(DatabaseReply& reply, std::string_view line) {
  // Room for the line and its end at once: a long record line is not copied again to make room
  // for the two bytes after it.
  const size_t needed = reply.text.size() + line.size() + kCrLf.size();
  if (needed > reply.text.capacity())
    reply.text.reserve(std::max(needed, reply.text.capacity() * 2));
  reply.text += line;
  reply.text += kCrLf;
}

std::string OnDateAtTime(RunContext& run) {
  std::tm now = run.platform->Now();
  return " on " + DateText(now) + " at " + TimeText(now);
}

// A catalogue line is its heading line less the first seven bytes of the heading mark. True when
// the key could begin within those bytes and run on past them: only then can a heading hold
// the key where its catalogue line does not.
bool MayBeginInCut(std::string_view key) {
  constexpr std::string_view cut = kHeadingMark.substr(0, 7);
  for (size_t at = 0; at < cut.size(); ++at) {
    const size_t length = std::min(key.size(), cut.size() - at);
    if (key.substr(0, length) == cut.substr(at, length)) return true;
  }
  return false;
}

// The first heading of the image from `from` on that holds the key (which MayBeginInCut
// refuses) as HeadingMatches finds it, or the heading count: one search through the catalogue
// text instead of one per heading. A hit counts when it lies within one catalogue line and a
// blank or the end of that line follows it.
size_t FirstImageHeadingHolding(const DatabaseImage& image, size_t from, std::string_view key) {
  const size_t count = image.heading_count();
  if (from == count) return count;
  const std::string_view catalogue = image.catalogue(0, count);
  size_t line = from;
  for (size_t at = from == 0 ? 0 : image.catalogue_end(from - 1);; ++at) {
    const void* hit = memmem(catalogue.data() + at, catalogue.size() - at, key.data(), key.size());
    if (hit == nullptr) return count;
    at = static_cast<size_t>(static_cast<const char*>(hit) - catalogue.data());
    while (image.catalogue_end(line) <= at) ++line;
    const size_t end = image.catalogue_end(line) - 2;  // the line without its CR LF
    const size_t after = at + key.size();
    if (after == end || (after < end && catalogue[after] == ' ')) return line;
  }
}

// The database file as one request scans it: the image cached in memory while the file is the
// version cached, else the file itself, read as it stands. A file that is small enough and has
// not changed for a while is cached for the requests after this one. A database file that cannot
// be opened answers as an empty one, and a read that fails ends the scan with what it gathered:
// every read of the scan goes through Reads, the one place that says so.
class DatabaseScan {
 public:
  DatabaseScan(RunContext& run, const FileInfo& database) {
    if (run.database_image && run.database_image->version() == database.version) {
      image_ = run.database_image;
      return;
    }
    run.database_image.reset();
    Reads([&] {
      FileSystem& files = *run.files;
      const std::string name =
          DatabaseFileName(run.setup.directory_prefix, ServerName(run.request_file));
      file_ = std::make_unique<TextReader>(files, name);
      FileVersion version, after;
      // Read whole, the image passes over a byte-order mark itself; scanned, the reader does.
      if (!file_->OpenedVersion(&version) ||
          version.size > static_cast<int64_t>(kLargestCachedDatabase) ||
          !VersionSettled(files, version)) {
        file_->SkipByteOrderMark();
        return true;
      }
      std::string bytes;
      if (file_->ReadWhole(&bytes, kLargestCachedDatabase) && file_->Version(&after) &&
          after == version && VersionSettled(files, after)) {
        run.database_image = std::make_shared<const DatabaseImage>(std::move(bytes), version);
        image_ = run.database_image;
        file_.reset();
      } else {
        file_ = std::make_unique<TextReader>(files, name);  // not cached: scanned as it stands
        file_->SkipByteOrderMark();
      }
      return true;
    });
  }

  bool Opened() const { return file_ || image_; }

  // Adds catalogue lines (heading lines less their first seven bytes, with CR LF) to `text`: as
  // many as follow each other while `quiet` says that the size check would do nothing at the
  // text's length after them, and the one after them too, after which the check is to run.
  // True when that last one was added; false at the end of the catalogue. `count` gets the
  // number of lines added.
  bool AddCatalogue(const std::function<bool(size_t)>& quiet, std::string* text, long* count) {
    *count = 0;
    if (image_) {
      const size_t total = image_->heading_count();
      const size_t start = text->size() - (next_ == 0 ? 0 : image_->catalogue_end(next_ - 1));
      size_t last = next_;
      while (last < total && quiet(start + image_->catalogue_end(last))) ++last;
      const bool checked = last < total;
      if (checked) ++last;
      text->append(image_->catalogue(next_, last));
      *count = static_cast<long>(last - next_);
      next_ = last;
      return checked;
    }
    std::string_view line;
    while (NextHeading(&line)) {
      text->append(line.substr(7)).append(kCrLf);
      ++*count;
      if (!quiet(text->size())) return true;
    }
    return false;
  }

  // The next heading line that holds the key as HeadingMatches finds it; false at the end.
  bool NextHeadingHolding(std::string_view key, std::string_view* line) {
    if (image_ && !MayBeginInCut(key)) {
      next_ = FirstImageHeadingHolding(*image_, next_, key);
      return NextHeading(line);
    }
    if (!image_) {
      // Only the lines that hold the key are looked at as headings.
      do {
        if (!Reads([&] { return file_->NextLineBeginningHolding(kHeadingMark, key, line); }))
          return false;
      } while (!HeadingMatches(*line, key));
      return true;
    }
    do {
      if (!NextHeading(line)) return false;
    } while (!HeadingMatches(*line, key));
    return true;
  }

  // The next line after the heading line last given; false at the end of the file.
  bool NextLine(std::string_view* line) {
    if (!image_) return Reads([&] { return file_->NextLine(line); });
    if (!record_) {
      record_ =
          std::make_unique<TextReader>(TextReader::InMemory{}, image_->record_lines(next_ - 1));
    }
    return record_->NextLine(line);
  }

 private:
  // The next heading line; false at the end of the file.
  bool NextHeading(std::string_view* line) {
    if (!image_) return Reads([&] { return file_->NextLineBeginning(kHeadingMark, line); });
    record_.reset();
    if (next_ == image_->heading_count()) return false;
    *line = image_->heading(next_++);
    return true;
  }

  // Runs a read of the file: a read that fails ends the scan, as the end of the file would.
  template <typename Read>
  bool Reads(const Read& read) {
    if (failed_) return false;
    try {
      return read();
    } catch (const ExecutionError&) {
      failed_ = true;
      if (!image_) file_.reset();
      return false;
    }
  }

  std::unique_ptr<TextReader> file_;
  std::shared_ptr<const DatabaseImage> image_;
  size_t next_ = 0;                     // the next heading of the image
  std::unique_ptr<TextReader> record_;  // the record lines after a heading of the image
  bool failed_ = false;
};

// True when a reply text of `length` bytes leaves the size check nothing to do: within the size
// limit, and short of the next part break.
bool QuietLength(const SplitPolicy& policy, const DatabaseReply& reply, size_t length) {
  const double l = static_cast<double>(length);
  return !(l > policy.size_limit) && l < reply.split_mark;
}

// The None-found reply in place of the whole text.
void PutNoneFound(RunContext& run, const RequestContext& request, DatabaseReply& reply) {
  const RequestMessage& message = request.message;
  std::tm now = run.platform->Now();
  reply.text.clear();
  AddLine(reply, message.send_line);
  AddLine(reply, std::string(kTitleNoneFound) + message.subject);
  if (message.sender_name.size() > 1) AddLine(reply, "Sorry, " + message.sender_name);
  AddLine(reply, "A search of the " + ServerName(run.request_file) + " Listings at " +
                     run.setup.bbs_call + " on " + DateText(now) + " at " + TimeText(now));
  AddLine(reply, "for { " + message.subject + " } found no data matching your criteria");
  AddLine(reply, "");
}

// The trailer file's lines after the reply, each checked. True when they brought a refusal,
// after which the completion starts again on the notice.
bool AddTrailer(RunContext& run, const RequestContext& request, DatabaseReply& reply,
                const std::string& name) {
  TrailerFile trailer(run, name);
  std::string line;
  while (!trailer.lines().AtEnd()) {
    trailer.lines().ReadLine(&line);
    reply.trailer = true;
    const size_t before = reply.text.size();
    AddLine(reply, line);
    const SizeCheck check = CheckReplySize(request, run.setup, reply);
    if (check == SizeCheck::kRefused) return true;
    if (check == SizeCheck::kRefusedAgain) {
      // A notice that its trailer carries over the limit again goes out without the rest
      // of the trailer, so the call always ends with one reply.
      reply.text.resize(before);
      return false;
    }
  }
  return false;
}

}  // namespace

bool IsHeadingLine(std::string_view line) { return line.starts_with(kHeadingMark); }

bool HeadingMatches(std::string_view heading, std::string_view key) {
  // The key followed by a blank, in the heading followed by a blank: an occurrence of the key
  // that a blank or the heading's end follows. Searched in place, as every heading of a search
  // is tried: the key's first byte, then the rest compared in line.
  if (key.empty()) return true;  // found at the heading's end
  if (key.size() > heading.size()) return false;
  const char* const begin = heading.data();
  const char* const last = begin + (heading.size() - key.size());  // where the key can begin
  const std::string_view rest = key.substr(1);
  for (const char* at = begin; at <= last; ++at) {
    at = static_cast<const char*>(std::memchr(at, key.front(), static_cast<size_t>(last - at) + 1));
    if (at == nullptr) return false;
    if (!BeginsWith(at + 1, rest)) continue;
    const char* after = at + key.size();
    if (after == begin + heading.size() || *after == ' ') return true;
  }
  return false;
}

std::string SendDatabaseReply(RunContext& run, RequestContext& request, const FileInfo& database) {
  AddRotatingTrailer(run, request);
  DatabaseReply reply;
  reply.split_mark = request.policy.split_size;
  const RequestMessage& message = request.message;
  const std::string& first_word = message.first_word;
  AddLine(reply, message.send_line);
  AddLine(reply, std::string(kTitleAccepted) + message.subject);
  if (IsKnownName(message.sender_name)) AddLine(reply, "Hello, " + message.sender_name);
  if (first_word == "W") {
    AddLine(reply, "The following subjects are in the " + ServerName(run.request_file) +
                       " database" + OnDateAtTime(run));
    AddLine(reply, "");
    ListSubjects(run, request, reply, database);
  } else if (first_word == "WD") {
    ListDatabases(run, reply);
  } else {
    AddLine(reply, "From the " + ServerName(run.request_file) + " database" + OnDateAtTime(run));
    AddLine(reply, "");
    if (first_word == "WHAT") {
      ListSubjects(run, request, reply, database);
    } else {
      SearchDatabase(run, request, reply, database);
    }
  }
  FinishDatabaseReply(run, request, reply);
  return std::string(kStatusOk);
}

void ListSubjects(RunContext& run, const RequestContext& request, DatabaseReply& reply,
                  const FileInfo& database) {
  DatabaseScan scan(run, database);
  if (!scan.Opened()) return;
  const auto quiet = [&](size_t length) { return QuietLength(request.policy, reply, length); };
  for (;;) {
    long added = 0;
    const bool check = scan.AddCatalogue(quiet, &reply.text, &added);
    reply.item_count += added;
    if (!check) break;
    if (CheckReplySize(request, run.setup, reply) != SizeCheck::kFits) return;
  }
  AddLine(reply, "");
}

void ListDatabases(RunContext& run, DatabaseReply& reply) {
  std::tm now = run.platform->Now();
  AddLine(reply, "The following databases are listed at " + run.setup.bbs_call);
  AddLine(reply, "On " + DateText(now) + " at " + TimeText(now));
  AddLine(reply, "");
  reply.item_count = 1;
  for (const std::string& name :
       run.files->FindFiles(DatabaseListPattern(run.setup.directory_prefix))) {
    if (name.size() > 4) AddLine(reply, std::string_view(name).substr(0, name.size() - 4));
  }
  AddLine(reply, "");
}

void SearchDatabase(RunContext& run, const RequestContext& request, DatabaseReply& reply,
                    const FileInfo& database) {
  const std::string& key = request.message.search_key;
  if (key.empty()) return;
  DatabaseScan scan(run, database);
  std::string_view line;
  if (!scan.Opened() || !scan.NextHeadingHolding(key, &line)) return;
  // Copy the record: the heading and every line up to the next heading line. A check runs
  // after each line that another line of the record follows.
  AddLine(reply, line);
  ++reply.item_count;
  while (scan.NextLine(&line) && !IsHeadingLine(line)) {
    if (CheckReplySize(request, run.setup, reply) != SizeCheck::kFits) return;
    AddLine(reply, line);
    ++reply.item_count;
  }
}

void FinishDatabaseReply(RunContext& run, const RequestContext& request, DatabaseReply& reply) {
  const std::string trailer_file =
      request.message.first_word == "W"
          ? CatalogueTrailerName(run.setup.directory_prefix)
          : ServerTrailerName(run.setup.directory_prefix, ServerName(run.request_file));
  // A refusal that a trailer line brings starts the completion anew on the notice.
  do {
    if (!reply.refused && reply.item_count == 0) PutNoneFound(run, request, reply);
  } while (AddTrailer(run, request, reply, trailer_file));
  ReplyFile file(run, run.reply_file, ReplyFile::Record::kNothing);
  file.Write("\r\n\r\n");
  file.Write(reply.text);
  file.Write(request.signature);
  file.Write("\r\n");
  file.WriteText(kEndLine);
  file.Finish();
}

SizeCheck CheckReplySize(const RequestContext& request, const SetupConfig& setup,
                         DatabaseReply& reply) {
  const RequestMessage& message = request.message;
  const SplitPolicy& policy = request.policy;
  if (QuietLength(policy, reply, reply.text.size())) return SizeCheck::kFits;
  if (static_cast<double>(reply.text.size()) > policy.size_limit) {
    if (reply.refused) return SizeCheck::kRefusedAgain;
    reply.refused = true;
    reply.text.clear();
    AddLine(reply, message.send_line);
    AddLine(reply, std::string(kTitleTooLarge) + message.subject);
    if (message.sender_name.size() > 1) AddLine(reply, "Sorry, " + message.sender_name);
    // "Hierarchial" is the spelling users have always been sent.
    AddLine(reply, "The file you have requested is too large for packet messages based");
    AddLine(reply, "on your Hierarchial address as determined by the sysop at " + setup.bbs_call);
    AddLine(reply, "");
    return SizeCheck::kRefused;
  }
  reply.split_mark = ToSingle(static_cast<double>(reply.split_mark) + policy.split_size);
  if (reply.trailer) AddLine(reply, "");
  ++reply.part;
  AddLine(reply, "Continued in split " + NumberText(reply.part));
  AddLine(reply, kEndLine);
  AddLine(reply, message.send_line);
  AddLine(reply, "Talsplit #" + NumberText(reply.part) + "  > " + message.subject);
  AddLine(reply, "Continued from split " + NumberText(reply.part - 1));
  AddLine(reply, "");
  return SizeCheck::kFits;
}

}  // namespace talvorin
