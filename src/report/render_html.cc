// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The report as one HTML page that a sysop can put on the BBS's web site: inline CSS and SVG,
// no script, nothing fetched (its content security policy forbids it), readable on a phone and
// on a desktop screen.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "report/figures.h"

namespace talvorin {

namespace {

// Indexed by the number of a RequestKind, so the colours must stay in the order of that enum. The
// bars of DaysChart and the legend both read them from here.
constexpr const char* kKindColours[kRequestKinds] = {"#1f77b4", "#2ca02c", "#ff7f0e", "#9467bd",
                                                     "#d62728"};

// Text from a log or the setup as HTML: markup characters as references, control bytes as
// "?", bytes above 7Fh as the Latin-1 characters of their numbers (the page is UTF-8).
std::string Html(std::string_view text) {
  // Works byte by byte and must be applied just once to a text: a second pass would turn "&amp;"
  // into "&amp;amp;". Rect, Label and Table insert what they get as it stands, so their callers
  // pass log text through here first.
  std::string html;
  for (char c : text) {
    // As a signed char, a byte above 7Fh would be negative and end up as "?"; unsigned, E9h
    // becomes "&#233;".
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '&') {
      html += "&amp;";
    } else if (c == '<') {
      html += "&lt;";
    } else if (c == '>') {
      html += "&gt;";
    } else if (c == '"') {
      html += "&quot;";
    } else if (byte < 0x20 || byte == 0x7F) {
      html += '?';
    } else if (byte > 0x7F) {
      html += "&#" + std::to_string(byte) + ';';
    } else {
      html += c;
    }
  }
  return html;
}

// Two decimals are enough for chart coordinates and keep the page short: 80 / 3 gives "26.67".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The point x, y is the upper left corner, and y grows downwards. The title is what a browser
// shows when the pointer rests on the bar; it must already be HTML.
void Rect(std::string& svg, double x, double y, double width, double height, const char* fill,
          const std::string& title) {
  svg += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) +
         "\" height=\"" + Number(height) + "\" fill=\"" + fill + "\"><title>" + title +
         "</title></rect>";
}

// Here y is the baseline of the text, and the anchor ("start", "middle" or "end") says which part
// of the text stands at x.
void Label(std::string& svg, double x, double y, const char* anchor, const std::string& text) {
  svg += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"" + anchor + "\">" +
         text + "</text>";
}

// An SVG chart of the given size: a frame, then what `draw` adds.
template <typename Draw>
std::string Chart(const char* id, const char* label, double width, double height, Draw draw) {
  // The viewBox fixes the coordinates the drawing code uses, while the "chart" class in kStyle
  // scales the picture to the width of the page, so no bar has to be computed for a screen size.
  std::string svg = "<svg id=\"" + std::string(id) +
                    "\" class=\"chart\" role=\"img\" aria-label=\"" + label + "\" viewBox=\"0 0 " +
                    Number(width) + " " + Number(height) +
                    "\" preserveAspectRatio=\"xMidYMid meet\">";
  svg += "<rect class=\"frame\" x=\"0\" y=\"0\" width=\"" + Number(width) + "\" height=\"" +
         Number(height) + "\"/>";
  // SVG paints in document order, so the frame has to be written before this or it would cover the
  // bars.
  draw(svg);
  return svg + "</svg>\n";
}

// With these values the plot's base line is at y = 170. The two charts over time are 200 high,
// which leaves 30 below it for the dates or hours.
constexpr double kChartWidth = 640;
constexpr double kPlotLeft = 60;  // room for a count of seven digits
constexpr double kPlotTop = 10;
constexpr double kPlotHeight = 160;

