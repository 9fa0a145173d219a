// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/report_writer.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "text/json_writer.h"

namespace talvorin {

namespace {

// Writes the checker's report, either piece by piece as it is made or in one go from a gathered
// report; both take the same path through the writer. The calls must come in order: the heading,
// then each section's begin, rows and findings, and end, and last the closing call, which sends
// out what is still buffered. Rows go to the output buffer at once, while findings wait in memory
// or in a temporary file, since they may arrive between rows but must follow them. The counts of
// problems and notes grow as findings arrive and decide the summary and the exit status.
int CountFindings(const Report& report, Severity severity) {
  int count = 0;
  for (const Section& section : report.sections) {
    for (const Finding& finding : section.findings) count += finding.severity == severity;
  }
  return count;
}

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
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    // Tested first, since the mark's bytes are all above 7Fh and would otherwise go out unescaped,
    // and unseen, through the last branch.
    if (text.substr(at).starts_with(kByteOrderMark)) {
      shown += "<EF BB BF>";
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

// A row as a JSON object: its text, then its fields.
std::string RowJson(const Row& row) {
  // Each row gets a JSON writer of its own, so the result is a whole object with no comma around
  // it; AddRow puts the commas between rows.
  JsonWriter json;
  json.BeginObject();
  json.Key("text");
  json.String(row.text);
  for (const Field& field : row.fields) {
    json.Key(field.key);
    if (field.number) {
      json.Number(field.value);
    } else {
      json.String(field.value);
    }
  }
  json.EndObject();
  return json.text();
}

std::string FindingJson(const Finding& finding) {
  JsonWriter json;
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
  return json.text();
}

// The findings that wait in memory for their section's end; beyond this they wait in a file.
constexpr size_t kHeldInMemory = 1 << 20;
// The output is handed on in pieces of about this size.
constexpr size_t kWrittenAtOnce = 64 * 1024;

}  // namespace

// The error numbers are taken before the finding is passed on, because a section with a sink keeps
// no findings to look through later. Notes are left out: only a problem can explain the error that
// a dry run ends with.
void Section::Add(Finding finding) {
  if (finding.severity == Severity::kProblem) {
    for (const int number : ErrorsNamed(finding.text)) errors_named.insert(number);
  }
  if (sink != nullptr) return sink->AddFinding(finding);
  findings.push_back(std::move(finding));
}

// Numbers come back in the order of the text, repeats included: "error 70, then error 75" gives 70
// and 75. A match with no digit after the blank, as in "error in", gives none.
std::vector<int> ErrorsNamed(std::string_view text) {
  static constexpr std::string_view kWord = "error ";
  std::vector<int> numbers;
  for (size_t at = text.find(kWord); at != std::string_view::npos; at = text.find(kWord, at + 1)) {
    size_t end = at + kWord.size();
    int number = 0;
    // The bound keeps the number within an int: a digit is added only while the value is below
    // 100000, so it never passes 999999, and "error 1234567" is read as 123456.
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) &&
           number < 100000) {
      number = number * 10 + (text[end++] - '0');
    }
    if (end > at + kWord.size()) numbers.push_back(number);
  }
  return numbers;
}

ReportWriter::ReportWriter(Form form, Output out) : form_(form), out_(std::move(out)) {}

// EndSection closes the file in the ordinary course; this covers a writer destroyed with a section
// still open, as after an exception.
ReportWriter::~ReportWriter() {
  if (held_file_ != nullptr) std::fclose(held_file_);
}

void ReportWriter::Write(std::string_view text) {
  // A large piece (a reply's text) goes out as it stands, not copied into the buffer first.
  if (text.size() >= kWrittenAtOnce) {
    // What is buffered came earlier, so it must go out before the large piece to keep the order.
    if (!buffer_.empty()) out_(buffer_);
    buffer_.clear();
    out_(text);
    return;
  }
  buffer_ += text;
  if (buffer_.size() >= kWrittenAtOnce) {
    out_(buffer_);
    buffer_.clear();
  }
}

void ReportWriter::Hold(std::string_view text) {
  held_ += text;
  // Once 1 MiB has gathered, all of it moves to the file, so what is in memory is newer than what
  // the file holds; EndSection relies on that order.
  if (held_.size() < kHeldInMemory) return;
  // After one failed attempt the flag stops further ones, which would otherwise come with each
  // later finding, in later sections too.
  if (held_file_ == nullptr && !no_held_file_) held_file_ = std::tmpfile();
  // Without a temporary file, the findings wait in memory.
  if (held_file_ == nullptr) {
    no_held_file_ = true;
    return;
  }
  if (std::fwrite(held_.data(), 1, held_.size(), held_file_) != held_.size()) {
    throw std::runtime_error("the temporary directory has no room for the findings");
  }
  held_.clear();
}

