// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The report as one HTML page that a sysop can put on the BBS's web site: inline CSS and SVG,
// no script, nothing fetched (its content security policy forbids it), readable on a phone and
// on a desktop screen.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "report/figures.h"

namespace talvorin {

namespace {

constexpr const char* kKindColours[kRequestKinds] = {"#1f77b4", "#2ca02c", "#ff7f0e",
                                                     "#9467bd", "#d62728", "#7f7f7f"};

// Text from a log or the setup as HTML: markup characters as references, control bytes as
// "?", bytes above 7Fh as the Latin-1 characters of their numbers (the page is UTF-8).
std::string Html(std::string_view text) {
  std::string html;
  for (char c : text) {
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
      html.append("&#").append(std::to_string(byte)).append(";");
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

void Rect(std::string& svg, double x, double y, double width, double height, const char* fill,
          const std::string& title) {
  svg.append("<rect x=\"").append(Number(x)).append("\" y=\"").append(Number(y));
  svg.append("\" width=\"").append(Number(width)).append("\" height=\"").append(Number(height));
  svg.append("\" fill=\"")
      .append(fill)
      .append("\"><title>")
      .append(title)
      .append("</title></rect>");
}

void Label(std::string& svg, double x, double y, const char* anchor, const std::string& text) {
  svg.append("<text x=\"").append(Number(x)).append("\" y=\"").append(Number(y));
  svg.append("\" text-anchor=\"").append(anchor).append("\">").append(text).append("</text>");
}

// The charts are drawn in a frame of kChartWidth units that the page scales to its width. Their
// text is 12 units high, and 22 on a narrow screen (the style's media rule), so that it stays at
// least 11 pixels high on a phone: every label is placed to fit at 22.
constexpr double kChartWidth = 640;
constexpr double kPlotLeft = 80;  // room for a count of six digits
constexpr double kPlotRight = kChartWidth - 10;
constexpr double kPlotTop = 10;
constexpr double kPlotHeight = 160;
constexpr double kWidestDayStep = 96;  // a day's bar stays narrow when there are few days
constexpr double kDayLabelWidth = 76;  // "12-22" at the larger size, with room around it
constexpr int kMostDayLabels = 6;

// An SVG chart of the given size: a frame, then what `draw` adds.
template <typename Draw>
std::string Chart(const char* id, const char* label, double height, Draw draw) {
  std::string svg = "<svg id=\"";
  svg.append(id).append("\" class=\"chart\" role=\"img\" aria-label=\"").append(label);
  svg.append("\" viewBox=\"0 0 ").append(Number(kChartWidth)).append(" ").append(Number(height));
  svg.append("\" preserveAspectRatio=\"xMidYMid meet\"><rect class=\"frame\" x=\"0\" y=\"0\" ");
  svg.append("width=\"").append(Number(kChartWidth)).append("\" height=\"").append(Number(height));
  svg.append("\"/>");
  draw(svg);
  return svg + "</svg>\n";
}

// The count at the top of the scale and the zero at its foot.
void Scale(std::string& svg, long most) {
  Label(svg, kPlotLeft - 4, kPlotTop + 16, "end", std::to_string(most));
  Label(svg, kPlotLeft - 4, kPlotTop + kPlotHeight, "end", "0");
}

// Each day a bar of its kinds stacked; under it the day (MM-DD; its bar's title and the heading
// give the year), every day or, when they are many, every few days so that none overlaps.
std::string DaysChart(const Tallies& tallies, const Figures& figures) {
  return Chart("days", "Requests per day by kind", kPlotHeight + 40, [&](std::string& svg) {
    const size_t days = std::max<size_t>(1, tallies.days.size());
    const double step = std::min(kWidestDayStep, (kPlotRight - kPlotLeft) / days);
    const size_t stride = std::max<size_t>(static_cast<size_t>(std::ceil(kDayLabelWidth / step)),
                                           (days + kMostDayLabels - 1) / kMostDayLabels);
    const double most = std::max<long>(1, figures.most_per_day);
    double x = kPlotLeft;
    size_t index = 0;
    for (const auto& [date, kinds] : tallies.days) {
      double y = kPlotTop + kPlotHeight;
      for (int k = 0; k < kRequestKinds; ++k) {
        if (kinds[k] == 0) continue;
        const double height = kinds[k] * kPlotHeight / most;
        y -= height;
        std::string title = IsoDate(date);
        title.append(": ")
            .append(std::to_string(kinds[k]))
            .append(" ")
            .append(KindName(static_cast<RequestKind>(k)));
        Rect(svg, x + step * 0.1, y, std::max(step * 0.8, 0.5), height, kKindColours[k], title);
      }
      if (index++ % stride == 0) {
        Label(svg, x + step / 2, kPlotTop + kPlotHeight + 24, "middle", IsoDate(date).substr(5));
      }
      x += step;
    }
    Scale(svg, figures.most_per_day);
  });
}

std::string HoursChart(const Tallies& tallies, const Figures& figures) {
  return Chart("hours", "Requests by hour of the day", kPlotHeight + 40, [&](std::string& svg) {
    const double step = (kPlotRight - kPlotLeft) / 24;
    const double most = std::max<long>(1, figures.most_per_hour);
    for (int hour = 0; hour < 24; ++hour) {
      const double x = kPlotLeft + hour * step;
      const long count = tallies.hours[hour];
      if (count > 0) {
        const double height = count * kPlotHeight / most;
        std::string title = std::to_string(hour);
        title.append(":00: ").append(std::to_string(count));
        Rect(svg, x + step * 0.1, kPlotTop + kPlotHeight - height, step * 0.8, height, "#1f77b4",
             title);
      }
      if (hour % 3 == 0) {
        char text[8];
        std::snprintf(text, sizeof text, "%02d", hour);
        Label(svg, x + step / 2, kPlotTop + kPlotHeight + 24, "middle", text);
      }
    }
    Scale(svg, figures.most_per_hour);
  });
}

// A bar per status text, its name above it, so that a long one has the chart's whole width.
std::string OutcomeChart(const Tallies& tallies) {
  constexpr double kRow = 52;
  const double height = std::max<size_t>(1, tallies.statuses.size()) * kRow + 8;
  return Chart("outcomes", "Requests by outcome", height, [&](std::string& svg) {
    long most = 1;
    for (const auto& [status, count] : tallies.statuses) most = std::max(most, count);
    constexpr double kLeft = 10;
    constexpr double kWidth = kChartWidth - kLeft - 100;  // room for the count after the bar
    double y = 6;
    for (const auto& [status, count] : tallies.statuses) {
      const std::string name = Html(Shown(status, 40));
      const double width = std::max(1.0, count * kWidth / most);
      Label(svg, kLeft, y + 20, "start", name);
      Rect(svg, kLeft, y + 26, width, 18, "#2ca02c", name + ": " + std::to_string(count));
      Label(svg, kLeft + width + 6, y + 43, "start", std::to_string(count));
      y += kRow;
    }
  });
}

std::string Table(const std::vector<std::string>& heads,
                  const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return "<p>None.</p>\n";
  std::string html = "<div class=\"table\"><table><tr>";
  for (const std::string& head : heads) html.append("<th>").append(head).append("</th>");
  html += "</tr>\n";
  for (const auto& row : rows) {
    html += "<tr>";
    for (const std::string& cell : row) html.append("<td>").append(cell).append("</td>");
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
    std::string name = with_server ? Html(row.server) + " " : std::string();
    if (row.number.empty()) {
      name.append(Html(row.word)).append(" (no number)");
    } else {
      name.append("#").append(Html(row.number));
    }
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

// Long addresses and paths wrap inside their cells, so no table is wider than a phone.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:0 auto;padding:0.5rem 1rem;max-width:60rem;"
    "color:#222;background:#fff;line-height:1.4}"
    "h1{font-size:1.4rem;overflow-wrap:anywhere}h2{font-size:1.1rem;margin-top:1.5rem}"
    ".chart{display:block;width:100%;height:auto;max-width:100%}"
    ".chart .frame{fill:#fafafa;stroke:#ccc}.chart text{font-size:12px;fill:#333}"
    "@media (max-width:40rem){.chart text{font-size:22px}}"
    ".legend span{display:inline-block;margin-right:1rem;white-space:nowrap}"
    ".legend i{display:inline-block;width:0.8rem;height:0.8rem;margin-right:0.3rem}"
    "table{border-collapse:collapse;width:100%}"
    "td,th{border-bottom:1px solid #ddd;padding:0.2rem 0.6rem;text-align:left;"
    "overflow-wrap:anywhere}"
    "td:not(:first-child){text-align:right}"
    ".figures{display:flex;flex-wrap:wrap;gap:0.5rem 1.5rem;padding:0;list-style:none}";

// The page's head and the figures at its top.
std::string PageTop(const Tallies& tallies, const Figures& figures) {
  const std::string title = Html(ReportTitle(tallies));
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n<title>";
  html.append(title).append("</title>\n<style>").append(kStyle);
  html.append("</style>\n</head>\n<body>\n<h1>")
      .append(title)
      .append("</h1>\n<ul class=\"figures\">");
  auto figure = [&](const char* name, long value) {
    html.append("<li>")
        .append(name)
        .append(": <b>")
        .append(std::to_string(value))
        .append("</b></li>");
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
  return html + "</ul>\n";
}

std::string ChartsPart(const Tallies& tallies, const Figures& figures) {
  std::string html = "<h2>Requests per day</h2>\n<p class=\"legend\">";
  for (int k = 0; k < kRequestKinds; ++k) {
    html.append("<span><i style=\"background:").append(kKindColours[k]).append("\"></i>");
    html.append(KindName(static_cast<RequestKind>(k))).append(" ");
    html.append(std::to_string(tallies.kinds[k])).append("</span>");
  }
  html.append("</p>\n").append(DaysChart(tallies, figures));
  html.append("<h2>Requests by hour of the day</h2>\n").append(HoursChart(tallies, figures));
  html.append("<h2>Requests by outcome</h2>\n").append(OutcomeChart(tallies));
  return html;
}

std::string RecordsAndSenders(const Tallies& tallies, const Figures& figures) {
  const bool with_server = tallies.servers.size() > 1;
  std::string html = "<h2>Records asked for most</h2>\n";
  html.append(RecordsTable(figures.records, with_server, false));
  html.append("<h2>Records asked for and not found</h2>\n");
  html.append(RecordsTable(figures.not_found, with_server, true));
  html.append("<h2>Senders</h2>\n<p>Local: ").append(std::to_string(figures.local_requests));
  html.append(" requests from ").append(std::to_string(figures.local_calls));
  html.append(" calls. Forwarded: ").append(std::to_string(figures.forwarded_requests));
  html.append(" requests from ").append(std::to_string(figures.forwarded_calls));
  html.append(" calls by ").append(std::to_string(figures.home_bbs.size()));
  html.append(" home BBSs.</p>\n").append(RankedTable("Sender", figures.senders));
  html.append("<h2>Home BBSs</h2>\n").append(RankedTable("Home BBS", figures.home_bbs));
  return html;
}

std::string ErrorsPart(const Tallies& tallies) {
  std::vector<std::vector<std::string>> errors;
  for (const ExecutionErrorEntry& error : tallies.error_entries) {
    errors.push_back({error.date != 0 ? IsoDate(error.date) + " " + Html(error.time) : "",
                      std::to_string(error.number), Html(error.explanation),
                      Html(error.last_file)});
  }
  std::string html = "<h2>Execution errors</h2>\n<p>";
  html.append(std::to_string(tallies.errors)).append(" in ERROR.LOG");
  if (tallies.undated_errors > 0) {
    const bool period = tallies.period.IsGiven();
    html.append(period ? "; not dated, so left out of the period: " : ", not dated: ");
    html.append(std::to_string(tallies.undated_errors));
  }
  html.append("; held replies: ").append(std::to_string(tallies.held)).append(".</p>\n");
  return html + Table({"When", "Error", "Explanation", "Last file opened"}, errors);
}

std::string LogsPart(const Tallies& tallies) {
  std::vector<std::vector<std::string>> logs;
  for (const LogFileRead& log : tallies.logs) {
    logs.push_back({Html(log.file), std::to_string(log.entries), std::to_string(log.damaged),
                    Html(log.error)});
  }
  std::string html = "<h2>Logs read</h2>\n";
  html.append(Table({"File", "Entries", "Unreadable", "Error"}, logs));
  std::vector<std::vector<std::string>> lines;
  for (const DamagedLine& line : tallies.damaged_lines) {
    lines.push_back({Html(line.file), std::to_string(line.line), Html(line.text)});
  }
  html.append("<h2>Lines that are no entry of the server's form</h2>\n<p>");
  html.append(std::to_string(tallies.damaged));
  if (tallies.damaged > static_cast<long>(lines.size())) {
    html.append(", the first ").append(std::to_string(lines.size())).append(" shown");
  }
  html.append(".</p>\n");
  return html + Table({"File", "Line", "Text"}, lines);
}

}  // namespace

std::string RenderHtml(const Tallies& tallies, const Figures& figures) {
  return PageTop(tallies, figures) + ChartsPart(tallies, figures) +
         RecordsAndSenders(tallies, figures) + ErrorsPart(tallies) + LogsPart(tallies) +
         "</body>\n</html>\n";
}

}  // namespace talvorin
