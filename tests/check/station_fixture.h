// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A checker test in a server directory of its own on the real disk: a temporary directory that
// is the current one while the test runs, a station on a fake console read through the Linux
// file system and looked at as the machine tells what this user may do, and the problems and
// notes a section finds, by id. FakeStationTest puts the station in memory instead, with the
// user's rights as the fake file access models them, for any user on any machine.

#ifndef TALVORIN_TESTS_CHECK_STATION_FIXTURE_H_
#define TALVORIN_TESTS_CHECK_STATION_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "check/report_writer.h"
#include "check/station.h"
#include "platform/linux_file_access.h"
#include "platform/linux_file_system.h"
#include "support/fake_file_access.h"
#include "support/fake_platform.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace talvorin {

class StationTest : public ::testing::Test {
 protected:
  StationTest() { Reset(); }

  // A fresh station, as the checker starts one.
  void Reset() {
    station = Station{};
    station.run.platform = &fake;
    station.run.files = &files;
    station.access = &access;
    command_line_facts = {};
    setup_facts = {};
    split_table_facts = {};
    problems_before.clear();
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Lines joined by CR LF, each followed by one.
  static std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }
  // The small station of most tests: setup, database, trailers.
  static std::vector<std::pair<std::string, std::string>> StationFiles() {
    return {{"TALVORIN.CFG", Lines({"N0BBS", "ZORDAX", " ", "1500", "1200"})},
            {"ZORDAX.DAT", Lines({"Subject: 12 Packet radio primer", "text"})},
            {"REQWHAT.TRL", Lines({"Send a number."})},
            {"ZORDAX.TRL", Lines({"Questions?"})}};
  }
  void WriteStation() {
    for (const auto& [name, bytes] : StationFiles()) WriteFile(name, bytes);
  }
  // Runs the sections up to and including the one asked for, as the checker does: each gets
  // what the sections before it found.
  Section CheckCommand() {
    NameStation(station);
    return BuildCommandLineSection(station, &command_line_facts);
  }
  Section CheckSetup() {
    CheckCommand();
    Section section = BuildSetupSection(station, command_line_facts, &setup_facts);
    if (setup_facts.read) station.run.setup = setup_facts.values;
    return section;
  }
  Section CheckSplitTable() {
    CheckSetup();
    return BuildSplitTableSection(station, setup_facts, &split_table_facts);
  }
  Section CheckFiles() {
    CheckSplitTable();
    return BuildFilesSection(station, setup_facts, split_table_facts);
  }
  Section CheckDatabase() {
    CheckSetup();
    return BuildDatabaseSection(station, setup_facts);
  }
  Section CheckRequests() {
    CheckSplitTable();
    return BuildRequestsSection(station, setup_facts, problems_before);
  }

  // The ids of a section's findings of one severity, in order.
  static std::vector<std::string> Ids(const Section& section,
                                      Severity severity = Severity::kProblem) {
    std::vector<std::string> ids;
    for (const Finding& finding : section.findings) {
      if (finding.severity == severity) ids.push_back(finding.id);
    }
    return ids;
  }
  // The first finding with that id; fails the test when there is none.
  static Finding Find(const Section& section, const std::string& id) {
    for (const Finding& finding : section.findings) {
      if (finding.id == id) return finding;
    }
    ADD_FAILURE() << "no finding " << id;
    return Finding{};
  }
  // All of a section's rows, one a line.
  static std::string RowText(const Section& section) {
    std::string text;
    for (const Row& row : section.rows) text += row.text + "\n";
    return text;
  }

  ScopedTempDir dir;
  FakePlatform fake;
  LinuxFileSystem files;
  LinuxFileAccess access;
  Station station;
  // What the sections found for the sections after them.
  CommandLineFacts command_line_facts;
  SetupFacts setup_facts;
  SplitTableFacts split_table_facts;
  std::vector<std::string> problems_before;  // given to the request file section
};

// The station in memory: its files in `memory`, what the user may do with them in `rights`.
class FakeStationTest : public StationTest {
 protected:
  FakeStationTest() {
    station.run.files = &memory;
    station.access = &rights;
    for (const auto& [name, bytes] : StationFiles()) memory.Put(name, bytes);
  }

  MemoryFileSystem memory;
  FakeFileAccess rights{memory};
};

}  // namespace talvorin

#endif  // TALVORIN_TESTS_CHECK_STATION_FIXTURE_H_
