// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/linux_file_system.h"
#include "report/figures.h"
#include "report/server_directory.h"
#include "support/temp_dir.h"

namespace talvorin {
namespace {

// A reply of another server that came back (server mail) is its own outcome and kind, not a
// record asked for and missing from the database.
TEST(RenderText, ServerMailIsAnOutcomeOfItsOwn) {
  ScopedTempDir dir;
  const std::string separator(66, '-');
  std::ofstream("TALVORIN.CFG", std::ios::binary) << "N0BBS\r\nZORDAX\r\n \r\n1500\r\n0\r\n";
  std::ofstream("TALVO.LOG", std::ios::binary)
      << "SP N0BBS < ZORDAX\r\nTALVO log >12-01-2026 08:00:00\r\n\r\n"
      << "12-01-2026 09:30:00  QTH Accepted > W ** Not answered: server mail **\r\n"
      << separator << "\r\n12-01-2026 09:31:00  N0CALL W ** OK **\r\n"
      << separator << "\r\n";
  LinuxFileSystem files;
  Tallies tallies;
  CountServerDirectory(files, "ZORDAX", {}, "", tallies);
  const Figures figures = ComputeFigures(tallies);
  EXPECT_TRUE(figures.records.empty());
  const std::string text = RenderText(tallies, figures, true);
  const std::string lines[] = {
      "\n  Not answered: server mail         1  50.0%\n",
      "\n  server mail              1  50.0%\n",
      "\n2026-12-01 Tue       2 " + std::string(27, 'C') + std::string(27, 'S') + "\n",
  };
  for (const std::string& line : lines) EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace talvorin
