// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The sysop's notices: private messages from a server to the sysop, appended to the import
// file under the BBS's lock so the sysop reads them in the BBS, each cause at most once an hour
// (a stamp file .NAME.notice-CAUSE in the server directory, or .talvorin-NAME.notice-CAUSE
// beside the import file when the server directory is not writable).

#ifndef TALVORIN_GLUE_NOTICES_H_
#define TALVORIN_GLUE_NOTICES_H_

#include <string>
#include <vector>

#include "glue/glue_run.h"

namespace talvorin::glue {

// Logs "NAME: TITLE", and tells the sysop TITLE with `lines` (each may hold several lines)
// when the last notice about CAUSE is an hour old; with `since`, only when that file changed
// after the last notice.
void Report(GlueRun& run, const std::string& name, const std::string& cause,
            const std::string& title, const std::string& since,
            const std::vector<std::string>& lines);

// The command that feeds `file` back to server NAME, for a notice.
std::string FeedBackCommand(const GlueRun& run, const std::string& name, const std::string& file);

// The requests kept in this server directory (NAME.IN.failed, .crashed, .kept), reported to
// the sysop when new or grown (at most once an hour per kind).
void ReportKept(GlueRun& run, const std::string& name);

// A server address of the form NAME@BBS: fbb drops the addressee's route from every imported
// reply whose send line ends in "< NAME@BBS", so replies to users of other BBSs stay local.
// Logged every run, and told once per address: the stamp holds the address told about.
void CheckRouteForm(GlueRun& run, const std::string& name);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_NOTICES_H_
