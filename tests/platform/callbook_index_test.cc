// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The callbook's index on the real disk: built once per version of the callbook file, reused
// while the file stands as it was, replaced when it changes, and answering every call exactly as
// the callbook loaded whole answers it; the lookup without an index answers alike.

#include "platform/callbook_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "callbook/lookup_callbook.h"
#include "callbook/resident_callbook.h"
#include "platform/linux_file_system.h"
#include "platform/linux_platform.h"
#include "support/temp_dir.h"

namespace talvorin {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The name field a lookup of `call` writes, with the call written at offset 0; "-" when the
// area is left as it was.
std::string Answer(ResidentCallbook& callbook, const std::string& call) {
  Registers in;
  in.ax = 0x9900;
  std::string none;
  if (callbook.Interrupt(0x2F, in, none, none).ax != 0x9901) return "<not installed>";
  const std::string request =
      std::string("\x04\0\0\0\0?", 6) + call + std::string(1, '\0') + std::string(100, ' ');
  std::string area(200, '.');
  in.ax = 0x9901;
  callbook.Interrupt(0x2F, in, request, area);
  if (area == std::string(200, '.')) return "-";
  return area.substr(0, area.find('.')) + "|" + area.substr(70, area.find('\0', 70) - 70);
}

// Calls from a small alphabet, so that many come twice, in any case.
std::string RandomCall(std::mt19937& rng) {
  static const char kLetters[] = "ABKNWabkw0123";
  std::string call;
  const int length = 2 + static_cast<int>(rng() % 3);
  for (int i = 0; i < length; ++i) call += kLetters[rng() % (sizeof kLetters - 1)];
  return call;
}

std::string RandomName(std::mt19937& rng) {
  static const char* const kNames[] = {"Smith", "  mary ann  ", "O'Neil",     "Jean-Luc Picard Jr",
                                       "x",     "Ivan\tIvanov", "Ana, Maria", "BRUNO"};
  return kNames[rng() % (sizeof kNames / sizeof kNames[0])];
}

// A list of lines with comments, blank lines, lines without a name, separators of every kind,
// CR LF and LF ends and a byte-order mark now and then.
std::string RandomList(std::mt19937& rng, std::vector<std::string>* calls) {
  std::string text = rng() % 3 == 0 ? "\xEF\xBB\xBF" : "";
  static const char* const kSeparators[] = {" ", "\t", ",", " , ", "\t\t"};
  for (int i = 0; i < 400; ++i) {
    const std::string call = RandomCall(rng);
    calls->push_back(call);
    switch (rng() % 10) {
      case 0:
        text += "; a comment " + call;
        break;
      case 1:
        text += "# " + call + " Nobody";
        break;
      case 2:
        text += "";
        break;
      case 3:
        text += call;
        break;  // no name
      case 4:
        text += "  " + call + "   ";
        break;
      default:
        text += call + kSeparators[rng() % 5] + RandomName(rng);
    }
    text += rng() % 2 ? "\r\n" : "\n";
  }
  return text;
}

// An entity file of the licence database: records of one call over the years with identifiers
// of any length (leading zeros too), records run over two lines, and records without a call or
// a name.
std::string RandomLicence(std::mt19937& rng, std::vector<std::string>* calls) {
  std::string text = rng() % 3 == 0 ? "\xEF\xBB\xBF\r\n" : "\r\n";
  for (int i = 0; i < 400; ++i) {
    const std::string call = rng() % 20 == 0 ? "" : RandomCall(rng);
    calls->push_back(call);
    std::string id = std::to_string(rng() % 50);
    if (rng() % 10 == 0) id = "000" + id;
    if (rng() % 10 == 0) id = "18446744073709551" + id;
    const std::string first = rng() % 4 == 0 ? "" : RandomName(rng);
    const std::string entity = rng() % 8 == 0 ? "" : "ENTITY " + RandomName(rng);
    text += "EN|" + id + "|0000|B|" + call + "|L|L001|" + entity + "|" + first + "|Q|Smith|";
    if (rng() % 15 == 0) text += "\r\nINC|||";  // the rest of a record on a line of its own
    text += "\r\n";
    if (rng() % 25 == 0) text += "HD|" + id + "|0000|B|" + call + "|L|L001|HD|Header|||\r\n";
  }
  return text;
}

class CallbookIndexTest : public ::testing::Test {
 protected:
  CallbookIndexTest() { std::filesystem::create_directory(cache); }

  // The answers of a run of each kind for every call.
  std::vector<std::string> AnswersOf(ResidentCallbook& callbook,
                                     const std::vector<std::string>& calls) {
    std::vector<std::string> answers;
    for (const std::string& call : calls) answers.push_back(call + " " + Answer(callbook, call));
    return answers;
  }

  std::vector<std::string> Loaded(const std::vector<std::string>& calls) {
    ResidentCallbook callbook(files, "callbook.txt");
    return AnswersOf(callbook, calls);
  }

  std::vector<std::string> Indexed(const std::vector<std::string>& calls) {
    CallbookIndex index(cache);
    ResidentCallbook callbook(files, "callbook.txt", &index);
    return AnswersOf(callbook, calls);
  }

  // Each call in a run of its own, so that each is looked for in the file.
  std::vector<std::string> Scanned(const std::vector<std::string>& calls) {
    std::vector<std::string> answers;
    for (const std::string& call : calls) {
      CallbookIndex index(cache, false);
      ResidentCallbook callbook(files, "callbook.txt", &index);
      answers.push_back(AnswersOf(callbook, {call}).front());
    }
    return answers;
  }

