// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The figures every form of the report shows, ranked and summed once from the tallies, and the
// forms themselves: text (80 columns), the BBS bulletin, one HTML page, JSON.

#ifndef TALVORIN_REPORT_FIGURES_H_
#define TALVORIN_REPORT_FIGURES_H_

#include <string>
#include <vector>

#include "report/tallies.h"

namespace talvorin {

struct RecordRow {
  std::string server;
  std::string number;  // empty for a record request whose subject holds no number
  std::string word;    // the first word of such a subject
  long requests = 0;
  long calls = 0;  // distinct calls that asked for it, when the database lacks it
  bool found = true;
};

struct Figures {
  std::vector<Ranked> senders;   // by requests
  std::vector<Ranked> home_bbs;  // of forwarded senders, by requests
  long local_requests = 0;
  long forwarded_requests = 0;
  long local_calls = 0;
  long forwarded_calls = 0;
  std::vector<RecordRow> records;    // every record asked for, by requests
  std::vector<RecordRow> not_found;  // those the database lacks, by requests
  long not_found_requests = 0;
  long most_per_day = 0;
  long most_per_hour = 0;
};

Figures ComputeFigures(const Tallies& tallies);

// The report as text of at most 80 columns a line, each line ending in LF. Without
// `show_calls`, the senders' calls and the unreadable lines (which hold calls) are left out.
std::string RenderText(const Tallies& tallies, const Figures& figures, bool show_calls);

// Where the bulletin goes, and what it shows.
struct BulletinOptions {
  std::string category;      // the "to" of the bulletin, such as ALL
  std::string distribution;  // such as WW; empty for a bulletin of this BBS alone
  bool calls = false;        // the senders' calls shown
};

// The text report as a bulletin for the BBS to import: "SB " + category (+ " @ " +
// distribution) + " < " + the first server address, a title, the report, "/EX", every line
// ending in CR LF.
std::string RenderBulletin(const Tallies& tallies, const Figures& figures,
                           const BulletinOptions& bulletin);

// One self-contained HTML page: inline CSS and SVG charts, nothing fetched, no script.
std::string RenderHtml(const Tallies& tallies, const Figures& figures);

// The report as one JSON object (its members are described in the manual page).
std::string RenderJson(const Tallies& tallies, const Figures& figures);

// A text from a log as a report may show it: control bytes as "?", cut to `width` bytes.
std::string Shown(std::string_view text, size_t width);

// The title of the report: "Talvorin requests, " + the period, then every server address read.
std::string ReportTitle(const Tallies& tallies);

// The period as the reports name it: "2026-12-01 to 2026-12-22", from the options where given,
// else from the entries; "no entries" when there are none and no period was given.
std::string PeriodText(const Tallies& tallies);

// The name of the three-letter day of the week of a date (year * 10000 + month * 100 + day).
std::string WeekdayName(int date);

}  // namespace talvorin

#endif  // TALVORIN_REPORT_FIGURES_H_
