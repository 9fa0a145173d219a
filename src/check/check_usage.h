// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The text of talvorin-check --help. The manual page (man/talvorin-check.1) says the same at
// more length; keep the two in step.

#ifndef TALVORIN_CHECK_CHECK_USAGE_H_
#define TALVORIN_CHECK_CHECK_USAGE_H_

namespace talvorin {

// Holds the whole help text as one constant: the compiler joins the adjacent literals, so each
// line must carry its own \n or it runs into the next. The text describes behaviour fixed
// elsewhere and must change with it. Its section list follows the order in which CheckStation
// writes those sections. The example /:QTH has the colon because the character after "/" is
// skipped: /QTH would serve TH. Both sender forms work for the callbook name, since the lookup
// cuts at "@": CALL@HOMEBBS is looked up as CALL. Being inline, the constant can be included from
// several sources without duplicate definitions.
inline constexpr char kCheckUsageText[] =
    "Usage: talvorin-check [--json] [--sender ADDRESS] [--] [/xNAME]\n"
    "       talvorin-check --help\n"
    "\n"
    "Checks a Talvorin server directory before a run: run it in the server\n"
    "directory, as the BBS user, with the command line that talvorin gets. It\n"
    "reads the files a run would read and changes nothing on disk: it never\n"
    "writes, creates, locks or deletes a file. It reports, section by section,\n"
    "what a run would do and what is wrong, one line per finding with the fix:\n"
    "  the command line    the server name and the request and reply files\n"
    "  TALVORIN.CFG        the five values as a run takes them\n"
    "  files of a run      where a run finds each, and whether this user may do\n"
    "                      with it what a run does\n"
    "  TALSPLIT.CFG        every rule, rules that never match; the limits of\n"
    "                      --sender ADDRESS\n"
    "  NAME.DAT            the records, numbers that reach another record\n"
    "  NAME.IN             each message as a run reads it, headers it passes over\n"
    "                      and why; NAME.IN.failed and NAME.IN.progress\n"
    "  the callbook        TALVORIN_CALLBOOK as a run loads it; the name of\n"
    "                      --sender\n"
    "\n"
    "Options:\n"
    "  --json            the report as one JSON object, for scripts\n"
    "  --sender ADDRESS  also the split-table rule, the limits and the callbook\n"
    "                    name of this sender (CALL or CALL@HOMEBBS)\n"
    "  --help            this text\n"
    "The arguments after the options (or after --) are the command line of\n"
    "talvorin (/:QTH, say).\n"
    "\n"
    "Exit status: 0 nothing wrong (notes may be shown), 1 something would lose or\n"
    "misdirect a request or end a run with an error, 2 the check could not be made.\n"
    "See talvorin-check(1).\n";

}  // namespace talvorin

#endif  // TALVORIN_CHECK_CHECK_USAGE_H_
