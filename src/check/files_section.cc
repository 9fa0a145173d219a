// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The files of a run: where a run looks for each, and whether this user may do with it what a
// run does.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "check/station.h"
#include "check/station_files.h"
#include "context/execution_error.h"
#include "files/file_names.h"
#include "files/text_reader.h"
#include "text/text.h"

namespace talvorin {

namespace {

// What a run does with a file.
enum class Use {
  kRead,       // reads it when it is there
  kConsume,    // reads it, and deletes it once answered (the request file)
  kAppend,     // appends to it, creating it when missing
  kCreate,     // writes it, creating it when missing
  kTrailer,    // reads it, creating it empty when missing
  kReadWrite,  // reads it and rewrites bytes in place (ROTATE.TRL)
};

struct RunFile {
  std::string role;
  std::string name;
  Use use;
  std::string without;  // what a run does when it is missing, for kRead; empty: nothing to say
  std::string harm;     // what a run meets when it cannot do with it what it does
  // What a run does when something else than an ordinary file stands there; empty: it ends
  // with error 75 when it opens it.
  std::string odd = "";
  bool sysops = false;  // a text the sysop writes, perhaps with an editor that adds a mark
  // What stands there when it is not an ordinary file is the request file section's to tell,
  // with what the next run makes of it (the progress file).
  bool kind_told_below = false;
};

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text + " ";
}

// What a run reads of a sysop's text that its plain text does not show: an editor's byte-order
// mark at its start, which a run passes over, and an end-of-file mark (1Ah) with bytes after it,
// which a run never reads.
void CheckSysopsText(Section& section, FileSystem& files, const RunFile& file, int64_t size) {
  try {
    TextReader reader(files, file.name);
    if (reader.SkipByteOrderMark()) {
      section.AddNote("files.byte-order-mark", file.name,
                      "begins with a UTF-8 byte-order mark (EF BB BF), which a run passes over "
                      "as if it were not there");
    }
    long lines = 0;
    std::string_view line;
    while (reader.NextLine(&line)) ++lines;
    const int64_t mark = static_cast<int64_t>(reader.Position());
    if (reader.Consumed() != INT64_MAX || size <= mark + 1) return;
    std::string before;
    if (mark > 0) reader.ReadAt(mark - 1, 1, &before);
    const long number = mark == 0 || before == "\n" ? lines + 1 : lines;
    section.AddNote("files.end-of-file-mark", LineOf(file.name, number),
                    "an end-of-file mark (1Ah) stands in this line with " +
                        std::to_string(size - mark - 1) +
                        " bytes after it: a run ends the file there and never reads them",
                    "take the 1Ah byte out if what follows it is meant to be read");
  } catch (const ExecutionError&) {
    // A file that cannot be read is told of above.
  }
}

// What a file's row says of it, and what is wrong with it (empty when nothing is) with the fix.
struct FileState {
  std::string state;
  std::string problem;
  std::string fix;
};

// A file that is not there: what a run does without it, or whether it can create it.
FileState MissingFileState(FileAccess& access, const RunFile& file, const StationFile& found) {
  FileState result;
  if (file.use == Use::kRead || file.use == Use::kConsume || file.use == Use::kReadWrite) {
    result.state = "missing" + (file.without.empty() ? "" : ": " + file.without);
    return result;
  }
  const PathProbe dir = access.ProbePath(DirectoryOf(found.path));
  const bool creatable = dir.kind == EntryKind::kDirectory && dir.writable && dir.searchable;
  result.state =
      file.use == Use::kTrailer ? "missing, created empty by a run" : "missing, created by a run";
  // The server directory is reported once, by itself.
  if (!creatable && dir.kind == EntryKind::kDirectory && DirectoryOf(found.path) != ".") {
    result.problem = "is missing and cannot be created here: " + file.harm;
    result.fix = "let the BBS user write " + DirectoryOf(found.path);
  }
  return result;
}

// An ordinary file: whether this user may read, write and delete it as a run does, and (for a
// sysop's text) what a run reads of it that its plain text does not show.
FileState OrdinaryFileState(Section& section, FileAccess& access, FileSystem& files,
                            const RunFile& file, const StationFile& found) {
  const PathProbe& probe = found.probe;
  FileState result;
  result.state = "a file of " + std::to_string(probe.size) + " bytes";
  const bool reads = file.use != Use::kAppend && file.use != Use::kCreate;
  const bool writes =
      file.use == Use::kAppend || file.use == Use::kCreate || file.use == Use::kReadWrite;
  if (reads && !probe.readable) {
    result.problem = "cannot be read by this user: " + file.harm;
    result.fix = "let the BBS user read it (chmod a+r)";
  } else if (writes && !probe.writable) {
    result.problem = "cannot be written by this user: " + file.harm;
    result.fix = "let the BBS user write it";
  } else if (file.use == Use::kConsume && access.ProbePath(DirectoryOf(found.path)).writable &&
             !access.MayRemoveEntry(found.path)) {
    result.problem =
        "cannot be deleted by this user (the directory's sticky bit keeps that to the "
        "file's owner): every run answers it, ends with error 70 when it deletes it, "
        "and leaves it to be found again";
    result.fix =
        "let the BBS export the file as the user the server runs as, or clear the sticky "
        "bit (chmod -t .)";
  }
  if (reads) result.state += probe.readable ? ", readable" : ", not readable";
  if (file.sysops && probe.readable) CheckSysopsText(section, files, file, probe.size);
  if (writes) {
    result.state += probe.writable ? (reads ? " and writable" : ", writable")
                                   : (reads ? " and not writable" : ", not writable");
  }
  return result;
}

// The row of a file and what is wrong with it. Twins on the way to the prefix directory
// (`prefix_path`) are the setup file's to report, once.
void CheckFile(Section& section, FileAccess& access, FileSystem& files, const RunFile& file,
               size_t width, const std::string& prefix_path = "") {
  const StationFile found = LookAtFile(access, files, file.name);
  const EntryKind kind = found.probe.kind;
  FileState state;
  if (kind == EntryKind::kMissing) {
    state = MissingFileState(access, file, found);
  } else if (kind != EntryKind::kFile) {
    state.state = KindText(kind);
    if (!file.kind_told_below) {
      state.problem = "is " + KindText(kind) + ", not an ordinary file: " +
                      (file.odd.empty() ? "a run ends with error 75 when it opens it" : file.odd);
    }
    state.fix = "move it away";
  } else {
    state = OrdinaryFileState(section, access, files, file, found);
  }
  section.AddRow(
      Padded(file.role, 18) + Padded(file.name, width) + state.state,
      {{"role", file.role}, {"name", file.name}, {"path", found.path}, {"state", state.state}});
  std::string id = "files." + LowerCase(file.role);
  for (char& c : id) c = c == ' ' ? '-' : c;
  if (!state.problem.empty()) section.AddProblem(id, file.name, state.problem, state.fix);
  if (!found.twins.empty() && (prefix_path.empty() || !prefix_path.starts_with(found.twin_taken))) {
    std::string names;
    for (const std::string& twin : found.twins) names += (names.empty() ? "" : ", ") + twin;
    section.AddProblem("files.case-twins", file.name,
                       "more than one entry differs from it only in case (" + names +
                           "): a run takes " + found.twin_taken,
                       "keep only one of them");
  }
}

// ROTATE.TRL's first line is the counter a run rewrites in place: a first line that holds no
// number is taken for one all the same and written over once it is wide enough for the next.
void CheckRotatingCounter(Section& section, FileSystem& files, const std::string& name) {
  std::string first;
  try {
    if (!FindFile(files, name)) return;
    TextReader reader(files, name);
    reader.SkipByteOrderMark();
    if (reader.AtEnd()) return;
    first = reader.ReadLine();
  } catch (const ExecutionError&) {
    return;  // told with the file's row
  }
  const std::string_view number = TrimLeft(first);
  if (NumberValue(first) != 0 || number.starts_with('0') || number.empty()) return;
  if (NumberText(3).size() > first.size()) {
    section.AddNote("files.rotate-counter", LineOf(name, 1),
                    "the first line '" + first +
                        "' holds no counter, and is too short for a run to write one over it: "
                        "every reply gets line 2 as its signature",
                    "write a counter on the first line, for instance ' 2'");
    return;
  }
  section.AddProblem("files.rotate-counter", LineOf(name, 1),
                     "the first line '" + first +
                         "' holds no counter, but a run takes it for one and writes its counter "
                         "over it: the signature on it is lost at the first reply",
                     "insert a first line with the counter ' 2' above it");
}

// An information file under another name than the one a run looks for is never sent.
void CheckInformationName(Section& section, FileSystem& files, const RunContext& run) {
  const std::string prefix = run.setup.directory_prefix;
  const std::string server = ServerName(run.request_file);
  const std::string wanted = InformationFileName(prefix, server);
  if (EntryExists(files, wanted)) return;
  for (const char* extension : {".TXT", ".INF", ".INFO", ".DOC", ".REP.TXT"}) {
    const std::string other = prefix + server + extension;
    if (!FindFile(files, other)) continue;
    section.AddProblem("files.information-other-name", other,
                       "looks like the information file, but a run looks for " + wanted +
                           " alone: I and INFO requests get File not found > Information",
                       "rename it to " + wanted);
    return;
  }
}

// The server directory, where a run creates its files and deletes the request file.
// `first_write` tells when a run first makes a file there.
void CheckServerDirectory(Section& section, FileAccess& access, size_t width,
                          const std::string& first_write) {
  const PathProbe here = access.ProbePath(".");
  section.AddRow(Padded("server directory", 18) + Padded(".", width) +
                     (here.writable && here.searchable ? "writable" : "not writable"),
                 {{"role", "server directory"}, {"name", "."}});
  if (!(here.writable && here.searchable)) {
    section.AddProblem("files.server-directory", ".",
                       "the server directory cannot be written by this user: a run ends with "
                       "error 70 " +
                           first_write + ", and the request file stays",
                       "let the BBS user write the directory");
  }
}

// The files a run uses in the server directory, whatever the setup file says: the request and
// reply files, the hold files, the error log and the files kept at an error or a kill, the setup
// file and the split table.
std::vector<RunFile> ServerDirectoryFiles(const RunContext& run,
                                          const std::vector<std::string>& hold_files) {
  std::vector<RunFile> files = {
      {"request file", run.request_file, Use::kConsume, "the run after the BBS's export reads it",
       "a run ends at once, silently, and answers nothing",
       "a run ends at once, silently, and answers nothing"},
      {"reply file", run.reply_file, Use::kAppend, "", "a run ends with an execution error"},
  };
  for (const std::string& hold : hold_files) {
    files.push_back({"hold file", hold, Use::kAppend, "",
                     "a run ends with an execution error at the first held reply"});
  }
  const std::string on_disk = run.files->Resolve(run.request_file);
  files.push_back(
      {"error log", kErrorLogFile, Use::kAppend, "", "an execution error is not recorded in it"});
  files.push_back({"failed requests", FailedRequestsName(on_disk), Use::kCreate, "",
                   "at an execution error the request file cannot be put aside and stays"});
  files.push_back({"progress file", ProgressFileName(on_disk), Use::kCreate, "",
                   "a run ends with an execution error before the first request", "", false, true});
  files.push_back({"setup file", kSetupFile, Use::kRead, "", "a run ends with an execution error",
                   "a run finds no setup file", true});
  files.push_back({"split table", kSplitTableFile, Use::kRead,
                   "every sender gets the setup file's limits",
                   "a run ends with an execution error at the first request",
                   "a run takes the split table for missing", true});
  return files;
}

// The files a run uses under the directory prefix, which the setup file gives.
void AddPrefixFiles(const RunContext& run, std::vector<RunFile>* files) {
  const std::string& prefix = run.setup.directory_prefix;
  const std::string server = ServerName(run.request_file);
  files->push_back({"activity log", ActivityLogName(prefix), Use::kAppend, "",
                    "a run ends with an execution error before the first request, or at its "
                    "first log entry"});
  files->push_back({"database", DatabaseFileName(prefix, server), Use::kRead,
                    "every request gets the Not recognized reply",
                    "every catalogue and record request gets the None found reply",
                    "a run takes it for missing: every request gets the Not recognized reply",
                    true});
  files->push_back({"information", InformationFileName(prefix, server), Use::kRead,
                    "I and INFO requests get File not found > Information",
                    "a run ends with an execution error at the first I or INFO request",
                    "a run takes it for missing: I and INFO requests get File not found", true});
  files->push_back({"server trailer", ServerTrailerName(prefix, server), Use::kTrailer, "",
                    "a run ends with an execution error at the first reply that ends with it", "",
                    true});
  files->push_back({"W trailer", CatalogueTrailerName(prefix), Use::kTrailer, "",
                    "a run ends with an execution error at the first W reply", "", true});
  files->push_back({"rotating trailer", RotatingTrailerName(prefix), Use::kReadWrite,
                    "signatures carry the banner alone",
                    "the signature line does not rotate: every reply gets the same one",
                    "a run passes it over: signatures carry the banner alone", true});
}

// The server directory and a row for each file, the prefix directory's last (`dir`, when the
// setup file gives a prefix).
void CheckRunFiles(Section& section, FileAccess& access, const RunContext& run,
                   const std::vector<RunFile>& files, const StationFile& dir) {
  FileSystem& disk = *run.files;
  const std::string& prefix = run.setup.directory_prefix;
  size_t width = 0;
  for (const RunFile& file : files) width = std::max(width, file.name.size());
  const bool log_made_here = prefix.empty() && !EntryExists(disk, ActivityLogName(prefix));
  CheckServerDirectory(
      section, access, width,
      log_made_here ? "when it creates " + ActivityLogName(prefix) + ", before the first request"
                    : "at its first reply");
  for (const RunFile& file : files) {
    CheckFile(section, access, disk, file, width, prefix.empty() ? "" : dir.path);
  }
  if (!prefix.empty()) {
    const bool usable = dir.probe.kind == EntryKind::kDirectory;
    section.AddRow(Padded("prefix directory", 18) + Padded(prefix, width) +
                       (usable ? "found as " + dir.path : KindText(dir.probe.kind)),
                   {{"role", "prefix directory"}, {"name", prefix}, {"path", dir.path}});
  }
}

// What a run meets in the prefix directory `dir`, a directory: an information file under
// another name, a rotating trailer without its counter, a directory it cannot list.
void FindPrefixProblems(Section& section, FileAccess& access, const RunContext& run,
                        const StationFile& dir) {
  FileSystem& disk = *run.files;
  const std::string& prefix = run.setup.directory_prefix;
  CheckInformationName(section, disk, run);
  CheckRotatingCounter(section, disk, RotatingTrailerName(prefix));
  if (!access.ListableDirectory(dir.path) &&
      LookAtFile(access, disk, DatabaseFileName(prefix, ServerName(run.request_file))).probe.kind !=
          EntryKind::kMissing) {
    section.AddProblem("files.prefix-unlisted", prefix.empty() ? "." : prefix,
                       "the prefix directory cannot be listed: a WD request ends the run with "
                       "error 70",
                       "let the BBS user read the directory");
  }
}

}  // namespace

Section BuildFilesSection(const Station& station, const SetupFacts& setup,
                          const SplitTableFacts& split_table) {
  Section section{"files", "Files of a run", {}, {}};
  const RunContext& run = station.run;
  FileAccess& access = *station.access;
  std::vector<RunFile> files = ServerDirectoryFiles(run, split_table.hold_files);
  if (!setup.read) {
    const size_t width = 18;
    CheckServerDirectory(section, access, width, "at its first reply");
    for (const RunFile& file : files) CheckFile(section, access, *run.files, file, width);
    section.AddRow(
        "the files under the directory prefix are not checked: the setup file gives "
        "no prefix");
    return section;
  }
  const std::string& prefix = run.setup.directory_prefix;
  const StationFile dir = LookAtFile(access, *run.files, prefix.empty() ? "." : prefix);
  const bool prefix_usable = dir.probe.kind == EntryKind::kDirectory;
  if (prefix_usable) AddPrefixFiles(run, &files);
  CheckRunFiles(section, access, run, files, dir);
  if (prefix_usable) {
    FindPrefixProblems(section, access, run, dir);
  } else {
    section.AddRow("the files under the directory prefix are not checked: it names no directory");
  }
  return section;
}

}  // namespace talvorin
