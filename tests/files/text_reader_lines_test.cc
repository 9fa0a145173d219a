// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The text reader's in-place line reads: NextLine gives the lines ReadLine gives, and
// NextLineBeginning gives exactly the lines that begin with its prefix, wherever the reads cut
// the file; and the block searches under it answer as the byte-by-byte one, wherever the
// searched range begins and ends.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "files/text_reader.h"
#include "support/memory_file_system.h"
#include "support/random_text.h"
#include "text/line_scan.h"

namespace talvorin {
namespace {

MemoryFileSystem files;

void WriteFile(const std::string& name, const std::string& bytes) { files.Put(name, bytes); }

std::vector<std::string> ReadAll(const std::string& name) {
  TextReader reader(files, name);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(reader.ReadLine());
  return lines;
}

std::vector<std::string> ReadInPlace(const std::string& name) {
  TextReader reader(files, name);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.NextLine(&line)) lines.emplace_back(line);
  return lines;
}

std::vector<std::string> ReadBeginning(const std::string& name, std::string_view prefix) {
  TextReader reader(files, name);
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.NextLineBeginning(prefix, &line)) lines.emplace_back(line);
  return lines;
}

std::vector<std::string> Beginning(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) kept.push_back(line);
  }
  return kept;
}

// Files whose heading lines fall on every side of the reader's chunk edges: short lines, lines
// longer than a chunk, a heading cut after its first bytes, a last line without its line end,
// a line feed without CR, and a file that an end-of-file mark cuts.
std::vector<std::string> Files() {
  std::vector<std::string> files;
  for (size_t pad : {0, 1, 7, 8, 9, 4087, 4090, 4095, 4096, 65527, 65535, 65536, 70000}) {
    std::string text(pad, 'x');
    text += "\r\nSubject: 1 first\r\nbody\r\n";
    text += std::string(pad, 'y') + "Subject: not at the start\r\n";
    text += "Subject: 2 second\n" + std::string(3 * pad, 'z') + "\r\nSubject:\r\nSubjec";
    text += "\r\nSubject: 3 third";
    files.push_back(text);
    files.push_back("Subject: 0 at the start\r\n" + text + "\r\nSubject: 4\r\n");
    files.push_back(text + "\r\nSubject: 5 before the mark\r\n\x1aSubject: 6 after it\r\n");
  }
  std::string near_misses;  // lines that begin with part of the prefix, at every alignment
  for (int i = 0; i < 48; ++i) {
    near_misses += std::string(static_cast<size_t>(i % 17), 'w') + "\r\nS\r\nSubjec\r\nSubjectx";
    near_misses += "\nSubject:" + std::to_string(i) + "\r\nsubject: lower\r\n";
  }
  files.push_back(near_misses);
  files.push_back("");
  files.push_back("Subj");
  files.push_back("Subject:");
  return files;
}

TEST(TextReaderLines, NextLineGivesTheLinesOfReadLine) {
  for (const std::string& text : Files()) {
    SCOPED_TRACE(text.size());
    WriteFile("DATA.DAT", text);
    EXPECT_EQ(ReadInPlace("DATA.DAT"), ReadAll("DATA.DAT"));
  }
}

TEST(TextReaderLines, NextLineBeginningGivesExactlyTheLinesThatBeginSo) {
  for (const std::string& text : Files()) {
    SCOPED_TRACE(text.size());
    WriteFile("DATA.DAT", text);
    EXPECT_EQ(ReadBeginning("DATA.DAT", "Subject:"), Beginning(ReadAll("DATA.DAT"), "Subject:"));
  }
}

