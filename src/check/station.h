// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What the sections of the checker's report share: the command line and options, and the
// station as a run would find it (file names, setup values), filled in section by section.

#ifndef TALVORIN_CHECK_STATION_H_
#define TALVORIN_CHECK_STATION_H_

#include <string>
#include <vector>

#include "check/report.h"
#include "context/request_context.h"
#include "context/run_context.h"

namespace talvorin {

class FileSystem;
class Platform;

struct CheckOptions {
  std::string command_tail;  // the arguments that a run would get, joined by blanks
  std::string sender;        // --sender ADDRESS; empty when not given
};

struct Station {
  CheckOptions options;
  // The names as a run derives them for the request file the BBS exports (base name + ".IN"),
  // and, once the setup section has read them, the setup values: run.setup. Its platform and
  // files are the checker's.
  RunContext run;
  std::string base_name;                // from the command line
  std::string meant_name;               // the name a command line that skips a letter seems to mean
  bool request_present = false;         // the request file is there now
  bool setup_read = false;              // the five values could be read
  std::vector<std::string> hold_files;  // the hold files the split table's HOLD rules name
  int64_t resume_at = -1;  // where a killed run's successor goes on in the request file
  std::vector<std::string> problems_before;  // the texts of the problems found before the
                                             // request file's section
};

// The sections, in the order of the report (the split table is read before the files, whose
// hold files it names). Each reads the station's files, never writes
// them, and adds what it learns for the sections after it.
Section BuildCommandLineSection(Station& station);
Section BuildSetupSection(Station& station);
Section BuildFilesSection(const Station& station);
Section BuildSplitTableSection(Station& station);
Section BuildDatabaseSection(Station& station);
Section BuildRequestsSection(Station& station);
Section BuildCallbookSection(Station& station);
Section BuildGlueSection(Station& station);

// Checks the station in the current directory, read through `files`: the whole report.
Report CheckStation(const CheckOptions& options, Platform& platform, FileSystem& files);

// True when every address that the split-table pattern `later` matches is matched by
// `earlier` too, so that a rule with `later` after one with `earlier` never matches.
bool PatternCovers(const std::string& earlier, const std::string& later);

// The number text of a value without its leading blank ("1500", "-5", "0.5").
std::string ValueText(double value);

// "file.ext line N".
std::string LineOf(const std::string& file, long line);

// "line N", padded to a column of rows.
std::string LineLabel(long line);

}  // namespace talvorin

#endif  // TALVORIN_CHECK_STATION_H_
