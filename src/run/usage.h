// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The texts of --help and --version. The manual page (man/talvorin.1) says the same at more
// length; keep the two in step.

#ifndef TALVORIN_RUN_USAGE_H_
#define TALVORIN_RUN_USAGE_H_

namespace talvorin {

// Holds the help text as one string that the compiler joins from adjacent literals, so each output
// line needs its own \n and the last one already ends the text. It restates rules that other code
// carries out, and nothing ties the two together: the default server name, the size limit's 1500
// and 500, the 60 bytes below which the log is removed, the file names. A change to one of those
// needs the same change here. The /:QTH example follows CommandBaseName: the slash is at 0, the
// text from position 2 is QTH, and the run looks for QTH.IN.
inline constexpr char kUsageText[] =
    "Usage: talvorin [/xNAME]\n"
    "       talvorin --help | --version\n"
    "\n"
    "Talvorin is the automatic request server of a packet-radio BBS. Each run\n"
    "answers every request message in the request file that the BBS exported,\n"
    "appends the replies to the reply file for the BBS to import, logs each\n"
    "request and deletes the request file. Subjects: W or WHAT (catalogue), WD\n"
    "(list of databases), I, INFO or empty (information text), anything else (the\n"
    "record whose heading holds the last number in the subject).\n"
    "\n"
    "Command line: without \"/\" the server is ZORDAX. After the first \"/\" one\n"
    "character is skipped and the rest, upper-cased, is the server name NAME:\n"
    "/:QTH serves QTH. Arguments are joined by blanks; --help and --version count\n"
    "only as the one argument.\n"
    "\n"
    "In the current directory (the BBS directory):\n"
    "  NAME.IN       request file (NAME itself when NAME.IN is missing); without\n"
    "                it the run ends at once, silently\n"
    "  NAME.IN.failed    requests that an execution error left unanswered, to be\n"
    "                    fed back once its cause is mended\n"
    "  NAME.IN.progress  where a run stands: a killed run's successor goes on there\n"
    "  NAME.OUT      reply file, only ever appended to (CR LF lines)\n"
    "  TALVORIN.CFG  setup file, one value per non-empty line: BBS call, server\n"
    "                address, directory prefix, size limit (0 = 1500, at least\n"
    "                500), default split size\n"
    "  TALSPLIT.CFG  split table: PATTERN SIZE [HOLD] [*MULTIPLIER] per sender\n"
    "  SIZE.OUT      hold file (800.OUT) of information replies to HOLD senders\n"
    "  ERROR.LOG     five lines for each execution error\n"
    "Under the directory prefix (empty, or ending in \\ or /):\n"
    "  NAME.DAT      database, records begin with \"Subject:\"; WD lists *.DAT\n"
    "  NAME.REP      information text\n"
    "  NAME.TRL      server trailer; REQWHAT.TRL is the trailer of W replies\n"
    "  ROTATE.TRL    rotation counter, then the signature lines used in turn\n"
    "  TALVO.LOG     activity log, one entry per request (removed under 60 bytes)\n"
    "File names are matched without regard to the case of letters.\n"
    "\n"
    "Environment:\n"
    "  TALVORIN_CALLBOOK  callbook file (\"CALL NAME\" lines, or a licence EN.dat)\n"
    "                     for the senders' names; without it, no names\n"
    "  TALVORIN_CACHE_DIR where the callbook's index is kept (default\n"
    "                     /var/cache/talvorin; empty: no index)\n"
    "  SAMAPI             callbook multiplex number; the callbook answers on 153\n"
    "                     (99h), the default; any other number leaves it unused\n"
    "\n"
    "Progress goes to standard output (a status line on a terminal, else plain\n"
    "lines). The exit status is always 0: an execution error ends the run with an\n"
    "entry in ERROR.LOG, keeps the requests without a complete reply in\n"
    "NAME.IN.failed and deletes the request file. See talvorin(1).\n";

}  // namespace talvorin

#endif  // TALVORIN_RUN_USAGE_H_