// Passing over the lines that do not hold a key loses no line that begins with the prefix and
// holds it: a key in a body line, in a heading after the mark, cut by a chunk's edge.
TEST(TextReaderLines, NextLineBeginningHoldingLosesNoHeadingThatHoldsTheKey) {
  std::vector<std::string> texts = Files();
  for (size_t pad : {65520, 65530, 65533, 65536}) {
    std::string text = "body 12 line\r\n" + std::string(pad, 'x') + "\r\nSubject: 12 cut\r\n";
    texts.push_back(text + "Subject: 2 x\r\n\x1aSubject: 12 after the mark\r\n");
    texts.push_back(std::string(pad, 'y') + "12\r\nSubject: 312\r\n");
    texts.push_back("Subject: " + std::string(pad, '1') + "2 long\r\nSubject: 12\r\n");
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    WriteFile("DATA.DAT", text);
    for (std::string_view key : {"1", "2", "12", "5 ", "6", "th", "Subject:"}) {
      SCOPED_TRACE(key);
      auto holding = [&](std::vector<std::string> lines) {
        std::erase_if(lines, [&](const std::string& line) {
          return !line.starts_with("Subject:") || line.find(key) == line.npos;
        });
        return lines;
      };
      TextReader reader(files, "DATA.DAT");
      std::vector<std::string> given;
      std::string_view line;
      while (reader.NextLineBeginningHolding("Subject:", key, &line)) {
        ASSERT_TRUE(line.starts_with("Subject:"));
        given.emplace_back(line);
      }
      EXPECT_EQ(holding(given), holding(ReadAll("DATA.DAT")));
    }
  }
}

// A reader of the same bytes in memory gives the lines that the file's reader gives.
TEST(TextReaderLines, AReaderInMemoryReadsAsTheFile) {
  for (const std::string& text : Files()) {
    SCOPED_TRACE(text.size());
    WriteFile("DATA.DAT", text);
    std::vector<std::string> lines, headings;
    std::string_view line;
    TextReader all(TextReader::InMemory{}, text);
    while (all.NextLine(&line)) lines.emplace_back(line);
    TextReader beginning(TextReader::InMemory{}, text);
    while (beginning.NextLineBeginning("Subject:", &line)) headings.emplace_back(line);
    EXPECT_EQ(lines, ReadInPlace("DATA.DAT"));
    EXPECT_EQ(headings, ReadBeginning("DATA.DAT", "Subject:"));
  }
}

// A byte-order mark is passed over only at the very start, from a file or from memory alike;
// the line after it begins at offset 3.
TEST(TextReaderLines, ByteOrderMarkPassedOverOnlyAtTheStart) {
  struct Case {
    std::string bytes;
    bool mark;
    std::vector<std::string> lines;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "first\r\nsecond\r\n",
       true,
       {"first", "second"}},
      {"\xEF\xBB\xBF", true, {}},
      {"\xEF\xBB\xBF\x1A"
       "after\r\n",
       true,
       {}},
      {"\xEF\xBB"
       "x\r\n",
       false,
       {"\xEF\xBB"
        "x"}},
      {"x\r\n\xEF\xBB\xBFy\r\n", false, {"x", "\xEF\xBB\xBFy"}},
      {" \xEF\xBB\xBFx\r\n", false, {" \xEF\xBB\xBFx"}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    WriteFile("MARK.CFG", c.bytes);
    TextReader file(files, "MARK.CFG");
    TextReader memory(TextReader::InMemory{}, c.bytes);
    for (TextReader* reader : {&file, &memory}) {
      EXPECT_EQ(reader->SkipByteOrderMark(), c.mark);
      EXPECT_EQ(reader->Position(), c.mark ? 3u : 0u);
      EXPECT_FALSE(reader->SkipByteOrderMark());  // once only
      std::vector<std::string> lines;
      while (!reader->AtEnd()) lines.push_back(reader->ReadLine());
      EXPECT_EQ(lines, c.lines);
    }
  }
}

