// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The command line: which server it names, and the request and reply files a run uses.

#include <cctype>

#include "check/station.h"
#include "check/station_files.h"
#include "files/file_names.h"
#include "platform/file_system.h"
#include "run/run_server.h"
#include "text/text.h"

namespace talvorin {

namespace {

// The character a command tail skips after its first "/", or 0 when it has no "/" or nothing
// follows it.
char SkippedCharacter(const std::string& command_tail) {
  const std::string tail = NormaliseCommandTail(command_tail);
  const size_t slash = tail.find('/');
  return slash != std::string::npos && slash + 1 < tail.size() ? tail[slash + 1] : 0;
}

// True when files of the server `name` stand in the server directory.
bool ServerFilesHere(FileSystem& files, const std::string& name) {
  return FindFile(files, RequestFileName(name)) || FindFile(files, ReplyFileName(name)) ||
         FindFile(files, RequestFileName(name) + std::string(kFailedSuffix));
}

// The row of the command line: the server it serves and the files a run uses.
void DescribeCommandLine(Section& section, const Station& station) {
  const std::string& tail = station.run.command_tail;
  const std::string& base = station.base_name;
  const std::string exported = RequestFileName(base);
  const std::string shown = tail.empty() ? "(none)" : "'" + tail + "'";
  section.AddRow(shown + " serves " + (base.empty() ? "no name" : base) + ": request file " +
                     exported + ", reply file " + station.run.reply_file,
                 {{"command_tail", tail},
                  {"server", base},
                  {"request_file", exported},
                  {"reply_file", station.run.reply_file}});
}

// A command line that serves no name, skips a letter of the name meant, or ends the name with
// blanks. Returns the name a skipped letter seems to mean, when that server's files are here.
std::string FindNameProblems(Section& section, const Station& station) {
  FileSystem& files = *station.run.files;
  const std::string& tail = station.run.command_tail;
  const std::string& base = station.base_name;
  const char skipped = SkippedCharacter(tail);
  std::string meant_here;
  if (base.empty()) {
    section.AddProblem("command-line.no-name", "",
                       "nothing follows the character after '/', so a run serves no name: its "
                       "request file is .IN",
                       "write /: and the server name, as in /:QTH");
  } else if (skipped != 0 && skipped != 'X' && std::isalnum(static_cast<unsigned char>(skipped))) {
    // (/xNAME is a form the manual page gives: an x is skipped on purpose.)
    const std::string meant = std::string(1, skipped) + base;
    const std::string text = "the character right after '/' is skipped, whatever it is, so '" +
                             tail + "' serves " + base + ", not " + meant;
    if (ServerFilesHere(files, meant) && !ServerFilesHere(files, base)) {
      meant_here = meant;
      section.AddProblem("command-line.skipped-letter", "",
                         text + ", and " + meant +
                             "'s files are here: its requests are never "
                             "answered by this command line",
                         "write /:" + meant + " or /x" + meant + " to serve " + meant);
    } else {
      section.AddNote("command-line.skipped-letter", "", text,
                      "if the server is " + meant + ", write /:" + meant);
    }
  }
  if (!base.empty() && Trim(base) != base) {
    section.AddNote("command-line.blanks", "",
                    "the server name '" + base +
                        "' has blanks at its end, which belong to every "
                        "file name it gives");
  }
  return meant_here;
}

// Whether a run now has a request file to answer, and under which name it takes it.
void DescribeRequestFile(Section& section, const Station& station) {
  const std::string exported = RequestFileName(station.base_name);
  const std::string& taken = station.run.request_file;
  if (station.request_present && taken == exported) {
    section.AddRow("request file " + exported + " is there: a run now answers it");
  } else if (station.request_present) {
    section.AddProblem("command-line.shortened-name", taken,
                       "there is no " + exported + ", but a file " + taken +
                           ": a run now takes it as its request file, serves " + ServerName(taken) +
                           " (the name less three characters), and deletes it",
                       "rename or move " + taken + " unless it is a request file");
  } else {
    section.AddRow("no request file " + exported +
                   " now: a run now ends at once, silently; the "
                   "checks below are for the run after the BBS has exported it");
  }
}

}  // namespace

Section BuildCommandLineSection(const Station& station, CommandLineFacts* facts) {
  Section section{"command_line", "Command line", {}, {}};
  DescribeCommandLine(section, station);
  facts->meant_name = FindNameProblems(section, station);
  DescribeRequestFile(section, station);
  return section;
}

}  // namespace talvorin
