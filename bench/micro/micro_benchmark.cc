// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Micro benchmarks of the pieces that every database, information and split-table read runs
// through, so that a slower line reader or match shows on its own.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "database/database_reply.h"
#include "files/text_reader.h"
#include "intake/split_policy.h"
#include "platform/linux_file_system.h"

namespace talvorin {
namespace {

LinuxFileSystem disk;

// A database file of `records` records of `body_lines` lines each, in a temporary directory
// that lives for the whole benchmark run.
std::string DatabaseFile(int records, int body_lines) {
  static std::string dir = [] {
    char name[] = "/tmp/talvorin-micro-XXXXXX";
    return std::string(mkdtemp(name));
  }();
  std::string path =
      dir + "/DB" + std::to_string(records) + "_" + std::to_string(body_lines) + ".DAT";
  if (access(path.c_str(), F_OK) == 0) return path;
  std::string text;
  for (int r = 1; r <= records; ++r) {
    text += "Subject: " + std::to_string(r) + " Packet radio notes, part " + std::to_string(r);
    text += "\r\n";
    for (int l = 0; l < body_lines; ++l) {
      text += "a line of the record body, about as long as the lines sysops write\r\n";
    }
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}

void SetBytes(benchmark::State& state, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  std::fseek(file, 0, SEEK_END);
  state.SetBytesProcessed(state.iterations() * std::ftell(file));
  std::fclose(file);
}

void BM_ReadLine(benchmark::State& state) {
  const std::string path = DatabaseFile(2000, 8);
  std::string line;
  for (auto _ : state) {
    TextReader reader(disk.OpenPath(path));
    while (!reader.AtEnd()) reader.ReadLine(&line);
    benchmark::DoNotOptimize(line);
  }
  SetBytes(state, path);
}
BENCHMARK(BM_ReadLine);

void BM_NextLine(benchmark::State& state) {
  const std::string path = DatabaseFile(2000, 8);
  std::string_view line;
  for (auto _ : state) {
    TextReader reader(disk.OpenPath(path));
    while (reader.NextLine(&line)) benchmark::DoNotOptimize(line);
  }
  SetBytes(state, path);
}
BENCHMARK(BM_NextLine);

// The catalogue scan: only the heading lines are looked at.
void BM_NextHeadingLine(benchmark::State& state) {
  const std::string path = DatabaseFile(2000, static_cast<int>(state.range(0)));
  std::string_view line;
  for (auto _ : state) {
    TextReader reader(disk.OpenPath(path));
    while (reader.NextLineBeginning("Subject:", &line)) benchmark::DoNotOptimize(line);
  }
  SetBytes(state, path);
}
BENCHMARK(BM_NextHeadingLine)->Arg(8)->Arg(60);

void BM_HeadingMatches(benchmark::State& state) {
  std::vector<std::string> headings;
  for (int r = 1; r <= 1000; ++r) {
    headings.push_back("Subject: " + std::to_string(r) + " Packet radio notes 12 and 3");
  }
  for (auto _ : state) {
    int found = 0;
    for (const std::string& heading : headings) found += HeadingMatches(heading, "999");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(headings.size()));
}
BENCHMARK(BM_HeadingMatches);

// A table of 200 lines that the address matches on none of them, as ChooseSplitPolicy goes
// through it line by line.
void BM_SplitTableMatch(benchmark::State& state) {
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    switch (i % 4) {
      case 0:
        lines.push_back("; remark " + std::to_string(i));
        break;
      case 1:
        lines.push_back("HB" + std::to_string(i) + ". 800 HOLD");
        break;
      case 2:
        lines.push_back("#X" + std::to_string(i) + ".ST.USA.NA 700");
        break;
      default:
        lines.push_back(".R" + std::to_string(i) + ".EU 600 *2");
        break;
    }
  }
  const std::string address = "N0CALL@N0BBS.#NE.MA.USA.NA";
  for (auto _ : state) {
    int matched = 0;
    for (const std::string& line : lines) {
      SplitRule rule = ParseSplitRule(line);
      if (!rule.comment && PatternMatches(rule.pattern, address)) ++matched;
    }
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_SplitTableMatch);

}  // namespace
}  // namespace talvorin
