// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "report/figures.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_set>

namespace talvorin {

Figures ComputeFigures(const Tallies& tallies) {
  Figures figures;
  figures.senders = ByCount(tallies.senders);
  figures.home_bbs = ByCount(tallies.home_bbs);
  // Sets, so that a call is counted once however many senders carry it; a call seen both with and
  // without "@" counts once on each side.
  std::unordered_set<std::string_view> local_calls;
  std::unordered_set<std::string_view> forwarded_calls;
  for (const Ranked& sender : figures.senders) {
    const bool forwarded = sender.name.find('@') != std::string::npos;
    (forwarded ? figures.forwarded_requests : figures.local_requests) += sender.count;
    (forwarded ? forwarded_calls : local_calls).insert(CallOf(sender.name));
  }
  figures.local_calls = static_cast<long>(local_calls.size());
  figures.forwarded_calls = static_cast<long>(forwarded_calls.size());
  for (const auto& [key, record] : tallies.records) {
    std::unordered_set<std::string_view> calls;
    for (uint32_t sender : record.senders) calls.insert(CallOf(tallies.senders.item(sender).key));
    // A leading blank marks a key made from a subject without digits: " HELP" gives an empty
    // number and the word "HELP", while "123" stays a number.
    const bool named = !key.second.empty() && key.second.front() == ' ';
    figures.records.push_back({key.first, named ? std::string() : key.second,
                               named ? key.second.substr(1) : std::string(), record.requests,
                               static_cast<long>(calls.size()), record.found});
  }
  // Stable, so records with equal requests keep the order of tallies.records. It must come before
  // the loop below, from which not_found takes its order.
  std::stable_sort(figures.records.begin(), figures.records.end(),
                   [](const RecordRow& a, const RecordRow& b) { return a.requests > b.requests; });
  for (const RecordRow& row : figures.records) {
    if (row.found) continue;
    figures.not_found.push_back(row);
    figures.not_found_requests += row.requests;
  }
  for (const auto& [date, kinds] : tallies.days) {
    // A day's total is summed over its kinds of request: counts of 3 and 4 make 7.
    long day = 0;
    for (long count : kinds) day += count;
    figures.most_per_day = std::max(figures.most_per_day, day);
  }
  for (long count : tallies.hours) figures.most_per_hour = std::max(figures.most_per_hour, count);
  return figures;
}

std::string Shown(std::string_view text, size_t width) {
  std::string shown(text.substr(0, width));
  for (char& c : shown) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would turn
    // into "?" as well.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

std::string PeriodText(const Tallies& tallies) {
  // Zero stands for a date not given. Each end falls back by itself, so a since of 20261201 with
  // no entries gives "2026-12-01 to the last entry".
  const int first = tallies.period.since != 0 ? tallies.period.since : tallies.first_date;
  const int last = tallies.period.until != 0 ? tallies.period.until : tallies.last_date;
  if (first == 0 && last == 0) return "no entries";
  return (first != 0 ? IsoDate(first) : "the first entry") + " to " +
         (last != 0 ? IsoDate(last) : "the last entry");
}

std::string ReportTitle(const Tallies& tallies) {
  std::string title = "Talvorin requests, ";
  title += PeriodText(tallies);
  for (const std::string& address : tallies.server_addresses) title.append(", ").append(address);
  return title;
}

std::string WeekdayName(int date) {
  // 20261222 splits into 2026, 12 and 22, a Tuesday: c_encoding counts from Sunday as 0, so 2
  // picks "Tue".
  const std::chrono::year_month_day ymd{std::chrono::year(date / 10000),
                                        std::chrono::month(static_cast<unsigned>(date / 100 % 100)),
                                        std::chrono::day(static_cast<unsigned>(date % 100))};
  // DateValue lets 31 February through; such a date gets three blanks, as wide as a name.
  if (!ymd.ok()) return "   ";
  static constexpr const char* kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return kNames[std::chrono::weekday(std::chrono::sys_days(ymd)).c_encoding()];
}

}  // namespace talvorin
