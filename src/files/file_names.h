// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The names of the station's files, in one place. Sysops and the BBS know these files by
// these names; the setup program wrote TALVORIN.CFG under its own.

#ifndef TALVORIN_FILES_FILE_NAMES_H_
#define TALVORIN_FILES_FILE_NAMES_H_

#include <string>
#include <string_view>

namespace talvorin {

// In the current directory (the server directory).
inline constexpr char kSetupFile[] = "TALVORIN.CFG";
inline constexpr char kSplitTableFile[] = "TALSPLIT.CFG";
inline constexpr char kErrorLogFile[] = "ERROR.LOG";

// The server that a command line without a name serves (and the glue's, unless its settings
// name another).
inline constexpr char kDefaultServer[] = "ZORDAX";

// The request file that the BBS exports for the server `server` and the reply file it imports
// from it, in the current directory: the name + ".IN" and + ".OUT" (ZORDAX.IN, ZORDAX.OUT).
inline constexpr std::string_view kRequestSuffix = ".IN";
inline constexpr std::string_view kReplySuffix = ".OUT";
std::string RequestFileName(std::string_view server);
std::string ReplyFileName(std::string_view server);

// The server that the request file `request_file` is for: its name less its last three
// characters (empty when it has three or fewer): ZORDAX for ZORDAX.IN, and ZOR for a request
// file ZORDAX.
std::string ServerName(std::string_view request_file);

// Under the directory prefix `prefix` (the setup file's, empty or ending in a separator): the
// activity log, the database, information and trailer files of the server `server`, the
// catalogue trailer, the rotating trailer, and the wildcard of the database list.
std::string ActivityLogName(std::string_view prefix);
std::string DatabaseFileName(std::string_view prefix, std::string_view server);
std::string InformationFileName(std::string_view prefix, std::string_view server);
std::string ServerTrailerName(std::string_view prefix, std::string_view server);
std::string CatalogueTrailerName(std::string_view prefix);
std::string RotatingTrailerName(std::string_view prefix);
std::string DatabaseListPattern(std::string_view prefix);

// The hold file of a split size: its number text without the leading blank, + ".OUT" (2000
// gives "2000.OUT"), in the current directory.
std::string HoldFileName(float split_size);

// Beside the request file, named after it as it stands on disk (`request_file`, the name the
// file system resolves the command line's to): the requests that an execution error left
// without a complete reply, and the progress of a run (the name + ".failed" and + ".progress").
inline constexpr std::string_view kFailedSuffix = ".failed";
inline constexpr std::string_view kProgressSuffix = ".progress";
std::string FailedRequestsName(std::string_view request_file);
std::string ProgressFileName(std::string_view request_file);

}  // namespace talvorin

#endif  // TALVORIN_FILES_FILE_NAMES_H_
