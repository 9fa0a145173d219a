// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What `talvorin-report --help` prints, and its exit statuses.

#ifndef TALVORIN_REPORT_REPORT_USAGE_H_
#define TALVORIN_REPORT_REPORT_USAGE_H_

namespace talvorin {

// Scripts and cron rely on these.
inline constexpr int kExitReported = 0;
// One status covers both a wrong command line and a report that could not be written, so a caller
// cannot tell them apart by the number. The closing lines of the usage text spell out 0 and 2 as
// plain digits, so a change here must be made there too.
inline constexpr int kExitCouldNotReport = 2;

inline constexpr char kReportUsageText[] =
    "Usage: talvorin-report [OPTION...] [LOG...]\n"
    "Reports what the users asked a talvorin server for, what they did not get, and when,\n"
    "from its activity log TALVO.LOG (with the rotated copies TALVO.LOG.1, TALVO.LOG.2.gz, ...)\n"
    "and ERROR.LOG, in the server directory that is the current directory. No file is changed.\n"
    "\n"
    "  --since DATE      count the entries from DATE on (YYYY-MM-DD or MM-DD-YYYY)\n"
    "  --until DATE      count the entries up to DATE, that day included\n"
    "  --server NAME     the server whose database tells which records exist (ZORDAX);\n"
    "                    with -a, report on that server alone\n"
    "  --format FORMAT   text (80 columns, the default), html (one page) or json\n"
    "  --bulletin CATEGORY[@DISTRIBUTION]\n"
    "                    the text report as a bulletin in the BBS's import form, such as\n"
    "                    ALL@WW for SB ALL @ WW; the senders' calls left out\n"
    "  --calls           with --bulletin, show the senders' calls too\n"
    "  -a                every server directory the BBS glue serves (TALVORIN_DIR)\n"
    "  --help, --version\n"
    "\n"
    "LOG: read these logs (oldest first) in place of those of the server directory; a log\n"
    "named ERROR.LOG... is read as an error log. The glue's log (TALVORIN_GLUE_LOG) dates the\n"
    "execution errors that ERROR.LOG leaves undated. Exit status 0 when the report was written,\n"
    "2 when the command line is wrong or the report could not be written.\n";

}  // namespace talvorin

#endif  // TALVORIN_REPORT_REPORT_USAGE_H_
