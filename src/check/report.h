// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The checker's report: sections in the order a run meets them, each with the facts it found
// (one row each) and what is wrong, and the exit status that sums it up.

#ifndef TALVORIN_CHECK_REPORT_H_
#define TALVORIN_CHECK_REPORT_H_

#include <string>
#include <vector>

namespace talvorin {

// A problem would lose a request, answer it wrongly or not at all, send it where it should not
// go, or end a run with an execution error. A note is worth knowing and harms no request.
enum class Severity { kNote, kProblem };

struct Finding {
  Severity severity = Severity::kProblem;
  std::string id;     // stable for scripts: "setup.empty-line"
  std::string where;  // the file and line it is about: "TALVORIN.CFG line 3"; may be empty
  std::string text;   // what is wrong and what a run does with it
  std::string fix;    // what to do, in words; may be empty
};

// One value of a row, for scripts; a number goes out unquoted in JSON.
struct Field {
  std::string key;
  std::string value;
  bool number = false;
};

// One fact, as a line for people and as fields for scripts.
struct Row {
  std::string text;
  std::vector<Field> fields;
};

struct Section {
  std::string key;    // "setup"
  std::string title;  // "Setup file TALVORIN.CFG"
  std::vector<Row> rows;
  std::vector<Finding> findings;

  void AddRow(std::string text, std::vector<Field> fields = {}) {
    rows.push_back(Row{std::move(text), std::move(fields)});
  }
  void AddProblem(std::string id, std::string where, std::string text, std::string fix) {
    findings.push_back(
        {Severity::kProblem, std::move(id), std::move(where), std::move(text), std::move(fix)});
  }
  void AddNote(std::string id, std::string where, std::string text, std::string fix = "") {
    findings.push_back(
        {Severity::kNote, std::move(id), std::move(where), std::move(text), std::move(fix)});
  }
};

struct Report {
  std::string directory;  // the server directory, as the checker found it
  std::string server;     // the server name the command line gives
  std::string user;       // who the checker runs as, which is whose permissions it reports
  std::vector<Section> sections;
  std::string could_not_check;  // why the check could not be made; empty when it was made
};

inline constexpr int kExitNothingWrong = 0;
inline constexpr int kExitSomethingWrong = 1;
inline constexpr int kExitCouldNotCheck = 2;

// 2 when the check could not be made, 1 when a problem was found, else 0 (notes or not).
int ExitStatus(const Report& report);

// The report for people: a heading, then each section with its rows and one line per finding,
// then a line that sums up.
std::string RenderText(const Report& report);

// The report for scripts, as one JSON object (see talvorin-check(1)).
std::string RenderJson(const Report& report);

}  // namespace talvorin

#endif  // TALVORIN_CHECK_REPORT_H_
