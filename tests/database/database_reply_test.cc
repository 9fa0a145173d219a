// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "database/database_reply.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "context/execution_error.h"
#include "database/database_image.h"
#include "files/file_names.h"
#include "files/text_reader.h"
#include "reply/signature.h"
#include "support/random_text.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

// Two records, the second ending the file.
constexpr char kExampleDatabase[] =
    "Subject: 12 Packet radio primer\r\n"
    "first line of record 12\r\n"
    "second line of record 12\r\n"
    "Subject: 40 Local nets\r\n"
    "first line of record 40\r\n";

// What every reply of these tests begins and ends with.
const std::string kStart = "\r\n\r\nSP N0CALL < ZORDAX\r\n";
const std::string kFrom = "From the ZORDAX database on 12-22-2026 at 10:11:12\r\n\r\n";
const std::string kSignature = "ROT\r\nTalvorin V2.12A\r\n/EX\r\n";

std::string NoneFound(const std::string& subject, const std::string& sorry_line) {
  return kStart + "None found > " + subject + "\r\n" + sorry_line +
         "A search of the ZORDAX Listings at N0BBS on 12-22-2026 at 10:11:12\r\n"
         "for { " +
         subject + " } found no data matching your criteria\r\n\r\n";
}

// An image of the file as an earlier request would have cached it; null when it cannot be read.
std::shared_ptr<const DatabaseImage> CachedImage(FileSystem& files, const std::string& name) {
  try {
    TextReader file(files, name);
    FileVersion version;
    std::string bytes;
    if (!file.Version(&version) || !file.ReadWhole(&bytes, kLargestCachedDatabase)) return nullptr;
    return std::make_shared<const DatabaseImage>(std::move(bytes), version);
  } catch (const ExecutionError&) {
    return nullptr;
  }
}

std::string TooLarge(const std::string& subject) {
  return kStart + "File too large > " + subject +
         "\r\n"
         "The file you have requested is too large for packet messages based\r\n"
         "on your Hierarchial address as determined by the sysop at N0BBS\r\n\r\n";
}

// A request from N0CALL (no name) with limits that never bite; ROTATE.TRL holds one trailer
// line, so every signature is "ROT" and the banner.
class DatabaseServeTest : public ServerTest {
 protected:
  DatabaseServeTest() {
    request.message.send_line = "SP N0CALL < ZORDAX";
    request.policy.split_size = 5000;
    request.policy.size_limit = 5000;
    WriteFile("ZORDAX.DAT", kExampleDatabase);
    WriteFile("ROTATE.TRL", " 2\r\nROT\r\n");
    WriteFile("REQWHAT.TRL", "Ask by number\r\n");
    WriteFile("ZORDAX.TRL", "73 de N0BBS\r\n");
  }

  // Serves one request and returns everything in the reply file. The status text must come
  // back as "OK" whatever the outcome.
  std::string Serve(const std::string& subject, const std::string& first_word,
                    const std::string& key = "") {
    request.message.subject = subject;
    request.message.first_word = first_word;
    request.message.search_key = key;
    const FileInfo database =
        files.Stat(DatabaseFileName(run.setup.directory_prefix, ServerName(run.request_file)));
    if (preset_image) {
      run.database_image = CachedImage(
          files, DatabaseFileName(run.setup.directory_prefix, ServerName(run.request_file)));
      CacheTrailers({CatalogueTrailerName(run.setup.directory_prefix),
                     ServerTrailerName(run.setup.directory_prefix, ServerName(run.request_file))});
    }
    request.status_text = "NS";
    EXPECT_EQ(SendDatabaseReply(run, request, database), "OK");
    // The service records no file as the last one opened.
    EXPECT_EQ(run.last_file_opened, "ZORDAX.IN");
    ResetSignature(request);
    return ReadFile("ZORDAX.OUT");
  }

  bool preset_image = false;  // serve from an image and trailers cached before the request
};