TEST(TextReaderLines, ReadWholeTakesTheBytesAsTheyStandUpToTheLargest) {
  const std::string text = "a\r\n\x1a" + std::string(200000, 'b');  // many reads, mark kept
  WriteFile("DATA.DAT", text);
  TextReader whole(files, "DATA.DAT");
  std::string bytes;
  EXPECT_TRUE(whole.ReadWhole(&bytes, text.size()));
  EXPECT_EQ(bytes, text);
  EXPECT_TRUE(whole.AtEnd());
  FileVersion version;
  ASSERT_TRUE(whole.Version(&version));  // still open
  EXPECT_EQ(version.size, static_cast<int64_t>(text.size()));
  EXPECT_FALSE(VersionSettled(files, version));  // just written

  TextReader too_long(files, "DATA.DAT");
  bytes = "old";
  EXPECT_FALSE(too_long.ReadWhole(&bytes, text.size() - 1));
  EXPECT_EQ(bytes, "");
}

TEST(TextReaderLines, NextLineBeginningThenNextLineReadsOnAfterTheLineFound) {
  WriteFile("DATA.DAT", std::string(5000, 'x') + "\r\nSubject: 9\r\nbody 9\r\nSubject: 10\r\n");
  TextReader reader(files, "DATA.DAT");
  std::string_view line;
  ASSERT_TRUE(reader.NextLineBeginning("Subject:", &line));
  EXPECT_EQ(line, "Subject: 9");
  ASSERT_TRUE(reader.NextLine(&line));
  EXPECT_EQ(line, "body 9");
  ASSERT_TRUE(reader.NextLineBeginning("Subject:", &line));
  EXPECT_EQ(line, "Subject: 10");
  EXPECT_FALSE(reader.NextLineBeginning("Subject:", &line));
  EXPECT_FALSE(reader.NextLine(&line));
}

// Random databases, dense and sparse, read as a search reads them (the next heading, then some
// lines of its record) give the lines and positions that reading every line gives, wherever
// the end-of-file mark, a long line or a read's end falls.
TEST(TextReaderLines, NextLineBeginningReadsAsEveryLineReadInTurn) {
  std::mt19937 rng(26);
  for (int round = 0; round < 60; ++round) {
    const std::string text = RandomDatabase(rng, 1000 + rng() % 300000, round % 2 == 0);
    SCOPED_TRACE(round);
    WriteFile("DATA.DAT", text);
    struct Line {
      std::string text;
      size_t next;  // the position after it
      bool operator==(const Line&) const = default;
    };
    std::vector<Line> lines;
    TextReader plain(files, "DATA.DAT");
    const bool mark = plain.SkipByteOrderMark();
    std::string_view line;
    while (plain.NextLine(&line)) lines.push_back({std::string(line), plain.Position()});

    TextReader scan(files, "DATA.DAT");
    EXPECT_EQ(scan.SkipByteOrderMark(), mark);
    std::vector<Line> seen, expected;
    size_t next = 0;  // the index of the plain line the scan is at
    for (;;) {
      while (next < lines.size() && !lines[next].text.starts_with("Subject:")) ++next;
      const bool found = scan.NextLineBeginning("Subject:", &line);
      ASSERT_EQ(found, next < lines.size());
      if (!found) break;
      seen.push_back({std::string(line), scan.Position()});
      expected.push_back(lines[next++]);
      for (unsigned more = rng() % 4; more > 0 && next < lines.size(); --more, ++next) {
        ASSERT_TRUE(scan.NextLine(&line));
        seen.push_back({std::string(line), scan.Position()});
        expected.push_back(lines[next]);
      }
    }
    EXPECT_TRUE(seen == expected);
    EXPECT_FALSE(scan.NextLine(&line));
    EXPECT_TRUE(scan.AtEnd());
    EXPECT_EQ(scan.Consumed(), plain.Consumed());
  }
}