void ReportWriter::Heading(const std::string& directory, const std::string& server,
                           const std::string& user) {
  if (form_ == Form::kText) {
    Write("talvorin-check: server " + server + " in " + directory + ", as user " + user + "\n");
    return;
  }
  Write("{\"directory\":" + JsonString(directory) + ",\"server\":" + JsonString(server) +
        ",\"user\":" + JsonString(user) + ",\"sections\":[");
}

void ReportWriter::AddSection(const Section& section) {
  BeginSection(section.key, section.title);
  for (const Row& row : section.rows) AddRow(row);
  for (const Finding& finding : section.findings) AddFinding(finding);
  EndSection();
}

void ReportWriter::BeginSection(const std::string& key, const std::string& title) {
  // Commas between rows and between findings start afresh in each section, while the flag for
  // sections lasts for the whole report.
  first_row_ = first_finding_ = true;
  if (form_ == Form::kText) return Write("\n" + title + "\n");
  Write(std::string(first_section_ ? "" : ",") + "{\"key\":" + JsonString(key) +
        ",\"title\":" + JsonString(title) + ",\"rows\":[");
  first_section_ = false;
}

void ReportWriter::AddRow(const Row& row) {
  if (form_ == Form::kText) return Write("  " + Visible(row.text) + "\n");
  if (!first_row_) Write(",");
  Write(RowJson(row));
  first_row_ = false;
}

void ReportWriter::AddFinding(const Finding& finding) {
  // Counted on arrival and in both forms, since the finding's text is not looked at again when the
  // totals are wanted.
  ++(finding.severity == Severity::kProblem ? problems_ : notes_);
  if (form_ == Form::kText) return Hold(FindingLine(finding));
  Hold(std::string(first_finding_ ? "" : ",") + FindingJson(finding));
  first_finding_ = false;
}

void ReportWriter::EndSection() {
  // The array of rows can be closed only now, because a row may still arrive after a finding.
  if (form_ == Form::kJson) Write("],\"findings\":[");
  if (held_file_ != nullptr) {
    // Written bytes may still sit in the stream's buffer, so a full disk may show only at this
    // flush.
    if (std::fflush(held_file_) != 0) {
      throw std::runtime_error("the temporary directory has no room for the findings");
    }
    std::rewind(held_file_);
    char piece[kWrittenAtOnce];
    while (const size_t n = std::fread(piece, 1, sizeof piece, held_file_)) {
      Write(std::string_view(piece, n));
    }
    std::fclose(held_file_);
    // Cleared so that the next section opens a file of its own and the destructor does not close
    // this one again.
    held_file_ = nullptr;
  }
  // The findings in memory follow those from the file, being the newer ones.
  Write(held_);
  held_.clear();
  if (form_ == Form::kJson) Write("]}");
}

std::string ReportWriter::Summary(const std::string& could_not_check) const {
  if (!could_not_check.empty()) return "Could not check: " + could_not_check + "\n";
  if (problems_ == 0) {
    return notes_ == 0 ? "Nothing wrong found.\n"
                       : "Nothing wrong found (" + Plural(notes_, "note") + ").\n";
  }
  return Plural(problems_, "problem") + " found" +
         (notes_ > 0 ? ", and " + Plural(notes_, "note") : "") + ".\n";
}

// In JSON the status and counts stand after the sections, as they are not known until the last
// finding has come.
int ReportWriter::End(const std::string& could_not_check) {
  const int status = !could_not_check.empty() ? kExitCouldNotCheck
                     : problems_ > 0          ? kExitSomethingWrong
                                              : kExitNothingWrong;
  if (form_ == Form::kText) {
    Write(std::string("\n") + Summary(could_not_check));
  } else {
    Write("],\"status\":" + std::to_string(status) + ",\"problems\":" + std::to_string(problems_) +
          ",\"notes\":" + std::to_string(notes_) + ",\"could_not_check\":" +
          (could_not_check.empty() ? std::string("null") : JsonString(could_not_check)) + "}\n");
  }
  // Write keeps back less than 64 KiB at a time, so without this last call the end of the report
  // would be lost.
  out_(buffer_);
  buffer_.clear();
  return status;
}

int ExitStatus(const Report& report) {
  if (!report.could_not_check.empty()) return kExitCouldNotCheck;
  return CountFindings(report, Severity::kProblem) > 0 ? kExitSomethingWrong : kExitNothingWrong;
}

namespace {

// The text is whole only after End has run, since until then its tail may still be in the writer's
// buffer.
std::string Render(const Report& report, ReportWriter::Form form) {
  std::string out;
  ReportWriter writer(form, [&](std::string_view text) { out += text; });
  writer.Heading(report.directory, report.server, report.user);
  for (const Section& section : report.sections) writer.AddSection(section);
  writer.End(report.could_not_check);
  return out;
}

}  // namespace

std::string RenderText(const Report& report) { return Render(report, ReportWriter::Form::kText); }

std::string RenderJson(const Report& report) { return Render(report, ReportWriter::Form::kJson); }

}  // namespace talvorin