  std::string IndexPath() {
    struct stat st;
    stat("callbook.txt", &st);
    return cache + "/callbook-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) +
           ".cdb";
  }

  ino_t InodeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  ScopedTempDir dir;
  std::string cache = dir.path() + "/cache";
  LinuxFileSystem files;
};

TEST_F(CallbookIndexTest, AnswersAsTheLoadedCallbookInBothForms) {
  std::mt19937 rng(26);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> calls = {"", "NOSUCH", "a b"};
    WriteFile("callbook.txt", round % 2 ? RandomLicence(rng, &calls) : RandomList(rng, &calls));
    for (size_t i = 0, n = calls.size(); i < n; ++i) {
      std::string other = calls[i];
      for (char& c : other) c = static_cast<char>(c ^ (std::isalpha(c) ? 0x20 : 0));
      calls.push_back(other);
    }
    const std::vector<std::string> loaded = Loaded(calls);
    std::filesystem::remove(IndexPath());
    EXPECT_EQ(Indexed(calls), loaded);  // built
    const ino_t built = InodeOf(IndexPath());
    ASSERT_NE(built, 0u);
    EXPECT_EQ(Indexed(calls), loaded);  // reused
    EXPECT_EQ(InodeOf(IndexPath()), built);
    EXPECT_EQ(Scanned(calls), loaded);
  }
}

TEST_F(CallbookIndexTest, ReplacedWhenTheFileChangesAndWhenItIsDamaged) {
  WriteFile("callbook.txt", "N0CALL Smith\r\nW1AW Mary\r\n");
  EXPECT_EQ(Indexed({"N0CALL", "K1ABC"}),
            (std::vector<std::string>{"N0CALL N0CALL|SMITH", "K1ABC -"}));
  const ino_t first = InodeOf(IndexPath());
  WriteFile("callbook.txt", "N0CALL Jones\r\nK1ABC Ann\r\n");  // rewritten in place
  EXPECT_EQ(Indexed({"N0CALL", "K1ABC", "W1AW"}),
            (std::vector<std::string>{"N0CALL N0CALL|JONES", "K1ABC K1ABC|ANN", "W1AW -"}));
  EXPECT_NE(InodeOf(IndexPath()), first);  // a new file renamed over the old one

  WriteFile(IndexPath(), std::string(4096, 'x'));  // damaged: not believed, built again
  EXPECT_EQ(Indexed({"K1ABC"}), (std::vector<std::string>{"K1ABC K1ABC|ANN"}));
  // No temporary file is left behind.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names.size(), 1u);
}

// A callbook copied over the old one with its modification time kept (cp -p, rsync -t) and the
// same size is still another version: its change time tells.
TEST_F(CallbookIndexTest, ReplacedWhenTheFileIsCopiedInWithItsOldTimes) {
  WriteFile("callbook.txt", "N0CALL Smith\r\n");
  EXPECT_EQ(Indexed({"N0CALL"}), (std::vector<std::string>{"N0CALL N0CALL|SMITH"}));
  struct stat before;
  ASSERT_EQ(stat("callbook.txt", &before), 0);
  WriteFile("callbook.txt", "N0CALL Jones\r\n");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, "callbook.txt", times, 0), 0);
  EXPECT_EQ(Indexed({"N0CALL"}), (std::vector<std::string>{"N0CALL N0CALL|JONES"}));
}

TEST_F(CallbookIndexTest, WithoutACacheTheRunStillAnswers) {
  WriteFile("callbook.txt", "N0CALL Smith\r\nK6A Ann\r\n");
  std::filesystem::remove(cache);
  // The first calls each looked for in the file, the later ones in the file loaded whole.
  EXPECT_EQ(Indexed({"n0call", "K1ABC", "K2", "K3", "K4", "K5", "K6A", "N0CALL"}),
            (std::vector<std::string>{"n0call N0CALL|SMITH", "K1ABC -", "K2 -", "K3 -", "K4 -",
                                      "K5 -", "K6A K6A|ANN", "N0CALL N0CALL|SMITH"}));
  CallbookIndex index(cache);
  ResidentCallbook missing(files, "nothing-here.txt", &index);
  EXPECT_EQ(Answer(missing, "N0CALL"), "<not installed>");
}

// As the mains install it on the machine's port: the file that TALVORIN_CALLBOOK names, its
// index kept in TALVORIN_CACHE_DIR, both told at the first interrupt; the checker's reads an
// index there and writes none.
TEST_F(CallbookIndexTest, InstalledOnThePortAsARunAndAsTheCheckerInstallIt) {
  WriteFile("callbook.txt", "N0CALL Smith\r\n");
  LinuxPlatform machine;
  auto greeting = [&machine](ResidentProgram& program) {
    machine.Install(program);
    std::string call = "n0call";
    std::string name;
    LookupCallbook(machine, call, name);
    return name;
  };
  InstalledCallbook checker(files, machine, false);
  InstalledCallbook run(files, machine);
  setenv("TALVORIN_CALLBOOK", "callbook.txt", 1);
  setenv("TALVORIN_CACHE_DIR", cache.c_str(), 1);
  EXPECT_EQ(greeting(checker), "Smith");
  EXPECT_FALSE(std::filesystem::exists(IndexPath()));
  EXPECT_EQ(greeting(run), "Smith");
  EXPECT_TRUE(std::filesystem::exists(IndexPath()));
  unsetenv("TALVORIN_CALLBOOK");
  unsetenv("TALVORIN_CACHE_DIR");
}

}  // namespace
}  // namespace talvorin
