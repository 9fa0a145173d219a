// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "database/database_reply.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "context/execution_error.h"
#include "database/database_image.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "reply/reply_file.h"
#include "reply/signature.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr std::string_view kCrLf = "\r\n";

void AddLine(DatabaseReply& reply, std::string_view line) {
  // Room for the line and its end at once: a long record line is not copied again to make room
  // for the two bytes after it.
  const size_t needed = reply.text.size() + line.size() + kCrLf.size();
  if (needed > reply.text.capacity()) reply.text.reserve(std::max(needed, reply.text.capacity() * 2));
  reply.text += line;
  reply.text += kCrLf;
}

std::string DatabaseFile(const ServerContext& ctx) {
  return ctx.setup.directory_prefix + ServerName(ctx) + ".DAT";
}

std::string OnDateAtTime(ServerContext& ctx) {
  std::tm now = ctx.platform->Now();
  return " on " + DateText(now) + " at " + TimeText(now);
}

// The database file opened for a scan, or null when it cannot be opened: an unreadable
// database file answers as an empty one.
std::unique_ptr<TextReader> OpenDatabase(const ServerContext& ctx) {
  try {
    return std::make_unique<TextReader>(DatabaseFile(ctx));
  } catch (const ExecutionError&) {
    return nullptr;
  }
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
size_t FirstKeptHeadingHolding(const DatabaseImage& image, size_t from, std::string_view key) {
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

// The database file as one request scans it: the image kept in memory while the file that
// opens is the version kept, else the file itself. A file that is small enough and has not
// changed for a while is kept for the requests after this one. Reads raise as a file's do.
class DatabaseScan {
 public:
  explicit DatabaseScan(ServerContext& ctx) : file_(OpenDatabase(ctx)) {
    FileVersion version;
    if (!file_ || !file_->OpenedVersion(&version)) return;
    if (ctx.database_image && ctx.database_image->version() == version) {
      image_ = ctx.database_image;
      file_.reset();
      return;
    }
    ctx.database_image.reset();
    if (version.size > static_cast<int64_t>(kLargestKeptDatabase) || !VersionSettled(version)) {
      return;
    }
    std::string bytes;
    FileVersion after;
    if (file_->ReadWhole(&bytes, kLargestKeptDatabase) && file_->Version(&after) &&
        after == version && VersionSettled(after)) {
      ctx.database_image = std::make_shared<const DatabaseImage>(std::move(bytes), version);
      image_ = ctx.database_image;
      file_.reset();
    } else {
      file_ = OpenDatabase(ctx);  // not kept: scanned as it stands
    }
  }

  bool Opened() const { return file_ || image_; }
  // The kept image being scanned, or null when the file is.
  const DatabaseImage* image() const { return image_.get(); }

  // The next heading line; false at the end of the file.
  bool NextHeading(std::string_view* line) {
    if (!image_) return file_->NextLineBeginning(kHeadingMark, line);
    record_.reset();
    if (next_heading_ == image_->heading_count()) return false;
    *line = image_->heading(next_heading_++);
    return true;
  }

  // The next heading line that holds the key as HeadingMatches finds it; false at the end.
  bool NextHeadingHolding(std::string_view key, std::string_view* line) {
    if (image_ && !MayBeginInCut(key)) {
      next_heading_ = FirstKeptHeadingHolding(*image_, next_heading_, key);
      return NextHeading(line);
    }
    do {
      if (!NextHeading(line)) return false;
    } while (!HeadingMatches(*line, key));
    return true;
  }

  // The next line after the heading line last given; false at the end of the file.
  bool NextLine(std::string_view* line) {
    if (!image_) return file_->NextLine(line);
    if (!record_) {
      record_ = std::make_unique<TextReader>(TextReader::InMemory{},
                                             image_->record_lines(next_heading_ - 1));
    }
    return record_->NextLine(line);
  }

 private:
  std::unique_ptr<TextReader> file_;
  std::shared_ptr<const DatabaseImage> image_;
  size_t next_heading_ = 0;
  std::unique_ptr<TextReader> record_;  // the record lines after a heading of the image
};

// Reads the next database line; false at the end of the file or when a read fails, which
// ends the scan with what it gathered.
bool NextDatabaseLine(DatabaseScan& database, std::string_view* line) {
  try {
    return database.NextLine(line);
  } catch (const ExecutionError&) {
    return false;
  }
}

// Reads on to the next heading line that holds the key; false as NextDatabaseLine.
bool NextHeadingHolding(DatabaseScan& database, std::string_view key, std::string_view* line) {
  try {
    return database.NextHeadingHolding(key, line);
  } catch (const ExecutionError&) {
    return false;
  }
}

// True when a reply text of `length` bytes leaves the size check nothing to do: within the size
// limit, and short of the next part break.
bool QuietLength(const SplitPolicy& policy, const DatabaseReply& reply, size_t length) {
  const double l = static_cast<double>(length);
  return !(l > policy.size_limit) && l < reply.split_mark;
}

// The catalogue from a kept image. The lines after which the size check would do nothing go in
// together; each line that brings the check to act goes in on its own, and is checked.
void ListKeptSubjects(ServerContext& ctx, DatabaseReply& reply, const DatabaseImage& image) {
  const size_t count = image.heading_count();
  for (size_t next = 0; next < count;) {
    const size_t start = reply.text.size() - (next == 0 ? 0 : image.catalogue_end(next - 1));
    size_t quiet = next;
    while (quiet < count && QuietLength(ctx.policy, reply, start + image.catalogue_end(quiet))) {
      ++quiet;
    }
    reply.text += image.catalogue(next, quiet);
    reply.item_count += static_cast<long>(quiet - next);
    if (quiet == count) break;
    reply.text += image.catalogue(quiet, quiet + 1);
    ++reply.item_count;
    next = quiet + 1;
    if (CheckReplySize(ctx, reply) != SizeCheck::kFits) return;
  }
  AddLine(reply, "");
}

}  // namespace

bool IsHeadingLine(std::string_view line) { return line.starts_with(kHeadingMark); }

bool HeadingMatches(std::string_view heading, std::string_view key) {
  // The key followed by a blank, in the heading followed by a blank: an occurrence of the key
  // that a blank or the heading's end follows. Searched in place, as every heading is tried.
  for (size_t at = heading.find(key); at != std::string_view::npos;
       at = heading.find(key, at + 1)) {
    size_t after = at + key.size();
    if (after == heading.size() || heading[after] == ' ') return true;
  }
  return false;
}

void SendDatabaseReply(ServerContext& ctx, const std::string& first_word,
                       const std::string& search_key, std::string& status_text) {
  RotateTrailer(ctx);
  DatabaseReply reply;
  reply.split_mark = ctx.policy.split_size;
  status_text = "OK";
  const RequestMessage& request = ctx.request;
  AddLine(reply, request.send_line);
  AddLine(reply, "Accepted > " + request.subject);
  if (IsKnownName(request.sender_name)) AddLine(reply, "Hello, " + request.sender_name);
  if (first_word == "W") {
    AddLine(reply, "The following subjects are in the " + ServerName(ctx) + " database" +
                       OnDateAtTime(ctx));
    AddLine(reply, "");
    ListSubjects(ctx, reply);
  } else if (first_word == "WD") {
    ListDatabases(ctx, reply);
  } else {
    AddLine(reply, "From the " + ServerName(ctx) + " database" + OnDateAtTime(ctx));
    AddLine(reply, "");
    if (first_word == "WHAT") {
      ListSubjects(ctx, reply);
    } else {
      SearchDatabase(ctx, reply, search_key);
    }
  }
  FinishDatabaseReply(ctx, reply, first_word);
}

void ListSubjects(ServerContext& ctx, DatabaseReply& reply) {
  DatabaseScan database(ctx);
  if (!database.Opened()) return;
  if (database.image() != nullptr) return ListKeptSubjects(ctx, reply, *database.image());
  std::string_view line;
  for (;;) {
    try {
      if (!database.NextHeading(&line)) break;
    } catch (const ExecutionError&) {
      return;  // a failed read ends the scan with what it gathered
    }
    AddLine(reply, line.substr(7));
    ++reply.item_count;
    if (CheckReplySize(ctx, reply) != SizeCheck::kFits) return;
  }
  AddLine(reply, "");
}

void ListDatabases(ServerContext& ctx, DatabaseReply& reply) {
  std::tm now = ctx.platform->Now();
  AddLine(reply, "The following databases are listed at " + ctx.setup.bbs_call);
  AddLine(reply, "On " + DateText(now) + " at " + TimeText(now));
  AddLine(reply, "");
  reply.item_count = 1;
  for (const std::string& name : FindFiles(ctx.setup.directory_prefix + "*.DAT")) {
    if (name.size() > 4) AddLine(reply, std::string_view(name).substr(0, name.size() - 4));
  }
  AddLine(reply, "");
}

void SearchDatabase(ServerContext& ctx, DatabaseReply& reply, const std::string& search_key) {
  if (search_key.empty()) return;
  DatabaseScan database(ctx);
  if (!database.Opened()) return;
  std::string_view line;
  if (!NextHeadingHolding(database, search_key, &line)) return;
  // Copy the record: the heading and every line up to the next heading line. A check runs
  // after each line that another line of the record follows.
  AddLine(reply, line);
  ++reply.item_count;
  while (NextDatabaseLine(database, &line) && !IsHeadingLine(line)) {
    if (CheckReplySize(ctx, reply) != SizeCheck::kFits) return;
    AddLine(reply, line);
    ++reply.item_count;
  }
}

void FinishDatabaseReply(ServerContext& ctx, DatabaseReply& reply, const std::string& first_word) {
  const RequestMessage& request = ctx.request;
  const std::string trailer_file =
      ctx.setup.directory_prefix + (first_word == "W" ? "REQWHAT.TRL" : ServerName(ctx) + ".TRL");
  bool again;
  do {  // a refusal that a trailer line brings starts the completion anew on the notice
    again = false;
    if (!reply.refused && reply.item_count == 0) {
      std::tm now = ctx.platform->Now();
      reply.text.clear();
      AddLine(reply, request.send_line);
      AddLine(reply, "None found > " + request.subject);
      if (request.sender_name.size() > 1) AddLine(reply, "Sorry, " + request.sender_name);
      AddLine(reply, "A search of the " + ServerName(ctx) + " Listings at " + ctx.setup.bbs_call +
                         " on " + DateText(now) + " at " + TimeText(now));
      AddLine(reply, "for { " + request.subject + " } found no data matching your criteria");
      AddLine(reply, "");
    }
    CreateIfMissing(trailer_file);
    TextReader trailer(trailer_file);
    std::string line;
    while (!trailer.AtEnd()) {
      trailer.ReadLine(&line);
      reply.trailer = true;
      size_t before = reply.text.size();
      AddLine(reply, line);
      SizeCheck check = CheckReplySize(ctx, reply);
      if (check == SizeCheck::kRefused) {
        again = true;
        break;
      }
      if (check == SizeCheck::kRefusedAgain) {
        // A notice that its trailer carries over the limit again goes out without the rest
        // of the trailer, so the call always ends with one reply.
        reply.text.resize(before);
        break;
      }
    }
  } while (again);
  WriteDatabaseReply(ctx, reply);
}

void WriteDatabaseReply(ServerContext& ctx, DatabaseReply& reply) {
  ReplyFile(ctx).WriteText({"\r\n\r\n", reply.text, ctx.signature, "\r\n/EX"});
}

SizeCheck CheckReplySize(const ServerContext& ctx, DatabaseReply& reply) {
  const RequestMessage& request = ctx.request;
  const SplitPolicy& policy = ctx.policy;
  if (QuietLength(policy, reply, reply.text.size())) return SizeCheck::kFits;
  if (static_cast<double>(reply.text.size()) > policy.size_limit) {
    if (reply.refused) return SizeCheck::kRefusedAgain;
    reply.refused = true;
    reply.text.clear();
    AddLine(reply, request.send_line);
    AddLine(reply, "File too large > " + request.subject);
    if (request.sender_name.size() > 1) AddLine(reply, "Sorry, " + request.sender_name);
    // "Hierarchial" is the spelling users have always been sent.
    AddLine(reply, "The file you have requested is too large for packet messages based");
    AddLine(reply,
            "on your Hierarchial address as determined by the sysop at " + ctx.setup.bbs_call);
    AddLine(reply, "");
    return SizeCheck::kRefused;
  }
  reply.split_mark = ToSingle(static_cast<double>(reply.split_mark) + policy.split_size);
  if (reply.trailer) AddLine(reply, "");
  ++reply.part;
  AddLine(reply, "Continued in split " + NumberText(reply.part));
  AddLine(reply, "/EX");
  AddLine(reply, request.send_line);
  AddLine(reply, "Talsplit #" + NumberText(reply.part) + "  > " + request.subject);
  AddLine(reply, "Continued from split " + NumberText(reply.part - 1));
  AddLine(reply, "");
  return SizeCheck::kFits;
}

}  // namespace talvorin
