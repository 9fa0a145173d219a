// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The texts of --help and --version.

#ifndef TALVORIN_RUN_USAGE_H_
#define TALVORIN_RUN_USAGE_H_

namespace talvorin {

inline constexpr char kVersionText[] = "Talvorin V2.12A";

inline constexpr char kUsageText[] =
    "Usage: talvorin [/xNAME]\n"
    "       talvorin --help | --version\n"
    "\n"
    "Talvorin answers the requests that a packet-radio BBS exported for its server: it reads\n"
    "NAME.IN (default ZORDAX.IN, or NAME without .IN) in the current directory, appends the\n"
    "replies to NAME.OUT for the BBS to import, logs every request and deletes NAME.IN.\n"
    "The character after \"/\" is skipped: /:QTH serves QTH.\n";

}  // namespace talvorin

#endif  // TALVORIN_RUN_USAGE_H_