// Every case runs twice: once scanning the database file and reading the trailers, once from an
// image of it and copies of them cached from an earlier request, which must give the same
// replies byte for byte.
class DatabaseTest : public DatabaseServeTest, public ::testing::WithParamInterface<bool> {
 protected:
  DatabaseTest() { preset_image = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(ScannedAndCached, DatabaseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Cached" : "Scanned";
                         });

// Random databases, dense and sparse, with every line end, end-of-file mark and long line the
// scan meets: every request gets from a scan of the file the reply it gets from the file's lines
// written out plainly (CR LF lines, no marks), and from an image of the file cached before it.
TEST_F(DatabaseServeTest, AScanRepliesAsThePlainLinesOfTheFile) {
  std::mt19937 rng(126);
  request.policy.size_limit = 1e9;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    request.policy.split_size = round % 3 == 0 ? 3000 : 1e8;
    const std::string text = RandomDatabase(rng, 1000 + rng() % 200000, round % 2 == 0);
    WriteFile("ZORDAX.DAT", text);
    std::string plain;
    int headings = 0;
    {
      TextReader lines(files, "ZORDAX.DAT");
      lines.SkipByteOrderMark();
      std::string_view line;
      while (lines.NextLine(&line)) {
        plain.append(line).append("\r\n");
        headings += line.starts_with("Subject:");
      }
    }
    const std::string some = std::to_string(1 + rng() % (headings + 1));
    const std::pair<std::string, std::string> requests[] = {
        {"W", ""}, {"WHAT", ""}, {"1", "1"}, {some, some}, {"999999", "999999"}, {"12", "12"}};
    for (const auto& [word, key] : requests) {
      SCOPED_TRACE(word);
      auto serve = [&](const std::string& bytes, bool cached) {
        WriteFile("ZORDAX.DAT", bytes);
        files.Remove("ZORDAX.OUT");
        run.database_image.reset();
        preset_image = cached;
        return Serve(word, key.empty() ? word : "NUMBER", key);
      };
      const std::string scanned = serve(text, false);
      EXPECT_FALSE(run.database_image);  // the file was scanned, not cached
      EXPECT_EQ(scanned, serve(plain, false));
      if (text.size() <= kLargestCachedDatabase) {
        EXPECT_EQ(scanned, serve(text, true));
      }
    }
  }
}

TEST(IsHeadingLine, OnlyTheExactWordAtTheStart) {
  struct Case {
    const char* line;
    bool heading;
  } cases[] = {{"Subject: 12 Packet radio primer", true},
               {"Subject:", true},
               {"Subject:12", true},
               {" Subject: 12", false},
               {"SUBJECT: 12", false},
               {"subject: 12", false},
               {"Subject 12", false},
               {"Subjec", false},
               {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsHeadingLine(c.line), c.heading);
  }
}

TEST(HeadingMatches, KeyFollowedByBlankOrAtTheEnd) {
  struct Case {
    const char* heading;
    const char* key;
    bool match;
  } cases[] = {
      {"Subject: 12 Packet radio primer", "12", true},
      {"Subject: Packet radio 12", "12", true},
      {"Subject: 112 Other things", "12", true},
      {"Subject:12 First", "12", true},
      {"Subject: 120 Other things", "12", false},
      {"Subject: 12.5 Decimal", "12", false},
      {"Subject: 12, comma", "12", false},
      {"Subject: 40 Local nets", "4", false},
      {"Subject: 12 Packet radio primer", "1", false},
      {"Subject: 12 ", "12", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    EXPECT_EQ(HeadingMatches(c.heading, c.key), c.match);
  }
}

TEST_P(DatabaseTest, CatalogueRepliesLineByLine) {
  struct Case {
    const char* first_word;
    const char* name;
    std::string reply;
  } cases[] = {
      {"W", "JOHN",
       kStart +
           "Accepted > W\r\n"
           "Hello, JOHN\r\n"
           "The following subjects are in the ZORDAX database on 12-22-2026 at 10:11:12\r\n"
           "\r\n"
           ": 12 Packet radio primer\r\n"
           ": 40 Local nets\r\n"
           "\r\n"
           "Ask by number\r\n" +
           kSignature},
      {"WHAT", "",
       kStart + "Accepted > WHAT\r\n" + kFrom +
           ": 12 Packet radio primer\r\n"
           ": 40 Local nets\r\n"
           "\r\n"
           "73 de N0BBS\r\n" +
           kSignature},
      // A single letter is a known name; two blanks are not.
      {"W", "J",
       kStart +
           "Accepted > W\r\n"
           "Hello, J\r\n"
           "The following subjects are in the ZORDAX database on 12-22-2026 at 10:11:12\r\n"
           "\r\n"
           ": 12 Packet radio primer\r\n"
           ": 40 Local nets\r\n"
           "\r\n"
           "Ask by number\r\n" +
           kSignature},
      {"WHAT", "  ",
       kStart + "Accepted > WHAT\r\n" + kFrom +
           ": 12 Packet radio primer\r\n"
           ": 40 Local nets\r\n"
           "\r\n"
           "73 de N0BBS\r\n" +
           kSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first_word) + " for '" + c.name + "'");
    files.Remove("ZORDAX.OUT");
    request.message.sender_name = c.name;
    EXPECT_EQ(Serve(c.first_word, c.first_word), c.reply);
  }
}

TEST_P(DatabaseTest, CatalogueListsOnlyHeadingLines) {
  WriteFile("ZORDAX.DAT",
            "intro line\r\n"
            "Subject: 3 LF only\n"
            " Subject: 4 indented\r\n"
            "SUBJECT: 5 capitals\r\n"
            "Subject:\r\n"
            "Subject:\xe9t\xe9 8-bit\r\n"
            "body line\r\n"
            "Subject: 9 last line without a line end");
  EXPECT_EQ(Serve("W", "W"),
            kStart +
                "Accepted > W\r\n"
                "The following subjects are in the ZORDAX database on 12-22-2026 at 10:11:12\r\n"
                "\r\n"
                ": 3 LF only\r\n"
                ":\r\n"
                ":\xe9t\xe9 8-bit\r\n"
                ": 9 last line without a line end\r\n"
                "\r\n"
                "Ask by number\r\n" +
                kSignature);
}

