// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What the sections of the checker's report share: the command line and options, and the
// station as a run would find it (file names, setup values); and what each section finds for
// the sections after it.

#ifndef TALVORIN_CHECK_STATION_H_
#define TALVORIN_CHECK_STATION_H_

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check/report_writer.h"
#include "context/request_context.h"
#include "context/run_context.h"
#include "glue/settings.h"

namespace talvorin {

class CheckPlatform;
class FileAccess;
class FileSystem;
class Platform;

struct CheckOptions {
  std::string command_tail;  // the arguments that a run would get, joined by blanks
  std::string sender;        // --sender ADDRESS; empty when not given
};

// What every section reads: the command line and options, and the run context as a run would
// have it (its platform and files are the checker's). The driver fills it: the names a run
// derives from the command line before the first section, the setup values once the setup
// section has read them. What a section learns for the sections after it, it returns, and the
// driver passes it on: no section leaves anything in the station for another.
struct Station {
  CheckOptions options;
  // The names as a run derives them for the request file the BBS exports (base name + ".IN"),
  // and, once read, the setup values: run.setup.
  RunContext run;
  // What the user may do with the files, as the machine tells it (for the run, its files).
  FileAccess* access = nullptr;
  std::string base_name;         // from the command line
  bool request_present = false;  // the request file is there now
  // When the glue runs this server in this directory, the run predicted is the glue's: its
  // settings file, and the settings the run gets from that file and not from the environment.
  std::string glue_file;
  std::set<std::string> glue_keys;
};

// The names a run derives from the command line: the base name, the reply file, and the
// request file, under its shortened name when that is all there is (a run takes it then), else
// as the BBS exports it.
void NameStation(Station& station);

// What the command line section finds for the sections after it.
struct CommandLineFacts {
  std::string meant_name;  // the name a command line that skips a letter seems to mean
};

// What the setup section finds: the five values, when they could be read.
struct SetupFacts {
  bool read = false;
  SetupConfig values;
};

// What the split table section finds: the hold files its HOLD rules name.
struct SplitTableFacts {
  std::vector<std::string> hold_files;
};

// The sections, in the order of the report (the split table is read before the files, whose
// hold files it names). Each reads the station's files, never writes them.
Section BuildCommandLineSection(const Station& station, CommandLineFacts* facts);
Section BuildSetupSection(const Station& station, const CommandLineFacts& command_line,
                          SetupFacts* facts);
Section BuildFilesSection(const Station& station, const SetupFacts& setup,
                          const SplitTableFacts& split_table);
Section BuildSplitTableSection(Station& station, const SetupFacts& setup, SplitTableFacts* facts);
Section BuildDatabaseSection(Station& station, const SetupFacts& setup);
// `keys_per_share`: the keys the check of record numbers holds in memory at once.
Section BuildDatabaseSection(Station& station, const SetupFacts& setup, size_t keys_per_share);
// `problems_before`: the texts of the problems the sections before it found. The section goes
// to `sink` row by row as it is found, when one is given.
Section BuildRequestsSection(Station& station, const SetupFacts& setup,
                             const std::vector<std::string>& problems_before,
                             ReportSink* sink = nullptr);
Section BuildCallbookSection(Station& station);
Section BuildGlueSection(Station& station);

// The directory the glue runs `server` in with these settings, as a canonical path; empty when
// it runs it in none that the settings tell (the glue then serves the directory it is started
// in).
std::string GlueServedDirectory(Platform& platform, const glue::Settings& settings,
                                const std::string& server);

// Checks the station in the current directory, read through `files` and looked at through
// `access`, and writes the report out as it goes; returns the exit status.
int CheckStation(const CheckOptions& options, CheckPlatform& platform, FileSystem& files,
                 FileAccess& access, ReportWriter& writer);

// True when every address that the split-table pattern `later` matches is matched by
// `earlier` too, so that a rule with `later` after one with `earlier` never matches.
bool PatternCovers(const std::string& earlier, const std::string& later);

// The number text of a value without its leading blank ("1500", "-5", "0.5").
std::string ValueText(double value);

// The number a text that begins with a size written with thousands separators ("1,500",
// "1.200") means: its digits alone; empty when the text does not begin with one.
std::string WithoutSeparators(std::string_view text);

// "file.ext line N".
std::string LineOf(const std::string& file, long line);

// "line N", padded to a column of rows.
std::string LineLabel(long line);

}  // namespace talvorin

#endif  // TALVORIN_CHECK_STATION_H_