#if defined(__x86_64__)
// Every range [from, to) of texts dense with line feeds (lone and after CR), candidates, near
// misses and end-of-file marks (before, inside and after a heading), copied to storage of
// exactly its size so that a read past either end shows under the sanitizers: each block
// search finds the line feed or mark that the plain one finds.
TEST(LineScan, BlockSearchesAnswerAsThePlainOne) {
  std::string dense;
  for (int i = 0; i < 12; ++i) {
    dense += std::string(static_cast<size_t>(i * 5 % 23), 'x') + "\nS\nSubjec\nSubject";
    dense += "\n\nSubject:" + std::to_string(i) + "\r\nSSubject:\n";
  }
  std::string marked = dense;
  for (size_t at : {5, 40, 41, 47, 90, 200, 201}) marked[at % marked.size()] = '\x1a';
  marked += "\nSubj\x1a\nSubject:\x1a";
  std::string sparse = std::string(150, 'a') + "\r\nSubject: far\r\n" + std::string(70, 'b') +
                       "\r\r\n\r\n" + std::string(40, 'c') + "\nSub";
  std::string sparse_marked = sparse;
  sparse_marked[120] = '\x1a';
  for (const std::string& text : {dense, marked, sparse, sparse_marked}) {
    for (size_t from = 0; from < text.size(); ++from) {
      for (size_t to = from; to <= text.size(); ++to) {
        const std::vector<char> range(text.begin() + from, text.begin() + to);
        const char* begin = range.data();
        const char* end = begin + range.size();
        auto offset = [&](const char* found) { return found ? found - begin : -1; };
        const long expected = offset(FindLineBeginningOrMarkPlain(begin, end, "Subject:"));
        ASSERT_EQ(offset(FindLineBeginningOrMarkSse2(begin, end, "Subject:")), expected)
            << from << ".." << to;
        if (HasAvx2Scan()) {
          ASSERT_EQ(offset(FindLineBeginningOrMarkAvx2(begin, end, "Subject:")), expected)
              << from << ".." << to;
        }
        for (std::string_view key : {"1", "12", "10 ", "Subject:1"}) {
          if (HasAvx2Scan()) {
            ASSERT_EQ(offset(FindKeyOrMarkAvx2(begin, end, key)),
                      offset(FindKeyOrMarkPlain(begin, end, key)))
                << from << ".." << to << " " << key;
          }
        }
        ASSERT_EQ(offset(FindLineEndOrMarkSse2(begin, end)),
                  offset(FindLineEndOrMarkPlain(begin, end)))
            << from << ".." << to;
        size_t plain_feeds = 0, block_feeds = 0;
        ASSERT_EQ(offset(FirstLoneLineFeedSse2(begin, end, &block_feeds)),
                  offset(FirstLoneLineFeedPlain(begin, end, &plain_feeds)))
            << from << ".." << to;
        ASSERT_EQ(block_feeds, plain_feeds) << from << ".." << to;
        if (HasPopcount()) {
          ASSERT_EQ(offset(FirstLoneLineFeedPopcnt(begin, end, &block_feeds)),
                    offset(FirstLoneLineFeedPlain(begin, end, &plain_feeds)))
              << from << ".." << to;
          ASSERT_EQ(block_feeds, plain_feeds) << from << ".." << to;
        }
      }
    }
  }
}

// The plain search itself, on the cases that decide between a line and a mark.
TEST(LineScan, TheFirstOfALineBeginningAndAMarkIsFound) {
  struct Case {
    const char* label;
    std::string text;
    long expected;
  } cases[] = {
      {"a line beginning", "ab\nSubject: 1\n", 2},
      {"a mark before it", "a\x1a\nSubject: 1\n", 1},
      {"a mark after it", "ab\nSubject: 1\x1a", 2},
      {"a mark inside the prefix",
       "ab\nSubj\x1a"
       "ct: 1\n",
       7},
      {"a prefix cut by the range's end", "ab\nSubj", -1},
      {"a mark after a cut prefix", "ab\nSub\x1a", 6},
      {"neither", "ab\nsubject:\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const char* begin = c.text.data();
    const char* found = FindLineBeginningOrMarkPlain(begin, begin + c.text.size(), "Subject:");
    EXPECT_EQ(found ? found - begin : -1, c.expected);
  }
}
#endif

}  // namespace
}  // namespace talvorin
