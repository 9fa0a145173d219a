// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "database/database_reply.h"

#include <memory>
#include <vector>

#include "context/execution_error.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "reply/reply_file.h"
#include "reply/signature.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr std::string_view kCrLf = "\r\n";
// Every record of a database file begins with a line that begins so.
constexpr std::string_view kHeadingMark = "Subject:";

void AddLine(DatabaseReply& reply, std::string_view line) {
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

// Reads the next database line; false at the end of the file or when a read fails, which
// ends the scan with what it gathered.
bool NextDatabaseLine(TextReader& database, std::string_view* line) {
  try {
    return database.NextLine(line);
  } catch (const ExecutionError&) {
    return false;
  }
}

// Reads on to the next heading line, passing over the lines between in bulk; false as
// NextDatabaseLine.
bool NextHeadingLine(TextReader& database, std::string_view* line) {
  try {
    return database.NextLineBeginning(kHeadingMark, line);
  } catch (const ExecutionError&) {
    return false;
  }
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
  std::unique_ptr<TextReader> database = OpenDatabase(ctx);
  if (!database) return;
  std::string_view line;
  for (;;) {
    try {
      if (!database->NextLineBeginning(kHeadingMark, &line)) break;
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
  std::unique_ptr<TextReader> database = OpenDatabase(ctx);
  if (!database) return;
  std::string_view line;
  do {
    if (!NextHeadingLine(*database, &line)) return;
  } while (!HeadingMatches(line, search_key));
  // Copy the record: the heading and every line up to the next heading line. A check runs
  // after each line that another line of the record follows.
  AddLine(reply, line);
  ++reply.item_count;
  while (NextDatabaseLine(*database, &line) && !IsHeadingLine(line)) {
    if (CheckReplySize(ctx, reply) != SizeCheck::kFits) return;
    AddLine(reply, line);
    ++reply.item_count;
  }
}

void FinishDatabaseReply(ServerContext& ctx, DatabaseReply& reply,
                         const std::string& first_word) {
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
  const double length = static_cast<double>(reply.text.size());
  if (length > policy.size_limit) {
    if (reply.refused) return SizeCheck::kRefusedAgain;
    reply.refused = true;
    reply.text.clear();
    AddLine(reply, request.send_line);
    AddLine(reply, "File too large > " + request.subject);
    if (request.sender_name.size() > 1) AddLine(reply, "Sorry, " + request.sender_name);
    // "Hierarchial" is the spelling users have always been sent.
    AddLine(reply, "The file you have requested is too large for packet messages based");
    AddLine(reply, "on your Hierarchial address as determined by the sysop at " +
                       ctx.setup.bbs_call);
    AddLine(reply, "");
    return SizeCheck::kRefused;
  }
  if (length < reply.split_mark) return SizeCheck::kFits;
  reply.split_mark += policy.split_size;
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