// Draws one column for each date in tallies.days, side by side, so a date that is not there leaves
// no gap. Within a column the kinds are stacked from the base line upwards in the order of
// RequestKind.
std::string DaysChart(const Tallies& tallies, const Figures& figures) {
  return Chart(
      "days", "Requests per day by kind", kChartWidth, kPlotHeight + 40, [&](std::string& svg) {
        const double plot_width = kChartWidth - kPlotLeft - 10;
        // The plot is 570 wide, so 30 dates get 19 each. The lower bound of 1 keeps an empty log
        // from dividing by zero.
        const double step = plot_width / std::max<size_t>(1, tallies.days.size());
        const double most = std::max<long>(1, figures.most_per_day);
        double x = kPlotLeft;
        for (const auto& [date, kinds] : tallies.days) {
          double y = kPlotTop + kPlotHeight;
          for (int k = 0; k < kRequestKinds; ++k) {
            if (kinds[k] == 0) continue;
            const double height = kinds[k] * kPlotHeight / most;
            // The bar is moved up by its own height before it is drawn. With 40 requests on the
            // busiest day, a day of 10 and 30 gets heights 40 and 120: y goes from 170 to 130,
            // then to 10, the top of the plot.
            y -= height;
            // A tenth of the step stays free on either side. From 913 dates on, 0.8 of a step is
            // less than 0.5, and the minimum width keeps the bars visible.
            Rect(svg, x + step * 0.1, y, std::max(step * 0.8, 0.5), height, kKindColours[k],
                 IsoDate(date) + ": " + std::to_string(kinds[k]) + " " +
                     KindName(static_cast<RequestKind>(k)));
          }
          x += step;
        }
        // Shows the true maximum, not the divisor above, so that a report without entries reads 0
        // here instead of 1.
        Label(svg, kPlotLeft - 4, kPlotTop + 10, "end", std::to_string(figures.most_per_day));
        Label(svg, kPlotLeft - 4, kPlotTop + kPlotHeight, "end", "0");
        // The first and last element of an empty map must not be read.
        if (!tallies.days.empty()) {
          Label(svg, kPlotLeft, kPlotTop + kPlotHeight + 20, "start",
                IsoDate(tallies.days.begin()->first));
          Label(svg, kChartWidth - 10, kPlotTop + kPlotHeight + 20, "end",
                IsoDate(tallies.days.rbegin()->first));
        }
      });
}

std::string HoursChart(const Tallies& tallies, const Figures& figures) {
  return Chart(
      "hours", "Requests by hour of the day", kChartWidth, kPlotHeight + 40, [&](std::string& svg) {
        // Each hour gets 570 / 24 = 23.75, whether it had requests or not, so the bars keep their
        // places from one report to the next.
        const double step = (kChartWidth - kPlotLeft - 10) / 24;
        const double most = std::max<long>(1, figures.most_per_hour);
        for (int hour = 0; hour < 24; ++hour) {
          const double x = kPlotLeft + hour * step;
          const long count = tallies.hours[hour];
          if (count > 0) {
            const double height = count * kPlotHeight / most;
            Rect(svg, x + step * 0.1, kPlotTop + kPlotHeight - height, step * 0.8, height,
                 "#1f77b4", std::to_string(hour) + ":00: " + std::to_string(count));
          }
          // Labels 00, 03 and so on to 21; one under every bar would be crowded on a phone.
          if (hour % 3 == 0) {
            Label(svg, x + step / 2, kPlotTop + kPlotHeight + 20, "middle",
                  (hour < 10 ? "0" : "") + std::to_string(hour));
          }
        }
        Label(svg, kPlotLeft - 4, kPlotTop + 10, "end", std::to_string(figures.most_per_hour));
        Label(svg, kPlotLeft - 4, kPlotTop + kPlotHeight, "end", "0");
      });
}

