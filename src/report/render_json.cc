// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The report as JSON, for scripts; the members are described in the manual page, which scripts
// rely on.

#include <algorithm>
#include <string>

#include "report/figures.h"
#include "text/json_writer.h"

namespace talvorin {

namespace {

// A date of 0 stands for no date. The key is written either way, so the member is present with
// null and a script need not test for its absence.
void DateOrNull(JsonWriter& json, const char* key, int date) {
  json.Key(key);
  if (date != 0) {
    json.String(IsoDate(date));
  } else {
    json.Null();
  }
}

// Adds one member per kind to the object the caller has open, and opens none itself. DaysAndHours
// calls it beside "date" and "requests", so no kind's name may equal those.
void Kinds(JsonWriter& json, const std::array<long, kRequestKinds>& kinds) {
  for (int k = 0; k < kRequestKinds; ++k) {
    std::string name = KindName(static_cast<RequestKind>(k));
    // Spaces become underscores, so a name of two words is still one plain identifier as a key.
    std::replace(name.begin(), name.end(), ' ', '_');
    json.Key(name);
    json.Number(kinds[k]);
  }
}

// Writes the rows in the order given and to the last one; the text and HTML tables stop at their
// kShownRows. `name_key` names the member that holds row.name, "address" or "bbs".
void Ranking(JsonWriter& json, const char* key, const char* name_key,
             const std::vector<Ranked>& rows) {
  json.Key(key);
  json.BeginArray();
  for (const Ranked& row : rows) {
    json.BeginObject();
    json.Key(name_key);
    json.String(row.name);
    json.Key("requests");
    json.Number(row.count);
    json.EndObject();
  }
  json.EndArray();
}

// Rows with and without a number share one form: both "record" and "word" are written, and an
// empty "record" marks a request that gave no number.
void Records(JsonWriter& json, const std::vector<RecordRow>& rows) {
  json.Key("records");
  json.BeginArray();
  for (const RecordRow& row : rows) {
    json.BeginObject();
    json.Key("server");
    json.String(row.server);
    json.Key("record");
    json.String(row.number);
    json.Key("word");
    json.String(row.word);
    json.Key("requests");
    json.Number(row.requests);
    json.Key("calls");
    // The number of calls is given just for records the database lacks; for one it holds, null
    // keeps the member in place without suggesting a count of 0.
    if (row.found) {
      json.Null();
    } else {
      json.Number(row.calls);
    }
    json.Key("found");
    json.Bool(row.found);
    json.EndObject();
  }
  json.EndArray();
}

// "count" is a tally of its own, not the length of "last", so the two may differ.
void Errors(JsonWriter& json, const Tallies& tallies) {
  json.Key("errors");
  json.BeginObject();
  json.Key("count");
  json.Number(tallies.errors);
  json.Key("undated");
  json.Number(tallies.undated_errors);
  json.Key("by_number");
  json.BeginObject();
  for (const auto& [number, count] : tallies.errors_by_number) {
    // JSON keys must be strings, so the error number is turned into text here, while "number" in
    // the entries below stays numeric.
    json.Key(std::to_string(number));
    json.Number(count);
  }
  json.EndObject();
  json.Key("last");
  json.BeginArray();
  for (const ExecutionErrorEntry& error : tallies.error_entries) {
    json.BeginObject();
    DateOrNull(json, "date", error.date);
    json.Key("time");
    json.String(error.time);
    json.Key("number");
    json.Number(error.number);
    json.Key("explanation");
    json.String(error.explanation);
    json.Key("last_file");
    json.String(error.last_file);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// Adds three members to the report's outer object. "unreadable" occurs at two levels: inside a
// log's object it counts that file's lines, outside it is the total.
void Logs(JsonWriter& json, const Tallies& tallies) {
  json.Key("logs");
  json.BeginArray();
  for (const LogFileRead& log : tallies.logs) {
    json.BeginObject();
    json.Key("file");
    json.String(log.file);
    json.Key("entries");
    json.Number(log.entries);
    json.Key("unreadable");
    json.Number(log.damaged);
    json.Key("error");
    if (log.error.empty()) {
      json.Null();
    } else {
      json.String(log.error);
    }
    json.EndObject();
  }
  json.EndArray();
  json.Key("unreadable");
  json.Number(tallies.damaged);
  json.Key("unreadable_lines");
  json.BeginArray();
  // The lines kept can be fewer than the total above, so a script should take the count from
  // "unreadable".
  for (const DamagedLine& line : tallies.damaged_lines) {
    json.BeginObject();
    json.Key("file");
    json.String(line.file);
    json.Key("line");
    json.Number(line.line);
    json.Key("text");
    json.String(line.text);
    json.EndObject();
  }
  json.EndArray();
}

void PeriodAndServers(JsonWriter& json, const Tallies& tallies) {
  json.Key("period");
  json.BeginObject();
  // "since" and "until" are the bounds of the period, "first" and "last" come from the tallies;
  // each can be null by itself.
  DateOrNull(json, "since", tallies.period.since);
  DateOrNull(json, "until", tallies.period.until);
  DateOrNull(json, "first", tallies.first_date);
  DateOrNull(json, "last", tallies.last_date);
  json.EndObject();
  json.Key("servers");
  json.BeginArray();
  for (const std::string& server : tallies.servers) json.String(server);
  json.EndArray();
  json.Key("server_address");
  // front() on an empty vector is undefined, hence the test; without addresses the member is an
  // empty string, not null. Otherwise it repeats the first element of "server_addresses".
  json.String(tallies.server_addresses.empty() ? std::string() : tallies.server_addresses.front());
  json.Key("server_addresses");
  json.BeginArray();
  for (const std::string& address : tallies.server_addresses) json.String(address);
  json.EndArray();
}

void KindsAndStatuses(JsonWriter& json, const Tallies& tallies) {
  json.Key("by_kind");
  json.BeginObject();
  Kinds(json, tallies.kinds);
  json.EndObject();
  json.Key("by_status");
  json.BeginObject();
  for (const auto& [status, count] : tallies.statuses) {
    // The status text is the key as it stands, without the underscores that Kinds puts in.
    json.Key(status);
    json.Number(count);
  }
  json.EndObject();
}

void DaysAndHours(JsonWriter& json, const Tallies& tallies) {
  json.Key("days");
  json.BeginArray();
  for (const auto& [date, kinds] : tallies.days) {
    // The day's total is summed from its kinds: counts of 3, 0, 2, 0, 0 and 1 give "requests" 6.
    long total = 0;
    for (long count : kinds) total += count;
    json.BeginObject();
    json.Key("date");
    json.String(IsoDate(date));
    json.Key("requests");
    json.Number(total);
    Kinds(json, kinds);
    json.EndObject();
  }
  json.EndArray();
  json.Key("hours");
  json.BeginArray();
  // The hours carry no keys: an element's position is its hour, so element 13 counts the requests
  // from 13:00.
  for (long count : tallies.hours) json.Number(count);
  json.EndArray();
}

// The senders' addresses are always written; there is no switch here like `show_calls` of the text
// report.
void Senders(JsonWriter& json, const Figures& figures) {
  json.Key("senders");
  json.BeginObject();
  json.Key("local_requests");
  json.Number(figures.local_requests);
  json.Key("local_calls");
  json.Number(figures.local_calls);
  json.Key("forwarded_requests");
  json.Number(figures.forwarded_requests);
  json.Key("forwarded_calls");
  json.Number(figures.forwarded_calls);
  Ranking(json, "by_address", "address", figures.senders);
  Ranking(json, "home_bbs", "bbs", figures.home_bbs);
  json.EndObject();
}

}  // namespace

// The helpers write keys into the object opened here, so they must run between BeginObject and
// EndObject, and each key must be followed by its value before the next key. The text is taken
// once that object is closed.
std::string RenderJson(const Tallies& tallies, const Figures& figures) {
  JsonWriter json;
  json.BeginObject();
  PeriodAndServers(json, tallies);
  json.Key("requests");
  json.Number(tallies.requests);
  json.Key("low_memory_aborts");
  json.Number(tallies.low_memory);
  json.Key("restarts");
  json.Number(tallies.restarts);
  KindsAndStatuses(json, tallies);
  DaysAndHours(json, tallies);
  Records(json, figures.records);
  json.Key("not_found_requests");
  json.Number(figures.not_found_requests);
  Senders(json, figures);
  json.Key("held_replies");
  json.Number(tallies.held);
  Errors(json, tallies);
  Logs(json, tallies);
  json.EndObject();
  return json.text() + "\n";
}

}  // namespace talvorin
