// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The callbook's index on the real disk: built once per version of the callbook file, reused
// while the file stands as it was, replaced when it changes, and answering every call exactly as
// the callbook loaded whole answers it; the lookup without an index answers alike.

#include "platform/callbook_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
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
#include "support/fake_platform.h"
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

// Calls whose hashes are the same (AAA3 and AABP, AAA2 and AABQ), each written twice, decided by
// the loader's rule of each form: the first entry of a list, the highest identifier of a
// licence file.
TEST_F(CallbookIndexTest, CallsOfOneHashKeepTheirOwnEntries) {
  const std::vector<std::string> calls = {"AAA3", "AABP", "AAA2", "AABQ", "aabp", "AAA1"};
  WriteFile("callbook.txt",
            "AAA3 Smith\r\nAABP Jones\r\nAABP Other\r\nAAA3 Later\r\n"
            "AAA2 Ann\r\nAABQ Bob\r\n");
  const std::vector<std::string> list = {"AAA3 AAA3|SMITH", "AABP AABP|JONES", "AAA2 AAA2|ANN",
                                         "AABQ AABQ|BOB",   "aabp AABP|JONES", "AAA1 -"};
  EXPECT_EQ(Loaded(calls), list);
  EXPECT_EQ(Indexed(calls), list);
  WriteFile("callbook.txt",
            "EN|5|0|B|AAA3|L|L|E|Ann|\r\nEN|9|0|B|AABP|L|L|E|Bob|\r\n"
            "EN|7|0|B|AAA3|L|L|E|Cid|\r\nEN|10|0|B|AABP|L|L|E|Dan|\r\n"
            "EN|3|0|B|AABP|L|L|E|Eve|\r\nEN|2|0|B|AAA2|L|L|E|Fay|\r\nEN|2|0|B|AAA2|L|L|E|Gus|\r\n");
  const std::vector<std::string> licence = {"AAA3 AAA3|CID", "AABP AABP|DAN", "AAA2 AAA2|FAY",
                                            "AABQ -",        "aabp AABP|DAN", "AAA1 -"};
  EXPECT_EQ(Loaded(calls), licence);
  EXPECT_EQ(Indexed(calls), licence);
}

// Where the indexes go: the package's directory where it can be written, else the user's own,
// named once an index is built there.
TEST(ChooseCallbookCache, ThePackagesDirectoryElseTheUsersOwn) {
  ScopedTempDir dir;
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  const std::string system = dir.path() + "/system";
  std::filesystem::create_directory(system);
  struct Case {
    const char* label;
    const char* cache_dir;  // TALVORIN_CACHE_DIR, null for unset
    const char* xdg;
    const char* home;
    bool system_there;
    std::string directory;
    bool users_own;
  } cases[] = {
      {"set", "/srv/cache", "/x", "/h", true, "/srv/cache", false},
      {"set empty", "", "/x", "/h", true, "", false},
      {"the package's", nullptr, "/x", "/h", true, system, false},
      {"XDG_CACHE_HOME", nullptr, "/x", "/h", false, "/x/talvorin", true},
      {"a relative XDG_CACHE_HOME", nullptr, "x", "/h", false, "/h/.cache/talvorin", true},
      {"HOME", nullptr, nullptr, "/h", false, "/h/.cache/talvorin", true},
      {"neither", nullptr, "", nullptr, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto set = [](const char* name, const char* value) {
      value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    };
    set("TALVORIN_CACHE_DIR", c.cache_dir);
    set("XDG_CACHE_HOME", c.xdg);
    set("HOME", c.home);
    const CallbookCache cache =
        ChooseCallbookCache(c.system_there ? system : dir.path() + "/missing");
    EXPECT_EQ(cache.directory, c.directory);
    EXPECT_EQ(cache.users_own, c.users_own);
    if (!c.system_there && c.cache_dir == nullptr) {
      EXPECT_EQ(cache.why_not, dir.path() + "/missing is missing");
    }
  }
  unsetenv("TALVORIN_CACHE_DIR");
  unsetenv("XDG_CACHE_HOME");
  saved_home.empty() ? unsetenv("HOME") : setenv("HOME", saved_home.c_str(), 1);
}

// Without the package's cache directory the index is built in the user's own, made for the user
// alone, and the run says where on the screen; later runs use it and say nothing.
TEST_F(CallbookIndexTest, BuiltInTheUsersOwnCacheAndToldOnce) {
  WriteFile("callbook.txt", "N0CALL Smith\r\n");
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  unsetenv("TALVORIN_CACHE_DIR");
  unsetenv("XDG_CACHE_HOME");
  setenv("HOME", dir.path().c_str(), 1);
  const std::string users_own = dir.path() + "/.cache/talvorin";
  const std::string system = dir.path() + "/var-cache-talvorin";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    FakePlatform machine;
    machine.environment["TALVORIN_CALLBOOK"] = "callbook.txt";
    InstalledCallbook callbook(files, machine, true, system);
    machine.port = [&](int number, const Registers& in, const std::string& request,
                       std::string& area) { return callbook.Interrupt(number, in, request, area); };
    std::string call = "n0call", name;
    LookupCallbook(machine, call, name);
    EXPECT_EQ(name, "Smith");
    EXPECT_EQ(
        machine.screen,
        run == 0 ? "Callbook index kept in " + users_own + ": " + system + " is missing\n" : "");
  }
  struct stat st;
  ASSERT_EQ(stat(users_own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(users_own),
                          std::filesystem::directory_iterator()),
            1);
  saved_home.empty() ? unsetenv("HOME") : setenv("HOME", saved_home.c_str(), 1);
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