std::string OutcomeChart(const Tallies& tallies) {
  const double row = 28;
  // The chart grows with the number of outcomes: four rows give 4 * 28 + 10 = 122. Without any, it
  // keeps the height of one row.
  const double height = std::max<size_t>(1, tallies.statuses.size()) * row + 10;
  return Chart("outcomes", "Requests by outcome", kChartWidth, height, [&](std::string& svg) {
    // Starting at 1 keeps the divisions below from dividing by zero.
    long most = 1;
    for (const auto& [status, count] : tallies.statuses) most = std::max(most, count);
    const double left = 150;
    // The bars share 640 - 150 - 80 = 410: the names stand in the 150 on the left, and the 80 on
    // the right leave room for the count after the longest bar.
    const double width = kChartWidth - left - 80;
    double y = 8;
    for (const auto& [status, count] : tallies.statuses) {
      // Cut first, then made HTML: the other way round, the cut could fall inside a reference such
      // as "&lt;" and leave a broken one.
      Label(svg, left - 6, y + 15, "end", Html(Shown(status, 20)));
      // A bar is at least 1 wide, so a count of 1 beside 1000, which would come to 0.41, can still
      // be seen.
      Rect(svg, left, y, std::max(1.0, count * width / most), 20, "#2ca02c",
           Html(Shown(status, 20)) + ": " + std::to_string(count));
      Label(svg, left + std::max(1.0, count * width / most) + 6, y + 15, "start",
            std::to_string(count));
      y += row;
    }
  });
}

// Heads and cells go in as they are, so callers prepare them with Html. The surrounding div lets a
// wide table scroll by itself instead of widening the page on a phone.
std::string Table(const std::vector<std::string>& heads,
                  const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return "<p>None.</p>\n";
  std::string html = "<div class=\"table\"><table><tr>";
  for (const std::string& head : heads) html += "<th>" + head + "</th>";
  html += "</tr>\n";
  for (const auto& row : rows) {
    html += "<tr>";
    for (const std::string& cell : row) html += "<td>" + cell + "</td>";
    html += "</tr>\n";
  }
  return html + "</table></div>\n";
}

constexpr size_t kShownRows = 25;

// The records, with whether the database holds them, or for those it lacks (`missing`) how
// many calls asked for them.
std::string RecordsTable(const std::vector<RecordRow>& records, bool with_server, bool missing) {
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < records.size() && i < kShownRows; ++i) {
    const RecordRow& row = records[i];
    // A row without a number shows the word instead, as "SMITH (no number)"; one with a number
    // shows as "#123".
    std::string name =
        row.number.empty() ? Html(row.word) + " (no number)" : "#" + Html(row.number);
    if (with_server) name = Html(row.server) + " " + name;
    rows.push_back({name, std::to_string(row.requests),
                    missing     ? std::to_string(row.calls)
                    : row.found ? "yes"
                                : "no"});
  }
  return Table({"Record", "Requests", missing ? "Calls" : "In the database"}, rows);
}

std::string RankedTable(const char* head, const std::vector<Ranked>& ranked) {
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < ranked.size() && i < kShownRows; ++i) {
    rows.push_back({Html(ranked[i].name), std::to_string(ranked[i].count)});
  }
  return Table({head, "Requests"}, rows);
}

// The class names here must match those written by Chart, Table and RenderHtml. Cells after the
// first in a row are set to the right, as most tables hold counts there.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:0 auto;padding:0.5rem 1rem;max-width:60rem;"
    "color:#222;background:#fff;line-height:1.4}"
    "h1{font-size:1.4rem}h2{font-size:1.1rem;margin-top:1.5rem}"
    ".chart{display:block;width:100%;height:auto;max-width:100%}"
    ".chart .frame{fill:#fafafa;stroke:#ccc}.chart text{font-size:12px;fill:#333}"
    ".legend span{display:inline-block;margin-right:1rem;white-space:nowrap}"
    ".legend i{display:inline-block;width:0.8rem;height:0.8rem;margin-right:0.3rem}"
    ".table{overflow-x:auto}table{border-collapse:collapse;min-width:50%}"
    "td,th{border-bottom:1px solid #ddd;padding:0.2rem 0.6rem;text-align:left}"
    "td:not(:first-child){text-align:right}"
    ".figures{display:flex;flex-wrap:wrap;gap:0.5rem 1.5rem;padding:0;list-style:none}";

}  // namespace

