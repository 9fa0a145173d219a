// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/report.h"

#include <cstdio>
#include <string_view>

#include "text/json_writer.h"

namespace talvorin {

namespace {

// Turns a finished report into an exit status, a text for people or a JSON object for scripts. The
// three read the same gathered sections and count the findings by severity when they need the
// numbers, so there is no running total to keep in step. The text form escapes control bytes in
// rows and findings, while the JSON form hands the strings to its writer unaltered. The report is
// only read, and nothing is stored between calls.
int CountFindings(const Report& report, Severity severity) {
  int count = 0;
  for (const Section& section : report.sections) {
    for (const Finding& finding : section.findings) count += finding.severity == severity;
  }
  return count;
}

// Adds a plain "s" unless the count is exactly 1, so 0 gives "0 notes"; it suits only words with a
// regular plural.
std::string Plural(int count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// A text as the report shows it to people: a byte-order mark as <EF BB BF>, a tab as <TAB>, and
// every other control byte as its number (<0D>), so that none is invisible or acts on the
// terminal.
std::string Visible(std::string_view text) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string shown;
  for (size_t at = 0; at < text.size(); ++at) {
    // Unsigned, because where char is signed a byte such as E9h would be negative, pass the test
    // for below 0x20 and be escaped like a control byte.
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (text.substr(at).starts_with(kByteOrderMark)) {
      shown += "<EF BB BF>";
      // The loop's own increment steps over the last byte of the mark: one found at 0 moves the
      // index to 2, then to 3.
      at += kByteOrderMark.size() - 1;
    } else if (byte == '\t') {
      shown += "<TAB>";
    } else if (byte < 0x20 || byte == 0x7F) {
      char number[8];
      std::snprintf(number, sizeof number, "<%02X>", byte);
      shown += number;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

std::string FindingLine(const Finding& finding) {
  std::string line = finding.severity == Severity::kProblem ? "  problem: " : "  note: ";
  if (!finding.where.empty()) line += Visible(finding.where) + ": ";
  line += Visible(finding.text);
  if (!finding.fix.empty()) line += "; " + Visible(finding.fix);
  return line + "\n";
}

}  // namespace

// A check that could not be made outranks the problems found before it stopped: with two problems
// and a reason set, the status is 2, not 1.
int ExitStatus(const Report& report) {
  if (!report.could_not_check.empty()) return kExitCouldNotCheck;
  return CountFindings(report, Severity::kProblem) > 0 ? kExitSomethingWrong : kExitNothingWrong;
}

std::string RenderText(const Report& report) {
  std::string out = "talvorin-check: server " + report.server + " in " + report.directory +
                    ", as user " + report.user + "\n";
  for (const Section& section : report.sections) {
    out += "\n" + section.title + "\n";
    for (const Row& row : section.rows) out += "  " + Visible(row.text) + "\n";
    for (const Finding& finding : section.findings) out += FindingLine(finding);
  }
  out += "\n";
  const int problems = CountFindings(report, Severity::kProblem);
  const int notes = CountFindings(report, Severity::kNote);
  // The reason takes the place of the counts here; findings made before the check stopped still
  // stand in their sections above.
  if (!report.could_not_check.empty()) {
    out += "Could not check: " + report.could_not_check + "\n";
  } else if (problems == 0) {
    out += notes == 0 ? "Nothing wrong found.\n"
                      : "Nothing wrong found (" + Plural(notes, "note") + ").\n";
  } else {
    out += Plural(problems, "problem") + " found";
    if (notes > 0) out += ", and " + Plural(notes, "note");
    out += ".\n";
  }
  return out;
}

std::string RenderJson(const Report& report) {
  JsonWriter json;
  json.BeginObject();
  json.Key("directory");
  json.String(report.directory);
  json.Key("server");
  json.String(report.server);
  json.Key("user");
  json.String(report.user);
  json.Key("status");
  json.Number(ExitStatus(report));
  json.Key("problems");
  json.Number(CountFindings(report, Severity::kProblem));
  json.Key("notes");
  json.Number(CountFindings(report, Severity::kNote));
  json.Key("could_not_check");
  // A script can tell a completed check by null, without comparing strings.
  if (report.could_not_check.empty()) {
    json.Null();
  } else {
    json.String(report.could_not_check);
  }
  json.Key("sections");
  json.BeginArray();
  for (const Section& section : report.sections) {
    json.BeginObject();
    json.Key("key");
    json.String(section.key);
    json.Key("title");
    json.String(section.title);
    json.Key("rows");
    json.BeginArray();
    for (const Row& row : section.rows) {
      json.BeginObject();
      json.Key("text");
      json.String(row.text);
      for (const Field& field : row.fields) {
        // The fields share one object with "text", so a field with that key would give the object
        // the same name twice.
        json.Key(field.key);
        if (field.number) {
          // The value is text already, so whoever fills the field must give something that is
          // valid JSON without quotes.
          json.Number(field.value);
        } else {
          json.String(field.value);
        }
      }
      json.EndObject();
    }
    json.EndArray();
    json.Key("findings");
    json.BeginArray();
    for (const Finding& finding : section.findings) {
      json.BeginObject();
      json.Key("severity");
      json.String(finding.severity == Severity::kProblem ? "problem" : "note");
      json.Key("id");
      json.String(finding.id);
      json.Key("where");
      json.String(finding.where);
      json.Key("text");
      json.String(finding.text);
      json.Key("fix");
      json.String(finding.fix);
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.text() + "\n";
}

}  // namespace talvorin
