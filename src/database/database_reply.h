// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The database service: the catalogue of the server's database file (W, WHAT), the list of
// databases (WD), one record found by the number in the subject, the None-found reply, the
// trailer files, part breaks and the refusal of replies over the size limit. A reply is built
// whole in memory and appended to the reply file in one write.

#ifndef TALVORIN_DATABASE_DATABASE_REPLY_H_
#define TALVORIN_DATABASE_DATABASE_REPLY_H_

#include <string>
#include <string_view>

#include "context/request_context.h"
#include "context/run_context.h"
#include "platform/file_system.h"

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

// Answers the request from the database file, which `database` says stands there (as the
// dispatch found it), and returns the status text "OK". A database file that cannot be opened
// or read answers as far as it could be read (None found when nothing was). A failure to read
// the trailer file or to open or write the reply file raises, and nothing of the reply stays in
// the reply file; a database list (WD) under a directory prefix that does not exist raises 76.
std::string SendDatabaseReply(RunContext& run, RequestContext& request, const FileInfo& database);

// The steps of a reply, for the tests: the catalogue lines of the database's heading lines;
// the names of the *.DAT files under the directory prefix (raises 76 when that directory does
// not exist); the first record whose heading line holds the search key.
void ListSubjects(RunContext& run, const RequestContext& request, DatabaseReply& reply,
                  const FileInfo& database);
void ListDatabases(RunContext& run, DatabaseReply& reply);
void SearchDatabase(RunContext& run, const RequestContext& request, DatabaseReply& reply,
                    const FileInfo& database);
// Turns an empty reply into the None-found reply, adds the trailer file's lines (creating the
// trailer empty when it is missing; one that cannot be read raises) and writes the reply.
void FinishDatabaseReply(RunContext& run, const RequestContext& request, DatabaseReply& reply);
// The size check after a gathered line: nothing, a part break, or a refusal that puts the
// File-too-large notice in place of the whole text (a second refusal leaves the text alone).
// A split mark raised past the 32-bit range raises 6.
SizeCheck CheckReplySize(const RequestContext& request, const SetupConfig& setup,
                         DatabaseReply& reply);

}  // namespace talvorin

#endif  // TALVORIN_DATABASE_DATABASE_REPLY_H_
