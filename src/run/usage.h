// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The texts of --help and --version. The manual page (man/talvorin.1) says the same at more
// length; keep the two in step.

#ifndef TALVORIN_RUN_USAGE_H_
#define TALVORIN_RUN_USAGE_H_

namespace talvorin {

// The banner: the status lines and every reply signature carry it too.
inline constexpr char kVersionText[] = "Talvorin V2.12A";

inline constexpr char kUsageText[] =
    "Usage: talvorin [/xNAME]\n"
    "       talvorin --help | --version\n"
    "\n"
    "Talvorin is the automatic request server of a packet-radio BBS. Each run answers every\n"
    "request message in the request file that the BBS exported, appends the replies to the\n"
    "reply file for the BBS to import, logs each request and deletes the request file.\n"
    "Subjects: W or WHAT (catalogue), WD (list of databases), I, INFO or empty (information\n"
    "text), anything else (the record whose heading holds the last number in the subject).\n"
    "\n"
    "Command line: without \"/\" the server is ZORDAX. After the first \"/\" one character is\n"
    "skipped and the rest, upper-cased, is the server name NAME: /:QTH serves QTH.\n"
    "Arguments are joined by blanks; --help and --version only as the one argument.\n"
    "\n"
    "In the current directory (the BBS directory):\n"
    "  NAME.IN        request file (NAME itself when NAME.IN is missing); no file, no run\n"
    "  NAME.OUT       reply file, only ever appended to (CR LF lines)\n"
    "  TALVORIN.CFG   setup file: BBS call, server address, directory prefix, size limit\n"
    "                 (0 = 1500, at least 500), default split size; one per non-empty line\n"
    "  TALSPLIT.CFG   split table: PATTERN SIZE [HOLD] [*MULTIPLIER] per sender address\n"
    "  SIZE.OUT       hold file (800.OUT) for information replies to HOLD senders\n"
    "  ERROR.LOG      five lines for each execution error\n"
    "Under the directory prefix (line 3 of TALVORIN.CFG, empty or ending in \\ or /):\n"
    "  NAME.DAT       database file, records begin with \"Subject:\"; *.DAT are listed by WD\n"
    "  NAME.REP       information text\n"
    "  NAME.TRL       server trailer;  REQWHAT.TRL  trailer of W replies\n"
    "  ROTATE.TRL     rotation counter, then the trailer lines used in turn in signatures\n"
    "  TALVO.LOG      activity log, one entry per request (removed when under 60 bytes)\n"
    "File names are matched without regard to the case of letters.\n"
    "\n"
    "Environment:\n"
    "  TALVORIN_CALLBOOK  callbook file (\"CALL NAME\" lines, or a licence EN.dat) for the\n"
    "                     senders' names; without it replies carry no names\n"
    "  SAMAPI             multiplex number of the callbook; the built-in one answers on 153\n"
    "                     (99h), the default; another number leaves it unused\n"
    "\n"
    "Progress goes to standard output (the bottom line of a terminal, else plain lines).\n"
    "The exit status is always 0; an error ends the run with an entry in ERROR.LOG and\n"
    "deletes the request file. See talvorin(1).\n";

}  // namespace talvorin

#endif  // TALVORIN_RUN_USAGE_H_