TEST_P(DatabaseTest, ListsDatabasesInByteOrder) {
  for (const char* name : {"B.DAT", "Zz.DAT", "a.dat", "ab.DAT", "\xe9.DAT", "X.TXT", ".H.DAT"}) {
    WriteFile(name, "");
  }
  files.MakeDirectory("DIR.DAT");
  request.message.sender_name = "JOHN";
  EXPECT_EQ(Serve("WD", "WD"), kStart +
                                   "Accepted > WD\r\n"
                                   "Hello, JOHN\r\n"
                                   "The following databases are listed at N0BBS\r\n"
                                   "On 12-22-2026 at 10:11:12\r\n"
                                   "\r\n"
                                   "B\r\n"
                                   "ZORDAX\r\n"
                                   "Zz\r\n"
                                   "a\r\n"
                                   "ab\r\n"
                                   "\xe9\r\n"
                                   "\r\n"
                                   "73 de N0BBS\r\n" +
                                   kSignature);
}

TEST_P(DatabaseTest, ListsDatabasesOfALowerCasePrefixDirectory) {
  files.MakeDirectory("db");
  WriteFile("db/zordax.dat", kExampleDatabase);
  WriteFile("db/Other.DAT", "");
  WriteFile("db/ROTATE.TRL", " 2\r\nROT\r\n");
  run.setup.directory_prefix = "DB\\";
  EXPECT_EQ(Serve("WD", "WD"), kStart +
                                   "Accepted > WD\r\n"
                                   "The following databases are listed at N0BBS\r\n"
                                   "On 12-22-2026 at 10:11:12\r\n"
                                   "\r\n"
                                   "Other\r\n"
                                   "zordax\r\n"
                                   "\r\n" +
                                   kSignature);
  // The server trailer was missing from the prefix directory: it is created there, empty.
  EXPECT_EQ(ReadFile("db/ZORDAX.TRL"), "");
}

