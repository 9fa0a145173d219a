// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The text report, 80 columns, and the bulletin that carries it to the users through the BBS.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "files/fixed_lines.h"
#include "report/figures.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr size_t kShownRows = 15;  // rows of a ranked table in the text
constexpr char kKindMarks[kRequestKinds] = {'C', 'L', 'R', 'I', 'N', 'S'};

// Collects the report. A call with arguments takes the printf overload, a call with one argument
// the string overload, so a percent sign in text copied from a log is never read as a format when
// passed that way.
class TextOut {
 public:
  // One line, printf-formatted (a line without arguments is taken as it stands).
  template <typename First, typename... Rest>
  void Line(const char* format, First first, Rest... rest) {
    char line[256];
    // snprintf writes at most 255 characters and the closing NUL, so a longer line is cut rather
    // than overrunning the buffer.
    std::snprintf(line, sizeof line, format, first, rest...);
    Line(std::string(line));
  }
  void Line(std::string line) {
    // Drops the blanks left at the end when the last field is empty, as in an hour without a bar.
    line.erase(TrimRight(line).size());
    text_ += line + '\n';
  }
  void Heading(const std::string& title) {
    text_ += '\n' + title + '\n' + std::string(title.size(), '-') + '\n';
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// A bar of `count` in `width` columns at most, for the largest count `most`; at least one
// column for a count above zero.
size_t BarLength(long count, long most, size_t width) {
  if (count <= 0 || most <= 0) return 0;
  // The cast to double keeps the division from dropping the fraction, and 0.5 rounds to the
  // nearest column: 30 of 40 in 54 columns is 40.5, so 41. For 1 of 1000 the rounding gives 0,
  // which max lifts to 1.
  return std::max<size_t>(1, static_cast<size_t>(count * static_cast<double>(width) / most + 0.5));
}

std::string Percent(long part, long whole) {
  char text[16];
  // A whole of 0 gives 0.0% instead of a division by zero; 1 of 3 gives 33.3%.
  std::snprintf(text, sizeof text, "%5.1f%%", whole > 0 ? 100.0 * part / whole : 0.0);
  return text;
}

std::string RecordName(const RecordRow& row, bool with_server) {
  std::string name = with_server ? Shown(row.server, 12) + " " : std::string();
  if (row.number.empty()) {
    name.append(Shown(row.word, kMaxWordKept)).append(" (no number)");
  } else {
    name.append("#").append(Shown(row.number, 20));
  }
  return name;
}

void DaysSection(const Tallies& tallies, const Figures& figures, TextOut& out) {
  out.Heading("Requests per day");
  out.Line("  C catalogue  L list  R record  I information  N not recognized  S server mail");
  constexpr size_t kWidth = 54;
  for (const auto& [date, kinds] : tallies.days) {
    long total = 0;
    for (long count : kinds) total += count;
    // Each kind's marks end where the running sum's bar ends, so the bar is the day's total.
    std::string bar;
    long sum = 0;
    for (int k = 0; k < kRequestKinds; ++k) {
      if (kinds[k] == 0) continue;
      sum += kinds[k];
      bar.resize(std::max(bar.size() + 1, BarLength(sum, figures.most_per_day, kWidth)),
                 kKindMarks[k]);
    }
    out.Line("%s %s %7ld %s", IsoDate(date).c_str(), WeekdayName(date).c_str(), total, bar.c_str());
  }
  if (tallies.days.empty()) out.Line("  none");
}

void KindsSection(const Tallies& tallies, TextOut& out) {
  out.Heading("Requests by kind");
  for (int k = 0; k < kRequestKinds; ++k) {
    out.Line("  %-16s %9ld %s", KindName(static_cast<RequestKind>(k)), tallies.kinds[k],
             Percent(tallies.kinds[k], tallies.requests).c_str());
  }
}

void OutcomesSection(const Tallies& tallies, const Figures& figures, TextOut& out) {
  out.Heading("Requests by outcome (status of the log)");
  for (const auto& [status, count] : tallies.statuses) {
    out.Line("  %-25s %9ld %s", Shown(status, 25).c_str(), count,
             Percent(count, tallies.requests).c_str());
  }
  out.Line("  of the record requests, not in the database as it stands: %ld",
           figures.not_found_requests);
}

// The records, with whether the database holds them, or for those it lacks (`missing`) how
// many calls asked for them.
void RecordTable(const std::vector<RecordRow>& rows, bool with_server, bool missing, TextOut& out) {
  if (rows.empty()) {
    out.Line("  none");
    return;
  }
  out.Line("  %-34s %9s %11s", "record", "requests", missing ? "calls" : "in database");
  for (size_t i = 0; i < rows.size() && i < kShownRows; ++i) {
    const RecordRow& row = rows[i];
    // Both forms are made strings so that one format serves either table.
    const std::string last = missing ? std::to_string(row.calls) : row.found ? "yes" : "no";
    out.Line("  %-34s %9ld %11s", RecordName(row, with_server).c_str(), row.requests, last.c_str());
  }
  if (rows.size() > kShownRows) out.Line("  and %zu more", rows.size() - kShownRows);
}

// Takes the rows as already ranked and shows the first ones. It prints nothing for an empty list,
// so SendersSection checks for that before it writes the caption.
void RankedTable(const std::vector<Ranked>& rows, TextOut& out) {
  for (size_t i = 0; i < rows.size() && i < kShownRows; ++i) {
    out.Line("    %-44s %9ld", Shown(rows[i].name, 44).c_str(), rows[i].count);
  }
  if (rows.size() > kShownRows) out.Line("    and %zu more", rows.size() - kShownRows);
}

void SendersSection(const Figures& figures, bool show_calls, TextOut& out) {
  out.Heading("Senders");
  out.Line("  local:     %9ld requests from %ld calls", figures.local_requests,
           figures.local_calls);
  out.Line("  forwarded: %9ld requests from %ld calls by %zu home BBSs", figures.forwarded_requests,
           figures.forwarded_calls, figures.home_bbs.size());
  if (show_calls && !figures.senders.empty()) {
    out.Line("  most requests:");
    RankedTable(figures.senders, out);
  }
  if (!figures.home_bbs.empty()) {
    out.Line("  home BBSs of the forwarded requests:");
    RankedTable(figures.home_bbs, out);
  }
}

void HoursSection(const Tallies& tallies, const Figures& figures, TextOut& out) {
  out.Heading("Requests by hour of the day");
  for (int hour = 0; hour < 24; ++hour) {
    const long count = tallies.hours[hour];
    out.Line("  %02d:00 %9ld %s", hour, count,
             std::string(BarLength(count, figures.most_per_hour, 60), '#').c_str());
  }
}

void ProblemsSection(const Tallies& tallies, TextOut& out) {
  out.Heading("Held replies and execution errors");
  out.Line("  information replies held back in hold files: %ld", tallies.held);
  out.Line("  execution errors (ERROR.LOG): %ld", tallies.errors);
  for (const auto& [number, count] : tallies.errors_by_number) {
    out.Line("    error %-5d %9ld", number, count);
  }
  // An entry tells its date by the request logged before it in its run, else by the glue log.
  const bool period = tallies.period.IsGiven();
  if (tallies.undated_errors > 0 && !period) {
    out.Line("    not dated (no request before them in their run, no glue log line): %ld",
             tallies.undated_errors);
  } else if (tallies.undated_errors > 0) {
    out.Line("  not dated, so left out of the period: %ld", tallies.undated_errors);
  }
  if (!tallies.error_entries.empty()) out.Line("  the last ones:");
  for (const ExecutionErrorEntry& error : tallies.error_entries) {
    const std::string when =
        error.date != 0 ? IsoDate(error.date) + " " + Shown(error.time, 8) : "(no request)";
    out.Line("    %-19s #%-3d %s", when.c_str(), error.number,
             Shown(error.explanation, 51).c_str());
    if (!error.last_file.empty()) {
      out.Line("      last file opened %s", Shown(error.last_file, 56).c_str());
    }
  }
}

void LogsSection(const Tallies& tallies, bool show_calls, TextOut& out) {
  out.Heading("Logs read");
  for (const LogFileRead& log : tallies.logs) {
    std::string line = "  " + Shown(log.file, 48) + " " + std::to_string(log.entries) + " entries";
    if (log.damaged > 0) line += ", " + std::to_string(log.damaged) + " unreadable";
    out.Line(line);
    if (!log.error.empty()) out.Line("    not read to its end: " + Shown(log.error, 50));
  }
  if (tallies.logs.empty()) out.Line("  none found");
  out.Line("  lines that are no entry of the server's form: %ld", tallies.damaged);
  if (!show_calls) return;  // the lines themselves hold the senders' calls
  for (const DamagedLine& line : tallies.damaged_lines) {
    std::string where = Shown(line.file, 30);
    const size_t slash = where.rfind('/');
    if (slash != std::string::npos) where.erase(0, slash + 1);
    where += " line " + std::to_string(line.line) + ": ";
    out.Line("    " + where + Shown(line.text, where.size() < 70 ? 76 - where.size() : 6));
  }
}

// The title, and when the server addresses make it wider than the page, the addresses on lines
// of their own under it.
void Title(const Tallies& tallies, TextOut& out) {
  std::string title = Shown(ReportTitle(tallies), 81);
  const bool wide = title.size() > 80;
  if (wide) title = "Talvorin requests, " + PeriodText(tallies);
  out.Line(title);
  out.Line(std::string(title.size(), '='));
  if (!wide) return;
  std::string line = "  servers:";
  for (size_t i = 0; i < tallies.server_addresses.size(); ++i) {
    std::string address = Shown(tallies.server_addresses[i], 66);
    if (i + 1 < tallies.server_addresses.size()) address += ',';
    if (line.size() + 1 + address.size() > 80) {
      out.Line(line);
      line = "          ";
    }
    line.append(" ").append(address);
  }
  out.Line(line);
}

}  // namespace

std::string RenderText(const Tallies& tallies, const Figures& figures, bool show_calls) {
  TextOut out;
  Title(tallies, out);
  out.Line("  requests: %ld   senders: %zu   days: %zu", tallies.requests, figures.senders.size(),
           tallies.days.size());
  out.Line("  low-memory aborts: %ld   restarts of a killed run's request file: %ld",
           tallies.low_memory, tallies.restarts);
  DaysSection(tallies, figures, out);
  KindsSection(tallies, out);
  OutcomesSection(tallies, figures, out);
  const bool with_server = tallies.servers.size() > 1;
  out.Heading("Records asked for most");
  RecordTable(figures.records, with_server, false, out);
  out.Heading("Records asked for and not found (what the database lacks)");
  RecordTable(figures.not_found, with_server, true, out);
  SendersSection(figures, show_calls, out);
  HoursSection(tallies, figures, out);
  ProblemsSection(tallies, out);
  LogsSection(tallies, show_calls, out);
  return std::move(out.text());
}

std::string RenderBulletin(const Tallies& tallies, const Figures& figures,
                           const BulletinOptions& bulletin) {
  const std::string from =
      tallies.server_addresses.empty() ? "TALVORIN" : tallies.server_addresses.front();
  // The BBS imports the bulletin as the server's replies are imported, CR LF and "/EX" at the
  // end, and lists it to every user under its category: "SB ALL @ WW < ZORDAX".
  std::string message = "SB " + bulletin.category;
  if (!bulletin.distribution.empty()) message.append(" @ ").append(bulletin.distribution);
  message.append(" < ").append(from).append("\r\n");
  message.append("Request statistics > ").append(PeriodText(tallies)).append("\r\n");
  const std::string text = RenderText(tallies, figures, bulletin.calls);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    std::string_view line(text.data() + at, end - at);
    // No line of the body may end the message early.
    if (line.starts_with("/")) message += ' ';
    message.append(line);
    message += "\r\n";
    at = end + 1;
  }
  message.append(kEndLine).append("\r\n");
  return message;
}

}  // namespace talvorin
