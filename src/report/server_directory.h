// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Where the logs of a server directory stand, and the server's own files that tell what the
// entries meant: the setup file (where the activity log is), the database (which records
// exist) and the split table (which senders' replies are held back).

#ifndef TALVORIN_REPORT_SERVER_DIRECTORY_H_
#define TALVORIN_REPORT_SERVER_DIRECTORY_H_

#include <string>
#include <vector>

#include "report/tallies.h"

namespace talvorin {

class FileSystem;

// A server directory and the name of the server whose database it holds (ZORDAX.DAT for
// ZORDAX).
struct ServerDirectory {
  std::string path;
  std::string server;
};

// A log and its rotated copies, oldest first, as logrotate leaves them: NAME.N and NAME.N.gz
// by N from the highest, then NAME itself. Only the names that stand there (the name of the
// log itself is folded as the server folds it: `log` is its name on disk or as built).
std::vector<std::string> RotatedCopies(const std::string& log);

// The directories that the BBS glue serves, as it finds them: under the glue's TALVORIN_DIR
// (the environment's, else the one of the settings file `glue_conf`, else the current
// directory), each subdirectory that holds a setup file, as the server of its name in upper
// case, then the directory itself when it holds one, as TALVORIN_SERVER (ZORDAX by default).
// `only`, when not empty, keeps the one server of that name.
std::vector<ServerDirectory> GlueServerDirectories(const std::string& glue_conf,
                                                   const std::string& only);

// The glue's log, TALVORIN_GLUE_LOG (the environment's, else the one of the settings file
// `glue_conf`); empty when unset.
std::string GlueLogFile(const std::string& glue_conf);

// Counts the server directory that is the current directory, read through `files`: the logs
// given, or else the activity log (where the setup file puts it) with its rotated copies and
// ERROR.LOG with its own; a log named ERROR.LOG (or a rotated copy of it) is read as an error
// log. An execution error that its entry leaves undated (no request was logged before it in
// its run, as when the glue runs the server for each message) is dated by the glue's report of
// it in `glue_log` and its rotated copies, when given: the report of the server named by the
// setup file's server address (else `server`). Then tells for each record asked for
// whether the server's database holds it now, and counts the information replies to senders
// that the split table holds back now. Changes no file.
void CountServerDirectory(FileSystem& files, const std::string& server,
                          const std::vector<std::string>& logs, const std::string& glue_log,
                          Tallies& tallies);

}  // namespace talvorin

#endif  // TALVORIN_REPORT_SERVER_DIRECTORY_H_
