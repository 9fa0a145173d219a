// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The checker's report: sections in the order a run meets them, each with the facts it found
// (one row each) and what is wrong, and the exit status that sums it up.

#ifndef TALVORIN_CHECK_REPORT_WRITER_H_
#define TALVORIN_CHECK_REPORT_WRITER_H_

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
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

// Where the rows and findings of a section go as they are found, when they are not gathered:
// the report written out as it is made.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void BeginSection(const std::string& key, const std::string& title) = 0;
  virtual void AddRow(const Row& row) = 0;
  virtual void AddFinding(const Finding& finding) = 0;
  virtual void EndSection() = 0;
};

struct Section {
  std::string key;    // "setup"
  std::string title;  // "Setup file TALVORIN.CFG"
  std::vector<Row> rows;
  std::vector<Finding> findings;
  // When set, rows and findings go there as they are added, and none is kept here.
  ReportSink* sink = nullptr;
  // The execution errors that the problems of the section name ("error 70": 70), each once.
  std::set<int> errors_named{};

  void AddRow(std::string text, std::vector<Field> fields = {}) {
    Row row{std::move(text), std::move(fields)};
    if (sink != nullptr) return sink->AddRow(row);
    rows.push_back(std::move(row));
  }
  void AddProblem(std::string id, std::string where, std::string text, std::string fix) {
    Add({Severity::kProblem, std::move(id), std::move(where), std::move(text), std::move(fix)});
  }
  void AddNote(std::string id, std::string where, std::string text, std::string fix = "") {
    Add({Severity::kNote, std::move(id), std::move(where), std::move(text), std::move(fix)});
  }
  void Add(Finding finding);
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

// The execution errors that a text names: each "error N".
std::vector<int> ErrorsNamed(std::string_view text);

// Writes a report out as it is made, for people or for scripts, in pieces to `out`: a heading,
// then each section with its rows and one line per finding, then what sums it up. A section's
// findings follow its rows; those of a section that streams wait in a temporary file until it
// ends, so that neither is held in memory.
class ReportWriter : public ReportSink {
 public:
  enum class Form { kText, kJson };
  using Output = std::function<void(std::string_view)>;
  ReportWriter(Form form, Output out);
  ~ReportWriter() override;
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  void Heading(const std::string& directory, const std::string& server, const std::string& user);
  void AddSection(const Section& section);
  void BeginSection(const std::string& key, const std::string& title) override;
  void AddRow(const Row& row) override;
  void AddFinding(const Finding& finding) override;
  void EndSection() override;
  // Sums up, with why the check could not be made (empty when it was made), and writes out
  // all that is left; returns the exit status.
  int End(const std::string& could_not_check);

 private:
  void Write(std::string_view text);
  void Hold(std::string_view text);  // a finding's text, until its section ends
  std::string Summary(const std::string& could_not_check) const;

  Form form_;
  Output out_;
  std::string buffer_;
  std::string held_;                // findings of the open section not yet in the file below
  std::FILE* held_file_ = nullptr;  // findings of the open section beyond what memory holds
  bool no_held_file_ = false;       // none could be made: they all wait in memory
  bool first_section_ = true;
  bool first_row_ = true;
  bool first_finding_ = true;
  int problems_ = 0;
  int notes_ = 0;
};

// The report for people: a heading, then each section with its rows and one line per finding,
// then a line that sums up.
std::string RenderText(const Report& report);

// The report for scripts, as one JSON object (see talvorin-check(1)).
std::string RenderJson(const Report& report);

}  // namespace talvorin

#endif  // TALVORIN_CHECK_REPORT_WRITER_H_
