// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/report_writer.h"

#include <gtest/gtest.h>

#include "text/json_writer.h"

namespace talvorin {
namespace {

TEST(JsonString, EscapesWhatJsonNeedsAndKeepsEveryByte) {
  struct Case {
    std::string text;
    const char* json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\r\n\t", "\"\\r\\n\\t\""},
      {std::string("\x00\x1a\x7f", 3), "\"\\u0000\\u001a\\u007f\""},
      // Bytes of any character set go out as the code points of their Latin-1 reading.
      {"\xe9\x80\xff", "\"\\u00e9\\u0080\\u00ff\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

TEST(JsonWriter, NestsObjectsAndArraysWithCommas) {
  JsonWriter json;
  json.BeginObject();
  json.Key("a");
  json.BeginArray();
  json.Number(1);
  json.String("x");
  json.BeginObject();
  json.EndObject();
  json.EndArray();
  json.Key("b");
  json.Null();
  json.Key("c");
  json.Bool(false);
  json.EndObject();
  EXPECT_EQ(json.text(), "{\"a\":[1,\"x\",{}],\"b\":null,\"c\":false}");
}

TEST(ExitStatus, NotesLeaveItAtZeroProblemsMakeItOneAFailedCheckTwo) {
  Report report;
  Section section{"setup", "Setup file", {}, {}};
  report.sections.push_back(section);
  EXPECT_EQ(ExitStatus(report), 0);
  report.sections[0].AddNote("n", "", "worth knowing");
  EXPECT_EQ(ExitStatus(report), 0);
  report.sections[0].AddProblem("p", "", "wrong", "mend it");
  EXPECT_EQ(ExitStatus(report), 1);
  report.could_not_check = "the current directory cannot be read";
  EXPECT_EQ(ExitStatus(report), 2);
}

TEST(RenderText, ASectionWithItsRowsThenOneLinePerFindingThenTheSum) {
  Report report;
  report.directory = "/srv/bbs";
  report.server = "ZORDAX";
  report.user = "bbs";
  Section section{"setup", "Setup file TALVORIN.CFG", {}, {}};
  section.AddRow("line 1    BBS call sign       N0BBS");
  section.AddProblem("setup.x", "TALVORIN.CFG line 3", "empty", "write a single blank");
  section.AddNote("setup.y", "", "worth knowing");
  report.sections.push_back(section);
  EXPECT_EQ(RenderText(report),
            "talvorin-check: server ZORDAX in /srv/bbs, as user bbs\n"
            "\n"
            "Setup file TALVORIN.CFG\n"
            "  line 1    BBS call sign       N0BBS\n"
            "  problem: TALVORIN.CFG line 3: empty; write a single blank\n"
            "  note: worth knowing\n"
            "\n"
            "1 problem found, and 1 note.\n");
}

// Bytes a terminal would hide or act on are shown by name for people; JSON keeps them as they are.
TEST(RenderText, TabsControlBytesAndAByteOrderMarkShowVisibly) {
  Report report;
  Section section{"split_table", "Split table", {}, {}};
  section.AddRow("line 3    N0HLD\t800 HOLD");
  section.AddNote("files.byte-order-mark", "A.TXT", "begins '\xEF\xBB\xBFSig\x1b[2J\x7f'");
  report.sections.push_back(section);
  const std::string text = RenderText(report);
  EXPECT_NE(text.find("  line 3    N0HLD<TAB>800 HOLD\n"), std::string::npos);
  EXPECT_NE(text.find("  note: A.TXT: begins '<EF BB BF>Sig<1B>[2J<7F>'\n"), std::string::npos);
  EXPECT_NE(RenderJson(report).find("N0HLD\\t800"), std::string::npos);
}

// The counts come last: the report is written out as it is made, and only its end knows them.
TEST(RenderJson, FieldsOfRowsAndFindingsForScripts) {
  Report report;
  report.directory = "/srv/bbs";
  report.server = "ZORDAX";
  report.user = "bbs";
  Section section{"split_table", "Split table", {}, {}};
  section.AddRow("line 3", {{"line", "3", true}, {"pattern", "N0HLD"}});
  section.AddProblem("split.shadowed", "TALSPLIT.CFG line 4", "never matches", "move it");
  report.sections.push_back(section);
  EXPECT_EQ(RenderJson(report),
            "{\"directory\":\"/srv/bbs\",\"server\":\"ZORDAX\",\"user\":\"bbs\",\"sections\":[{"
            "\"key\":\"split_table\",\"title\":\"Split table\",\"rows\":[{\"text\":\"line 3\","
            "\"line\":3,\"pattern\":\"N0HLD\"}],\"findings\":[{\"severity\":\"problem\",\"id\":"
            "\"split.shadowed\",\"where\":\"TALSPLIT.CFG line 4\",\"text\":\"never matches\","
            "\"fix\":\"move it\"}]}],\"status\":1,\"problems\":1,\"notes\":0,"
            "\"could_not_check\":null}\n");
}

// A section streamed row by row and finding by finding comes out as the same section gathered
// whole, also when its findings pass through the temporary file (more than a mebibyte of them),
// in both forms; the exit status counts what was streamed.
TEST(ReportWriter, AStreamedSectionIsWrittenAsTheGatheredOne) {
  const Section gathered{"requests", "Request file ZORDAX.IN", {}, {}};
  for (const ReportWriter::Form form : {ReportWriter::Form::kText, ReportWriter::Form::kJson}) {
    Section streamed = gathered;
    std::string streamed_out;
    ReportWriter writer(form, [&](std::string_view text) { streamed_out += text; });
    writer.Heading("/srv/bbs", "ZORDAX", "bbs");
    writer.BeginSection(streamed.key, streamed.title);
    streamed.sink = &writer;
    Report report{"/srv/bbs", "ZORDAX", "bbs", {}, ""};
    report.sections.push_back(gathered);
    Section& whole = report.sections.back();
    for (int n = 1; n <= 20000; ++n) {
      const std::string line = "ZORDAX.IN line " + std::to_string(n);
      for (Section* section : {&streamed, &whole}) {
        section->AddRow("line " + std::to_string(n), {{"line", std::to_string(n), true}});
        section->AddProblem("requests.swallowed", line, std::string(40, 'x') + " error 62", "mend");
        if (n % 2 == 0) section->AddNote("requests.no-end-line", line, "no /EX");
      }
    }
    writer.EndSection();
    EXPECT_EQ(writer.End(""), 1);
    EXPECT_TRUE(streamed.rows.empty());
    EXPECT_TRUE(streamed.findings.empty());
    EXPECT_EQ(streamed.errors_named, std::set<int>{62});
    EXPECT_EQ(streamed_out,
              form == ReportWriter::Form::kText ? RenderText(report) : RenderJson(report));
  }
}

}  // namespace
}  // namespace talvorin
