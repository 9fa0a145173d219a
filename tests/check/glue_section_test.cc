// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "callbook/resident_callbook.h"
#include "check/check_platform.h"
#include "check/station_fixture.h"

namespace talvorin {
namespace {

class GlueSectionTest : public StationTest {
 protected:
  GlueSectionTest() {
    WriteStation();
    fake.environment["TALVORIN_GLUE_CONF"] = "glue.conf";
    fake.environment["FBBCONF"] = "fbb.conf";
    station.options.command_tail = station.run.command_tail = "/:ZORDAX";
    CheckCommand();
  }
};

// A callbook named in the glue's settings file is the one a glue-started run gets (when the
// glue runs this server here, the driver passes the file's settings on), told with where it
// came from; the environment wins over the file.
TEST_F(GlueSectionTest, TheCallbookOfTheSettingsFileAndWhereEachValueCameFrom) {
  EXPECT_EQ(RowText(BuildCallbookSection(station)),
            "TALVORIN_CALLBOOK is not set: replies greet nobody by name\n");
  fake.environment["TALVORIN_CALLBOOK"] = "/no/such/callbook.txt";
  station.glue_file = "glue.conf";
  station.glue_keys = {"TALVORIN_CALLBOOK"};
  const Section missing = BuildCallbookSection(station);
  EXPECT_EQ(Find(missing, "callbook.missing").where, "/no/such/callbook.txt");
  EXPECT_EQ(missing.rows.front().text, "TALVORIN_CALLBOOK=/no/such/callbook.txt (from glue.conf)");
  WriteFile("calls.txt", "N0CALL MARY\r\n");
  fake.environment["TALVORIN_CALLBOOK"] = "calls.txt";
  station.glue_keys.clear();
  const Section section = BuildCallbookSection(station);
  EXPECT_EQ(Ids(section, Severity::kNote), std::vector<std::string>{});
  EXPECT_EQ(section.rows.front().text, "TALVORIN_CALLBOOK=calls.txt (from the environment)");
}

// The whole check of a directory that the glue serves, as the integration guide sets it up:
// the run predicted is the glue's, with the callbook of its settings file, and a relative
// callbook path there is taken from the server directory, as the glue's run takes it.
TEST_F(GlueSectionTest, TheCheckPredictsTheRunTheGlueMakesInItsServerDirectory) {
  namespace fs = std::filesystem;
  const std::string top = fs::current_path().string();
  fs::create_directories("base/zordax");
  WriteFile("calls.txt", "N0CALL MARY ANN\r\n");
  for (const auto& [name, bytes] : StationFiles()) WriteFile("base/zordax/" + name, bytes);
  WriteFile("base/zordax/ZORDAX.IN", Lines({"SP ZORDAX < N0CALL $1", "W", "hi", "/EX"}));
  auto check = [&](const std::string& callbook) {
    WriteFile("glue.conf", "TALVORIN_DIR=" + top + "/base\nTALVORIN_CALLBOOK=" + callbook + "\n");
    fake.environment = {{"TALVORIN_GLUE_CONF", top + "/glue.conf"}};
    fs::current_path("base/zordax");
    CheckPlatform platform(fake);
    // As the checker installs it: the file of the environment the run gets.
    InstalledCallbook installed(files, platform, false);
    fake.port = [&](int number, const Registers& in, const std::string& request,
                    std::string& area) { return installed.Interrupt(number, in, request, area); };
    std::string report;
    ReportWriter writer(ReportWriter::Form::kText, [&](std::string_view text) { report += text; });
    CheckOptions options;
    options.sender = "N0CALL";
    CheckStation(options, platform, files, access, writer);
    fs::current_path(top);
    return report;
  };
  std::string report = check(top + "/calls.txt");
  EXPECT_NE(report.find("TALVORIN_CALLBOOK=" + top + "/calls.txt (from " + top + "/glue.conf)"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("sender N0CALL: greeted as Mary Ann"), std::string::npos) << report;
  report = check("calls.txt");
  EXPECT_NE(report.find("note: calls.txt: there is no such file in this directory, where a run "
                        "started by the glue takes a relative path from: a run greets nobody by "
                        "name; write TALVORIN_CALLBOOK=" +
                        top + "/calls.txt in " + top + "/glue.conf"),
            std::string::npos)
      << report;
}

TEST_F(GlueSectionTest, WhetherTheGlueRunsThisServerHere) {
  std::filesystem::create_directories("base/zordax");
  WriteFile("base/zordax/TALVORIN.CFG", Lines({"N0BBS", "ZORDAX", " ", "1500", "1200"}));
  WriteFile("glue.conf", "TALVORIN_DIR=base\n");
  EXPECT_EQ(Find(BuildGlueSection(station), "glue.other-directory").text.substr(0, 20),
            "the glue runs ZORDAX");
  WriteFile("glue.conf", "TALVORIN_DIR=elsewhere\n");
  EXPECT_EQ(Find(BuildGlueSection(station), "glue.not-served").fix,
            "make the server directory there, or correct TALVORIN_DIR (from glue.conf)");
  // This directory, as the glue's own server's: nothing to tell.
  WriteFile("glue.conf", "TALVORIN_DIR=" + std::filesystem::current_path().string() + "\n");
  const Section here = BuildGlueSection(station);
  EXPECT_EQ(here.findings.size(), 0u);
  EXPECT_EQ(here.rows.back().text, "the glue runs ZORDAX in this directory");
}

// fbb's server line for this server, in the configuration that FBBCONF of the glue's settings
// names, and the program it runs in fbb's server directory, which must be the glue.
class FbbServerTest : public GlueSectionTest {
 protected:
  FbbServerTest() {
    std::filesystem::create_directories("sdir");
    std::filesystem::create_directories("bin");
    sdir = std::filesystem::current_path().string() + "/sdir";
    WriteFile("glue.conf",
              "FBBCONF=fbb.conf\nTALVORIN_DIR=" + std::filesystem::current_path().string() + "\n");
    fake.environment.erase("FBBCONF");
    WriteFile("fbb.conf", "# server = ZORDAX other\nSDIR = " + sdir +
                              "\nserver = QTH qth Other server\n"
                              "  server\t=\tZORDAX   zordax  Talvorin request server\n");
    WriteFile("bin/talvorin-serve", "#!/bin/sh\n");
    std::filesystem::permissions("bin/talvorin-serve", std::filesystem::perms::owner_all);
  }
  std::string sdir;
};

TEST_F(FbbServerTest, TheProgramThatTheServerLineRuns) {
  namespace fs = std::filesystem;
  // A link to talvorin-serve: the row names the line and the program, and nothing is wrong.
  fs::create_symlink(fs::absolute("bin/talvorin-serve"), "sdir/zordax");
  Section section = BuildGlueSection(station);
  EXPECT_EQ(section.findings.size(), 0u);
  EXPECT_EQ(section.rows.at(1).text, "fbb.conf line 4: fbb runs " + sdir + "/zordax for ZORDAX");
  const std::string fix = "ln -sf /usr/bin/talvorin-serve " + sdir + "/zordax";
  struct Case {
    const char* program;  // written to sdir/zordax; empty: none there
    fs::perms perms;
    const char* id;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", fs::perms::owner_all, "glue.fbb-program-missing"},
           {"#!/bin/sh\n", fs::perms::owner_read, "glue.fbb-program-not-executable"},
           {"#!/bin/sh\necho other\n", fs::perms::owner_all, "glue.fbb-program-other"}}) {
    SCOPED_TRACE(c.id);
    fs::remove("sdir/zordax");
    if (*c.program != '\0') {
      WriteFile("sdir/zordax", c.program);
      fs::permissions("sdir/zordax", c.perms);
    }
    const Finding finding = Find(BuildGlueSection(station), c.id);
    EXPECT_EQ(finding.where, sdir + "/zordax");
    EXPECT_EQ(finding.fix, fix);
  }
  // A link to a link of another name is another program.
  fs::remove("sdir/zordax");
  fs::create_symlink(fs::absolute("bin/other"), "sdir/zordax");
  WriteFile("bin/other", "#!/bin/sh\n");
  fs::permissions("bin/other", fs::perms::owner_all);
  EXPECT_EQ(Find(BuildGlueSection(station), "glue.fbb-program-other").text,
            sdir +
                "/zordax is neither a link to talvorin-serve nor a copy of it: fbb hands the "
                "requests to ZORDAX to another program");
}

// A copy of talvorin-serve, as an install that copies the program leaves it, is the glue under
// any name; a program of the same size with other bytes is not.
TEST_F(FbbServerTest, ACopyOfTalvorinServeIsTheGlue) {
  namespace fs = std::filesystem;
  const fs::path installed = fs::read_symlink("/proc/self/exe").parent_path() / "talvorin-serve";
  ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
  fs::copy_file(installed, "sdir/zordax");
  fs::permissions("sdir/zordax", fs::perms::owner_all);
  Section section = BuildGlueSection(station);
  EXPECT_EQ(Ids(section), std::vector<std::string>{});
  EXPECT_EQ(section.rows.at(1).text, "fbb.conf line 4: fbb runs " + sdir + "/zordax for ZORDAX");

  std::string bytes;
  {
    std::ifstream in(installed, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(bytes.empty());
  bytes[bytes.size() / 2] ^= 1;
  WriteFile("sdir/zordax", bytes);
  ASSERT_EQ(fs::file_size("sdir/zordax"), fs::file_size(installed));
  section = BuildGlueSection(station);
  EXPECT_EQ(Ids(section), std::vector<std::string>{"glue.fbb-program-other"});
  EXPECT_EQ(Find(section, "glue.fbb-program-other").where, sdir + "/zordax");
}

TEST_F(FbbServerTest, NoServerLineForThisServer) {
  WriteFile("fbb.conf", "server = QTH qth Other server\n#server = ZORDAX zordax\n");
  const Finding finding = Find(BuildGlueSection(station), "glue.fbb-no-server");
  EXPECT_EQ(finding.text,
            "fbb.conf holds no server line for ZORDAX: fbb hands no message to "
            "ZORDAX to the glue");
  EXPECT_EQ(finding.fix,
            "add the line \"server = ZORDAX zordax Talvorin request server\" to fbb.conf and "
            "restart the BBS");
  EXPECT_EQ(finding.severity, Severity::kNote);
}

// Without TALVORIN_DIR the glue that fbb starts serves fbb's server directory, where this
// server has no directory: told, with the setting that makes the glue serve this one.
TEST_F(FbbServerTest, TalvorinDirUnsetServesFbbsServerDirectory) {
  std::filesystem::create_symlink(std::filesystem::absolute("bin/talvorin-serve"), "sdir/zordax");
  WriteFile("glue.conf", "FBBCONF=fbb.conf\n");
  const Section section = BuildGlueSection(station);
  EXPECT_EQ(section.rows.at(2).text,
            "TALVORIN_DIR is not set: the glue fbb starts serves fbb's server directory " + sdir);
  const Finding finding = Find(section, "glue.not-served");
  EXPECT_EQ(finding.text.substr(0, finding.text.find(':')),
            "no directory " + sdir + "/zordax with a setup file");
  EXPECT_EQ(finding.fix,
            "make the server directory there, or set TALVORIN_DIR=the directory "
            "that holds the server directories in glue.conf");
}

// Lines of the settings file that the glue passes over though they seem meant as settings: a
// problem where requests or replies need the setting, a note where only a greeting or a notice
// does.
TEST_F(GlueSectionTest, SettingsLinesTheGluePassesOver) {
  const struct {
    const char* line;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
  } cases[] = {
      {"TALVORIN_DRI=/var/lib/talvorin", {"glue.setting-misspelt"}, {}},
      {"talvorin_dir=/var/lib/talvorin", {"glue.setting-misspelt"}, {}},
      {"export TALVORIN_IMPORT=/var/lib/mail.in", {"glue.setting-misspelt"}, {}},
      {"export TALVORIN_CALLBOOK=/var/lib/talvorin/callbook.txt", {}, {"glue.setting-misspelt"}},
      {"TALVORIN_CALBOOK=/var/lib/talvorin/callbook.txt", {}, {"glue.setting-misspelt"}},
      {"TALVORIN_DIR=/var/lib/talvorin", {}, {}},
      {"PATH=/usr/bin", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile("glue.conf", std::string(c.line) + "\n");
    const Section section = BuildGlueSection(station);
    EXPECT_EQ(Ids(section), c.problems);
    std::vector<std::string> notes = Ids(section, Severity::kNote);
    std::erase(notes, "glue.not-served");
    EXPECT_EQ(notes, c.notes);
  }
  WriteFile("glue.conf", "export TALVORIN_CALLBOOK=/x/calls.txt\n");
  const Finding finding = Find(BuildGlueSection(station), "glue.setting-misspelt");
  EXPECT_EQ(finding.text,
            "'export TALVORIN_CALLBOOK=/x/calls.txt' sets nothing: the glue reads KEY=VALUE lines "
            "by their exact key, so TALVORIN_CALLBOOK stays unset");
  EXPECT_EQ(finding.fix, "write TALVORIN_CALLBOOK=/x/calls.txt in glue.conf");
}

// Server addresses that the glue's BBS cannot answer through: a route, which fbb drops from the
// replies; another server's name, or the BBS's own call, which make replies and what answers
// them another's mail. Where fbb hands the glue requests for a server it does not run, they
// are kept unanswered: a problem.
TEST_F(FbbServerTest, AddressesThatLoseRepliesOrLoop) {
  namespace fs = std::filesystem;
  fs::create_symlink(fs::absolute("bin/talvorin-serve"), "sdir/zordax");
  fs::create_directories("qth");
  WriteFile("qth/TALVORIN.CFG", Lines({"N0BBS", "QTH", " ", "1500", "1200"}));
  const struct {
    const char* address;
    std::vector<std::string> problems;
  } cases[] = {
      {"ZORDAX", {}},
      {"ZORDAX@N0BBS", {"glue.address-route"}},
      {"QTH", {"glue.address-other-server"}},
      {"QTH@N0BBS", {"glue.address-route", "glue.address-other-server"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    station.run.setup.server_address = c.address;
    EXPECT_EQ(Ids(BuildGlueSection(station)), c.problems);
  }
  EXPECT_EQ(Find(BuildGlueSection(station), "glue.address-route").fix,
            "write the bare server name QTH as line 2");
  station.run.setup.server_address = "ZORDAX";
  WriteFile("glue.conf", "FBBCONF=fbb.conf\nTALVORIN_DIR=/nowhere\n");
  const Finding kept = Find(BuildGlueSection(station), "glue.not-served");
  EXPECT_EQ(kept.severity, Severity::kProblem);
  EXPECT_NE(kept.text.find("keeps every request fbb hands it unanswered"), std::string::npos);
}

}  // namespace
}  // namespace talvorin