std::string RenderHtml(const Tallies& tallies, const Figures& figures) {
  std::string title = "Talvorin requests, " + PeriodText(tallies);
  if (!tallies.server_address.empty()) title += ", " + tallies.server_address;
  // The policy in the head forbids everything but inline styles. The style element and the
  // legend's style attributes depend on that exception, and an external image, font or script
  // added to the page would not load.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n<title>" +
      Html(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<h1>" + Html(title) +
      "</h1>\n<ul class=\"figures\">";
  // Appends to the list opened just above, so each use must come before the "</ul>" is written.
  auto figure = [&](const char* name, long value) {
    html += "<li>" + std::string(name) + ": <b>" + std::to_string(value) + "</b></li>";
  };
  figure("Requests", tallies.requests);
  figure("Senders", static_cast<long>(figures.senders.size()));
  figure("Days", static_cast<long>(tallies.days.size()));
  figure("Low-memory aborts", tallies.low_memory);
  figure("Restarts", tallies.restarts);
  figure("Not found", figures.not_found_requests);
  figure("Held replies", tallies.held);
  figure("Execution errors", tallies.errors);
  figure("Unreadable lines", tallies.damaged);
  html += "</ul>\n<h2>Requests per day</h2>\n<p class=\"legend\">";
  // Goes through the kinds in the same order as the stacks, and lists a kind without requests too,
  // so the legend is the same in every report.
  for (int k = 0; k < kRequestKinds; ++k) {
    html += "<span><i style=\"background:" + std::string(kKindColours[k]) + "\"></i>" +
            KindName(static_cast<RequestKind>(k)) + " " + std::to_string(tallies.kinds[k]) +
            "</span>";
  }
  html += "</p>\n" + DaysChart(tallies, figures);
  html += "<h2>Requests by hour of the day</h2>\n" + HoursChart(tallies, figures);
  html += "<h2>Requests by outcome</h2>\n" + OutcomeChart(tallies);
  // The server's name goes before each record only when the logs name more than one, as the same
  // number may then belong to different databases.
  const bool with_server = tallies.servers.size() > 1;
  html += "<h2>Records asked for most</h2>\n" + RecordsTable(figures.records, with_server, false);
  html += "<h2>Records asked for and not found</h2>\n" +
          RecordsTable(figures.not_found, with_server, true);
  html += "<h2>Senders</h2>\n<p>Local: " + std::to_string(figures.local_requests) +
          " requests from " + std::to_string(figures.local_calls) +
          " calls. Forwarded: " + std::to_string(figures.forwarded_requests) + " requests from " +
          std::to_string(figures.forwarded_calls) + " calls by " +
          std::to_string(figures.home_bbs.size()) + " home BBSs.</p>\n";
  html += RankedTable("Sender", figures.senders);
  html += "<h2>Home BBSs</h2>\n" + RankedTable("Home BBS", figures.home_bbs);
  std::vector<std::vector<std::string>> errors;
  for (const ExecutionErrorEntry& error : tallies.error_entries) {
    // An entry without a date (0) gets an empty first cell, since IsoDate would show "0000-00-00".
    errors.push_back({error.date != 0 ? IsoDate(error.date) + " " + Html(error.time) : "",
                      std::to_string(error.number), Html(error.explanation),
                      Html(error.last_file)});
  }
  html += "<h2>Execution errors</h2>\n<p>" + std::to_string(tallies.errors) +
          " in ERROR.LOG; held replies: " + std::to_string(tallies.held) + ".</p>\n" +
          Table({"After the request of", "Error", "Explanation", "Last file opened"}, errors);
  std::vector<std::vector<std::string>> logs;
  for (const LogFileRead& log : tallies.logs) {
    logs.push_back({Html(log.file), std::to_string(log.entries), std::to_string(log.damaged),
                    Html(log.error)});
  }
  html += "<h2>Logs read</h2>\n" + Table({"File", "Entries", "Unreadable", "Error"}, logs);
  return html + "</body>\n</html>\n";
}

}  // namespace talvorin