TEST_P(DatabaseTest, SendsTheFirstMatchingRecord) {
  WriteFile("ZORDAX.DAT",
            "preamble 7 \r\n"
            "Subject: 112 Other things\r\n"
            "line of 112\r\n"
            "\r\n"
            "Subject: 12 Packet radio primer\r\n"
            "first line of record 12\r\n"
            "Subject: 5 Twin\r\n"
            "first twin\r\n"
            "Subject: 5 Twin\r\n"
            "second twin\r\n"
            "Subject: Packet radio 33\r\n"
            "line of 33\r\n"
            "\r\n"
            "\r\n"
            "Subject:44 First\r\n"
            "Subject: 40 Local nets\r\n"
            "first line of record 40\r\n"
            "Subject: 9 Last heading");
  struct Case {
    const char* subject;
    const char* key;
    const char* record;  // null: the None-found reply
  } cases[] = {
      {"12", "12", "Subject: 112 Other things\r\nline of 112\r\n\r\n"},
      {"FILE 12 5", "5", "Subject: 5 Twin\r\nfirst twin\r\n"},
      {"R33", "33", "Subject: Packet radio 33\r\nline of 33\r\n\r\n\r\n"},
      {"44", "44", "Subject:44 First\r\n"},
      {"40", "40", "Subject: 40 Local nets\r\nfirst line of record 40\r\n"},
      {"9", "9", "Subject: 9 Last heading\r\n"},
      {"R4", "4", "Subject:44 First\r\n"},
      {"FILE 1", "1", nullptr},
      {"7", "7", nullptr},  // only heading lines are searched
      {"HELLO", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    files.Remove("ZORDAX.OUT");
    std::string expected = c.record ? kStart + "Accepted > " + c.subject + "\r\n" + kFrom + c.record
                                    : NoneFound(c.subject, "");
    EXPECT_EQ(Serve(c.subject, c.subject, c.key), expected + "73 de N0BBS\r\n" + kSignature);
  }
}

// An editor's byte-order mark at the start of the database, the trailer and ROTATE.TRL is
// passed over: the first heading is found, scanned or cached alike, and the counter goes back
// after the mark.
TEST_P(DatabaseTest, ByteOrderMarksOfTheSysopsFilesArePassedOver) {
  WriteFile("ZORDAX.DAT", std::string("\xEF\xBB\xBF") + kExampleDatabase);
  WriteFile("ZORDAX.TRL",
            "\xEF\xBB\xBF"
            "73 de N0BBS\r\n");
  WriteFile("ROTATE.TRL", "\xEF\xBB\xBF 2\r\nROT\r\nTWO\r\n");
  EXPECT_EQ(Serve("12", "12", "12"),
            kStart + "Accepted > 12\r\n" + kFrom +
                "Subject: 12 Packet radio primer\r\nfirst line of record 12\r\n"
                "second line of record 12\r\n73 de N0BBS\r\n" +
                kSignature);
  EXPECT_EQ(ReadFile("ROTATE.TRL"), "\xEF\xBB\xBF 3\r\nROT\r\nTWO\r\n");
}

// The record sent is the first whose heading holds the key followed by a blank or the end of
// the heading, wherever in the heading the key stands: across the heading mark, beside a lone
// CR, and never across the end of the heading line.
TEST_P(DatabaseTest, SearchFindsTheKeyWhereverTheHeadingHoldsIt) {
  WriteFile("ZORDAX.DAT",
            "Subject: 1 alpha 22\r\nbody 1\r\n"
            "Subject: 2 a\rb 22x\r\nbody 2\r\n"
            "Subject: 3 22\r\nbody 3\r\n"
            "Subject:4 x\r\nbody 4\r\n");
  const struct {
    const char* key;
    const char* body;  // null: none found
  } cases[] = {
      {"22", "body 1"},      {"22x", "body 2"}, {"b", "body 2"},          {"a", "body 1"},
      {"x", "body 2"},       {"t:", "body 1"},  {"Subject:4", "body 4"},  {"22\r", nullptr},
      {"ubject:", "body 1"}, {"z", nullptr},    {"1 alpha 22", "body 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    files.Remove("ZORDAX.OUT");
    const std::string reply = Serve("KEY", "KEY", c.key);
    if (c.body == nullptr) {
      EXPECT_NE(reply.find("None found > KEY"), std::string::npos);
    } else {
      EXPECT_NE(reply.find(std::string("\r\n") + c.body + "\r\n"), std::string::npos);
      for (const char* other : {"body 1", "body 2", "body 3", "body 4"}) {
        if (std::string(other) != c.body) {
          EXPECT_EQ(reply.find(other), std::string::npos);
        }
      }
    }
  }
}

TEST_P(DatabaseTest, NoneFoundSaysSorryOnlyToNamesLongerThanOneCharacter) {
  struct Case {
    const char* name;
    const char* sorry_line;
  } cases[] = {{"", ""}, {"J", ""}, {"  ", "Sorry,   \r\n"}, {"JOHN", "Sorry, JOHN\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.name + "'");
    files.Remove("ZORDAX.OUT");
    request.message.sender_name = c.name;
    EXPECT_EQ(Serve("FILE 4", "FILE", "4"),
              NoneFound("FILE 4", c.sorry_line) + "73 de N0BBS\r\n" + kSignature);
  }
}

TEST_P(DatabaseTest, CatalogueWithoutHeadingsIsNoneFoundWithItsOwnTrailer) {
  struct Case {
    const char* database;
    const char* first_word;
    const char* trailer;
  } cases[] = {{"no heading here\r\n subject: 1\r\n", "W", "Ask by number\r\n"},
               {"", "W", "Ask by number\r\n"},
               {"no heading here\r\n", "WHAT", "73 de N0BBS\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_word);
    files.Remove("ZORDAX.OUT");
    WriteFile("ZORDAX.DAT", c.database);
    EXPECT_EQ(Serve(c.first_word, c.first_word),
              NoneFound(c.first_word, "") + c.trailer + kSignature);
  }
}

TEST_P(DatabaseTest, MissingTrailerIsCreatedEmpty) {
  files.Remove("REQWHAT.TRL");
  files.Remove("ZORDAX.TRL");
  EXPECT_EQ(Serve("4", "4", "4"), NoneFound("4", "") + kSignature);
  EXPECT_EQ(ReadFile("ZORDAX.TRL"), "");
  EXPECT_FALSE(FileExists("REQWHAT.TRL"));
  files.Remove("ZORDAX.OUT");
  EXPECT_EQ(Serve("W", "W"), kStart +
                                 "Accepted > W\r\n"
                                 "The following subjects are in the ZORDAX database on "
                                 "12-22-2026 at 10:11:12\r\n"
                                 "\r\n"
                                 ": 12 Packet radio primer\r\n"
                                 ": 40 Local nets\r\n"
                                 "\r\n" +
                                 kSignature);
  EXPECT_EQ(ReadFile("REQWHAT.TRL"), "");
}

TEST_P(DatabaseTest, UnreadableDatabaseFileGivesNoneFound) {
  struct Case {
    const char* fault;
    std::function<void()> make;
  } cases[] = {
      {"missing", [this] { files.Remove("ZORDAX.DAT"); }},
      {"a directory", [this] { files.MakeDirectory("ZORDAX.DAT"); }},
      // Reading at the start of a process's memory fails with an I/O error.
      {"failing reads",
       [this] {
         files.Put("ZORDAX.DAT", "Subject: 12 x\r\n");
         files.SetFailingReads("ZORDAX.DAT");
       }},
  };
  for (const Case& c : cases) {
    files.Remove("ZORDAX.DAT");
    files.Remove("ZORDAX.DAT");
    c.make();
    for (const char* word : {"W", "WHAT", "12"}) {
      SCOPED_TRACE(std::string(c.fault) + " " + word);
      files.Remove("ZORDAX.OUT");
      std::string trailer = std::string(word) == "W" ? "Ask by number\r\n" : "73 de N0BBS\r\n";
      EXPECT_EQ(Serve(word, word, word == std::string("12") ? "12" : ""),
                NoneFound(word, "") + trailer + kSignature);
    }
  }
}

TEST_P(DatabaseTest, FailuresOutsideTheDatabaseFileWriteNothing) {
  struct Case {
    const char* fault;
    const char* first_word;
    const char* key;
    std::function<void()> make;
    int number;  // 0: any number
  } cases[] = {
      {"catalogue trailer is a directory", "W", "",
       [this] {
         files.Remove("REQWHAT.TRL");
         files.MakeDirectory("REQWHAT.TRL");
       },
       kErrPathFileAccess},
      {"server trailer is a directory", "12", "12",
       [this] {
         files.Remove("ZORDAX.TRL");
         files.MakeDirectory("ZORDAX.TRL");
       },
       kErrPathFileAccess},
      {"server trailer fails to read", "4", "4",
       [this] {
         files.Remove("ZORDAX.TRL");
         files.Put("ZORDAX.TRL", "Subject: 12 x\r\n");
         files.SetFailingReads("ZORDAX.TRL");
       },
       0},
      {"no prefix directory for WD", "WD", "", [] {}, kErrPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    WriteFile("ZORDAX.OUT", "earlier reply\r\n");
    c.make();
    if (std::string(c.first_word) == "WD") run.setup.directory_prefix = "NOWHERE\\";
    request.message.subject = c.first_word;
    request.message.first_word = c.first_word;
    request.message.search_key = c.key;
    try {
      SendDatabaseReply(
          run, request,
          files.Stat(DatabaseFileName(run.setup.directory_prefix, ServerName(run.request_file))));
      ADD_FAILURE() << "no execution error";
    } catch (const ExecutionError& error) {
      if (c.number != 0) {
        EXPECT_EQ(error.number, c.number);
      }
    }
    EXPECT_EQ(ReadFile("ZORDAX.OUT"), "earlier reply\r\n");
    run.setup.directory_prefix.clear();
    ResetSignature(request);
  }
}

TEST_P(DatabaseTest, RotationCounterAdvancesOncePerRequest) {
  // Catalogue lines of 43 bytes; nine of them bring a W reply past a limit of 500.
  std::string big;
  for (int i = 0; i < 12; ++i) big += "Subject: " + std::string(39, 'a') + "\r\n";
  WriteFile("BIG.TRL", std::string(400, 't') + "\r\n" + std::string(400, 't') + "\r\n");
  struct Case {
    const char* outcome;
    const char* first_word;
    const char* key;
    bool big_database;
    const char* trailer;  // server trailer file, null: the usual one
  } cases[] = {{"accepted", "W", "", false, nullptr},
               {"record", "12", "12", false, nullptr},
               {"database list", "WD", "", false, nullptr},
               {"none found", "4", "4", false, nullptr},
               {"too large", "WHAT", "", true, nullptr},
               {"refused again", "WHAT", "", true, "BIG.TRL"},
               {"none found, refused by its trailer", "4", "4", false, "BIG.TRL"}};
  request.policy.size_limit = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    files.Remove("ZORDAX.OUT");
    WriteFile("ROTATE.TRL", " 2\r\nA\r\nB\r\n");
    WriteFile("ZORDAX.DAT", c.big_database ? big : kExampleDatabase);
    WriteFile("ZORDAX.TRL", c.trailer ? ReadFile(c.trailer) : "73 de N0BBS\r\n");
    std::string reply = Serve(c.first_word, c.first_word, c.key);
    EXPECT_EQ(ReadFile("ROTATE.TRL"), " 3\r\nA\r\nB\r\n");
    // One reply, written once, signed with the first trailer line.
    EXPECT_EQ(reply.find("Talvorin V2.12A"), reply.rfind("Talvorin V2.12A"));
    EXPECT_EQ(reply.substr(0, 4), "\r\n\r\n");
    const std::string end = "\r\nA\r\nTalvorin V2.12A\r\n/EX\r\n";
    ASSERT_GE(reply.size(), end.size());
    EXPECT_EQ(reply.substr(reply.size() - end.size()), end);
  }
}

using CheckReplySizeTest = DatabaseServeTest;

TEST_F(CheckReplySizeTest, BreaksAtTheSplitMarkOncePerCheck) {
  request.message.subject = "W";
  request.policy.split_size = 100;
  DatabaseReply reply;
  reply.split_mark = 100;
  reply.text = std::string(99, 'x');
  EXPECT_EQ(CheckReplySize(request, run.setup, reply), SizeCheck::kFits);
  EXPECT_EQ(reply.text, std::string(99, 'x'));

  // 350 is past three marks; each check makes one break and raises the mark once.
  reply.text = std::string(350, 'x');
  EXPECT_EQ(CheckReplySize(request, run.setup, reply), SizeCheck::kFits);
  const std::string second =
      "Continued in split  2\r\n/EX\r\nSP N0CALL < ZORDAX\r\nTalsplit # 2  > W\r\n"
      "Continued from split  1\r\n\r\n";
  EXPECT_EQ(reply.text, std::string(350, 'x') + second);
  EXPECT_EQ(reply.split_mark, 200);
  EXPECT_EQ(reply.part, 2);
  EXPECT_EQ(CheckReplySize(request, run.setup, reply), SizeCheck::kFits);
  EXPECT_EQ(reply.text, std::string(350, 'x') + second +
                            "Continued in split  3\r\n/EX\r\nSP N0CALL < ZORDAX\r\n"
                            "Talsplit # 3  > W\r\nContinued from split  2\r\n\r\n");
  EXPECT_EQ(reply.split_mark, 300);

  // Equal to the mark breaks; among trailer lines the break begins with an empty line.
  reply = DatabaseReply{};
  reply.split_mark = 100;
  reply.text = std::string(100, 'x');
  reply.trailer = true;
  EXPECT_EQ(CheckReplySize(request, run.setup, reply), SizeCheck::kFits);
  EXPECT_EQ(reply.text, std::string(100, 'x') + "\r\n" + second);
}

TEST_F(CheckReplySizeTest, SplitSizeZeroBreaksAtEveryCheck) {
  request.message.subject = "W";
  request.policy.split_size = 0;
  DatabaseReply reply;
  for (int part = 2; part <= 4; ++part) {
    std::string before = reply.text;
    EXPECT_EQ(CheckReplySize(request, run.setup, reply), SizeCheck::kFits);
    EXPECT_EQ(reply.part, part);
    EXPECT_EQ(reply.text.substr(before.size(), 21), "Continued in split  " + std::to_string(part));
  }
}

TEST_F(CheckReplySizeTest, RaisingTheSplitMarkOverflowsAsA32BitSum) {
  struct Case {
    float split_mark;
    float split_size;
    float raised;  // the split mark after the break, when there is no error
    int error;
  } cases[] = {
      {1, 100, 101, 0},
      {1, -3e38f, -3e38f + 1, 0},
      {-3e38f, -3e38f, 0, kErrOverflow},
      {-0x1.fffffep126f, -0x1.fffffep126f, -FLT_MAX, 0},
      {-0x1p127f, -0x1p127f, 0, kErrOverflow},
      // The sum lies just short of halfway between the largest 32-bit value and 2^128.
      {-FLT_MAX, -0x1.fffffep102f, -FLT_MAX, 0},
      {-FLT_MAX, -0x1p103f, 0, kErrOverflow},  // halfway: rounds to infinity
      {0, FLT_MAX, FLT_MAX, 0},
  };
  request.message.subject = "W";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.split_size);
    request.policy.split_size = c.split_size;
    DatabaseReply reply;
    reply.split_mark = c.split_mark;
    reply.text = "x";
    try {
      EXPECT_EQ(CheckReplySize(request, run.setup, reply), SizeCheck::kFits);
      EXPECT_EQ(c.error, 0);
      EXPECT_EQ(reply.split_mark, c.raised);
      EXPECT_EQ(reply.part, 2);
    } catch (const ExecutionError& error) {
      EXPECT_EQ(error.number, c.error);
    }
  }
}

TEST_F(CheckReplySizeTest, RefusesOnlyAboveTheLimit) {
  request.message.subject = "FILE 12";
  request.policy.split_size = 100;
  request.policy.size_limit = 500;
  DatabaseReply reply;
  reply.split_mark = 1000;
  reply.text = std::string(500, 'x');
  EXPECT_EQ(CheckReplySize(request, run.setup, reply), SizeCheck::kFits);
  EXPECT_EQ(reply.text.size(), 500u);

  reply.text += "x";
  reply.part = 3;
  request.message.sender_name = "JO";
  EXPECT_EQ(CheckReplySize(request, run.setup, reply), SizeCheck::kRefused);
  EXPECT_EQ(reply.text,
            "SP N0CALL < ZORDAX\r\n"
            "File too large > FILE 12\r\n"
            "Sorry, JO\r\n"
            "The file you have requested is too large for packet messages based\r\n"
            "on your Hierarchial address as determined by the sysop at N0BBS\r\n"
            "\r\n");
  EXPECT_EQ(reply.part, 3);
  EXPECT_EQ(reply.split_mark, 1000);

  // A second refusal leaves the text to its caller.
  std::string notice = reply.text;
  reply.text += std::string(500, 'x');
  EXPECT_EQ(CheckReplySize(request, run.setup, reply), SizeCheck::kRefusedAgain);
  EXPECT_EQ(reply.text, notice + std::string(500, 'x'));
}

TEST_P(DatabaseTest, SplitsACatalogueIntoNumberedMessages) {
  WriteFile("ZORDAX.DAT",
            "Subject: 10 Antennas and mast\r\n"
            "Subject: 20 Packet radio nets\r\n"
            "Subject: 30 Satellite pass\r\n"
            "Subject: 40 Local repeaters\r\n");
  WriteFile("REQWHAT.TRL", "Send W for this list\r\n73\r\n");
  request.policy.split_size = 150;
  // 113 bytes up to the catalogue; its lines bring the text to 137, 161 (a break, mark 300),
  // 276, 298, the empty line to 300, the first trailer line to 322 (a break, mark 450).
  EXPECT_EQ(Serve("W", "W"),
            kStart +
                "Accepted > W\r\n"
                "The following subjects are in the ZORDAX database on 12-22-2026 at 10:11:12\r\n"
                "\r\n"
                ": 10 Antennas and mast\r\n"
                ": 20 Packet radio nets\r\n"
                "Continued in split  2\r\n"
                "/EX\r\n"
                "SP N0CALL < ZORDAX\r\n"
                "Talsplit # 2  > W\r\n"
                "Continued from split  1\r\n"
                "\r\n"
                ": 30 Satellite pass\r\n"
                ": 40 Local repeaters\r\n"
                "\r\n"
                "Send W for this list\r\n"
                "\r\n"
                "Continued in split  3\r\n"
                "/EX\r\n"
                "SP N0CALL < ZORDAX\r\n"
                "Talsplit # 3  > W\r\n"
                "Continued from split  2\r\n"
                "\r\n"
                "73\r\n" +
                kSignature);
}

TEST_P(DatabaseTest, SplitSizeZeroEndsAMessageAfterEveryCheckedLine) {
  request.policy.split_size = 0;
  auto part = [](int n) {
    return "Continued in split  " + std::to_string(n) + "\r\n/EX\r\nSP N0CALL < ZORDAX\r\n" +
           "Talsplit # " + std::to_string(n) + "  > 12\r\nContinued from split  " +
           std::to_string(n - 1) + "\r\n\r\n";
  };
  // No check follows the last line of the record; the trailer line is checked.
  EXPECT_EQ(Serve("12", "12", "12"), kStart + "Accepted > 12\r\n" + kFrom +
                                         "Subject: 12 Packet radio primer\r\n" + part(2) +
                                         "first line of record 12\r\n" + part(3) +
                                         "second line of record 12\r\n"
                                         "73 de N0BBS\r\n"
                                         "\r\n" +
                                         part(4) + kSignature);
}

TEST_P(DatabaseTest, CatalogueAtTheLimitIsSentAndOneByteMoreRefused) {
  files.Remove("REQWHAT.TRL");
  request.policy.size_limit = 500;
  // 113 bytes up to the catalogue and nine lines of 43 bytes: 500.
  std::string database, catalogue;
  for (int i = 0; i < 9; ++i) {
    std::string title(39, static_cast<char>('a' + i));
    database += "Subject: " + title + "\r\n";
    catalogue += ": " + title + "\r\n";
  }
  WriteFile("ZORDAX.DAT", database);
  EXPECT_EQ(Serve("W", "W"), kStart +
                                 "Accepted > W\r\n"
                                 "The following subjects are in the ZORDAX database on "
                                 "12-22-2026 at 10:11:12\r\n"
                                 "\r\n" +
                                 catalogue + "\r\n" + kSignature);
  files.Remove("ZORDAX.OUT");
  WriteFile("ZORDAX.DAT", database + "Subject:\r\n");  // 503 at the tenth line
  WriteFile("REQWHAT.TRL", "Ask by number\r\n");
  EXPECT_EQ(Serve("W", "W"), TooLarge("W") + "Ask by number\r\n" + kSignature);
}

TEST_P(DatabaseTest, RecordChecksRunBetweenLinesAndAfterTrailerLines) {
  request.policy.size_limit = 500;
  const std::string wide(400, 'r');
  // 89 bytes up to the record; its heading brings 106, the wide line 508.
  struct Case {
    const char* label;
    std::string record;
    const char* trailer;
    bool refused;
  } cases[] = {
      {"last record line unchecked", "Subject: 12 Big\r\n" + wide + "\r\n", "", false},
      {"checked before the next line", "Subject: 12 Big\r\n" + wide + "\r\nend\r\n", "", true},
      {"checked after a trailer line", "Subject: 12 Big\r\n" + wide + "\r\n", "73\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    files.Remove("ZORDAX.OUT");
    WriteFile("ZORDAX.DAT", c.record + "Subject: 13 Next\r\nnever read\r\n");
    WriteFile("ZORDAX.TRL", c.trailer);
    std::string expected =
        c.refused ? TooLarge("12") + c.trailer : kStart + "Accepted > 12\r\n" + kFrom + c.record;
    EXPECT_EQ(Serve("12", "12", "12"), expected + kSignature);
  }
}

TEST_P(DatabaseTest, RefusalThrowsAwayEveryMessageAndKeepsThePartCount) {
  std::string database;
  for (int i = 1; i <= 6; ++i)
    database += "Subject: " + std::to_string(i) + "0 Packet radio nets\r\n";
  WriteFile("ZORDAX.DAT", database);
  WriteFile("REQWHAT.TRL", "Send W for this list\r\n" + std::string(48, 'x') + "\r\n73\r\n");
  request.policy.split_size = 50;
  request.policy.size_limit = 500;
  // Catalogue lines of 24 bytes: each check breaks (parts 2 to 5, mark 250) until the fifth
  // line brings 609. The notice is 175 bytes; the trailer brings 197, 247, 251: a break.
  EXPECT_EQ(Serve("W", "W"), TooLarge("W") + "Send W for this list\r\n" + std::string(48, 'x') +
                                 "\r\n"
                                 "73\r\n"
                                 "\r\n"
                                 "Continued in split  6\r\n"
                                 "/EX\r\n"
                                 "SP N0CALL < ZORDAX\r\n"
                                 "Talsplit # 6  > W\r\n"
                                 "Continued from split  5\r\n"
                                 "\r\n" +
                                 kSignature);
}

TEST_P(DatabaseTest, RefusalThatComesBackEndsWithTheNotice) {
  request.policy.size_limit = 500;
  const std::string line = std::string(98, 't') + "\r\n";
  WriteFile("ZORDAX.TRL", line + line + line + line + "never sent\r\n");
  std::string big;
  for (int i = 0; i < 12; ++i) big += "Subject: " + std::string(39, 'a') + "\r\n";
  // The notice (175 bytes) takes three trailer lines (475); the fourth would bring 575 and
  // is taken out again, and no line after it is added.
  struct Case {
    const char* label;
    const char* subject;
    const char* key;
    std::string database;
  } cases[] = {
      {"refused catalogue", "WHAT", "", big},
      // The None-found reply (154 bytes) is refused at its fourth trailer line (554); the
      // sender gets the notice, not the None-found reply again.
      {"None-found refused by its trailer", "4", "4", kExampleDatabase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    files.Remove("ZORDAX.OUT");
    WriteFile("ZORDAX.DAT", c.database);
    EXPECT_EQ(Serve(c.subject, c.subject, c.key),
              TooLarge(c.subject) + line + line + line + kSignature);
  }
}

// A run caches a database file that is small enough and has not changed for a second, serves
// the requests after from it, and drops it as soon as the file that opens is another version.
TEST_F(DatabaseServeTest, CachesASettledSmallFileUntilItChanges) {
  std::string big;
  while (big.size() <= kLargestCachedDatabase) big += kExampleDatabase;
  WriteFile("BIG.DAT", big);
  auto settled = [this](const char* name) {
    return VersionSettled(files, files.InfoOf(name).version);
  };
  EXPECT_FALSE(settled("ZORDAX.DAT"));  // just written
  files.now_ns += 1000000000;           // a second later
  ASSERT_TRUE(settled("ZORDAX.DAT") && settled("BIG.DAT"));

  const std::string catalogue = Serve("W", "W");
  ASSERT_NE(run.database_image, nullptr);
  const DatabaseImage* cached = run.database_image.get();
  files.Remove("ZORDAX.OUT");
  EXPECT_EQ(Serve("W", "W"), catalogue);
  EXPECT_EQ(run.database_image.get(), cached);
  files.Remove("ZORDAX.OUT");
  const std::string record = Serve("12", "12", "12");
  EXPECT_NE(record.find("second line of record 12"), std::string::npos);
  EXPECT_EQ(run.database_image.get(), cached);

  // A changed file is scanned as it now stands; being fresh, it is not cached.
  WriteFile("ZORDAX.DAT", std::string(kExampleDatabase) + "Subject: 77 New\r\n");
  files.Remove("ZORDAX.OUT");
  EXPECT_NE(Serve("W", "W").find(": 77 New\r\n"), std::string::npos);
  EXPECT_EQ(run.database_image, nullptr);

  // A file larger than the largest cached is scanned for every request.
  run.request_file = "BIG.IN";
  request.policy.split_size = request.policy.size_limit = 1e9;
  files.Remove("ZORDAX.OUT");
  EXPECT_NE(Serve("W", "W").find(": 40 Local nets\r\n"), std::string::npos);
  EXPECT_EQ(run.database_image, nullptr);
}

}  // namespace
}  // namespace talvorin
