// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The database service: the catalogue of the server's database file (W, WHAT), the list of
// databases (WD), one record found by the number in the subject, the None-found reply, the
// trailer files, part breaks and the refusal of replies over the size limit. A reply is built
// whole in memory and appended to the reply file in one write.

#ifndef TALVORIN_DATABASE_DATABASE_REPLY_H_
#define TALVORIN_DATABASE_DATABASE_REPLY_H_

#include <string>
#include <string_view>

#include "context/server_context.h"

namespace talvorin {

// The state of one database reply.
struct DatabaseReply {
  std::string text;      // every message so far, each line followed by CR LF
  long item_count = 0;   // catalogue or record lines gathered; WD sets 1
  float split_mark = 0;  // length of the text at which the next part break falls
  int part = 1;
  bool trailer = false;  // trailer lines are being added
  bool refused = false;  // the reply was refused once already
};

enum class SizeCheck { kFits, kRefused, kRefusedAgain };

// True for a database heading line: its first eight bytes are exactly "Subject:".
bool IsHeadingLine(std::string_view line);

// True when the heading line, with one blank added, holds the key followed by one blank.
bool HeadingMatches(std::string_view heading, std::string_view key);

// Answers the current request from the database file; sets the status text to "OK".
void SendDatabaseReply(ServerContext& ctx, const std::string& first_word,
                       const std::string& search_key, std::string& status_text);

// Adds the catalogue line of every heading line of the database file.
void ListSubjects(ServerContext& ctx, DatabaseReply& reply);
// Adds the names of the *.DAT files of the directory prefix. Raises 76 when that directory
// does not exist.
void ListDatabases(ServerContext& ctx, DatabaseReply& reply);
// Adds the first record whose heading line holds the search key.
void SearchDatabase(ServerContext& ctx, DatabaseReply& reply, const std::string& search_key);
// Turns an empty reply into the None-found reply, adds the trailer file's lines and writes.
void FinishDatabaseReply(ServerContext& ctx, DatabaseReply& reply, const std::string& first_word);
// Appends the reply, with its signature and "/EX", to the reply file.
void WriteDatabaseReply(ServerContext& ctx, DatabaseReply& reply);
// The size check after a gathered line: nothing, a part break, or a refusal that puts the
// File-too-large notice in place of the whole text (a second refusal leaves the text alone).
SizeCheck CheckReplySize(const ServerContext& ctx, DatabaseReply& reply);

}  // namespace talvorin

#endif  // TALVORIN_DATABASE_DATABASE_REPLY_H_
