// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The command line: which server it names, and the request and reply files a run uses.

#include <cctype>

#include "check/station.h"
#include "check/station_files.h"
#include "platform/file_names.h"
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
  return FindFile(files, name + ".IN") || FindFile(files, name + ".OUT") ||
         FindFile(files, name + ".IN.failed");
}

}  // namespace

Section BuildCommandLineSection(Station& station) {
  Section section{"command_line", "Command line", {}, {}};
  RunContext& ctx = station.run;
  const std::string& tail = ctx.command_tail;
  station.base_name = CommandBaseName(tail);
  const std::string& base = station.base_name;
  DeriveFileNames(ctx);
  const std::string exported = base + ".IN";
  const std::string shortened = ctx.request_file;
  // A run takes the request file under its shortened name when that is all there is, and the
  // sections check that run; otherwise the run after the BBS's export.
  station.request_present = FindFile(*ctx.files, shortened);
  if (!station.request_present) ctx.request_file = exported;

  const std::string shown = tail.empty() ? "(none)" : "'" + tail + "'";
  section.AddRow(shown + " serves " + (base.empty() ? "no name" : base) + ": request file " +
                     exported + ", reply file " + ctx.reply_file,
                 {{"command_tail", tail},
                  {"server", base},
                  {"request_file", exported},
                  {"reply_file", ctx.reply_file}});

  const char skipped = SkippedCharacter(tail);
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
    if (ServerFilesHere(*ctx.files, meant) && !ServerFilesHere(*ctx.files, base)) {
      station.meant_name = meant;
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

  if (station.request_present && shortened == exported) {
    section.AddRow("request file " + exported + " is there: a run now answers it");
  } else if (station.request_present) {
    RunContext shorter;
    shorter.request_file = shortened;
    section.AddProblem("command-line.shortened-name", shortened,
                       "there is no " + exported + ", but a file " + shortened +
                           ": a run now takes it as its request file, serves " +
                           ServerName(shorter) +
                           " (the name less three characters), and deletes it",
                       "rename or move " + shortened + " unless it is a request file");
  } else {
    section.AddRow("no request file " + exported +
                   " now: a run now ends at once, silently; the "
                   "checks below are for the run after the BBS has exported it");
  }
  return section;
}

}  // namespace talvorin
