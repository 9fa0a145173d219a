// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The information service: titles, greeting, part breaks, hold file, server trailer, the
// not-found reply and the files named for the error trap.

#include "info/information_reply.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "context/execution_error.h"
#include "files/file_names.h"
#include "files/text_reader.h"
#include "support/random_text.h"
#include "support/server_test.h"

namespace talvorin {
namespace {

const std::string kSend = "SP N0CALL < ZORDAX\r\n";
const std::string kEnd = "\r\nTalvorin V2.12A\r\n\r\n/EX\r\n";

// The seven lines that stand between part `part - 1` and part `part`.
std::string Break(int part) {
  return "\r\nContinued in Split # " + std::to_string(part) + "\r\n/EX\r\n" + kSend + "Split # " +
         std::to_string(part) + " > Information\r\nContinued from Split # " +
         std::to_string(part - 1) + "\r\n\r\n";
}

class InformationTest : public ServerTest {
 protected:
  InformationTest() {
    request.message.send_line = "SP N0CALL < ZORDAX";
    request.policy.split_size = 100;
  }

  // Runs the service with `status` ("NS" for a blank subject, as the dispatch gives it) and
  // returns the status text it leaves.
  std::string Send(std::string status = "OK") {
    if (cache_trailer)
      CacheTrailers({ServerTrailerName(run.setup.directory_prefix, ServerName(run.request_file))});
    request.status_text = status;
    request.blank_subject = status == "NS";
    return SendInformationReply(run, request);
  }

  bool cache_trailer = false;  // serve with the trailer cached by a request before
};

// Every case runs twice: once reading the trailer, once from a copy of it cached from an earlier
// request, which must give the same replies byte for byte.
class InformationBothWaysTest : public InformationTest, public ::testing::WithParamInterface<bool> {
 protected:
  InformationBothWaysTest() { cache_trailer = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(ReadAndCached, InformationBothWaysTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Cached" : "Read";
                         });

TEST_P(InformationBothWaysTest, SplitsBeforeTheLineThatCrossesTheSplitSize) {
  const std::string p(60, 'P'), q(60, 'Q'), r(30, 'R');
  WriteFile("ZORDAX.REP", p + "\r\n" + q + "\r\n" + r + "\r\n");
  WriteFile("ZORDAX.TRL", "trailer one\r\ntrailer two\r\n");
  WriteFile("ROTATE.TRL", " 2\r\nRotated\r\n");

  EXPECT_EQ(Send(), "OK");

  EXPECT_EQ(ReadFile("ZORDAX.OUT"), kSend + "Accepted > Information\r\n" + p + "\r\n" + Break(2) +
                                        q + "\r\n" + r +
                                        "\r\ntrailer one\r\ntrailer two\r\n\r\nRotated" + kEnd);
  EXPECT_EQ(run.last_file_opened, "ZORDAX.TRL");
}

TEST_P(InformationBothWaysTest, GreetsAKnownNameAndCountsItsAllowance) {
  // A 40-byte line brings a known name's count to exactly 100, which does not break; the next
  // byte does. Without a known name the count stays at 41.
  const std::string forty(40, 'a');
  WriteFile("ZORDAX.REP", forty + "\r\nb\r\n");
  struct Case {
    const char* name;
    bool known;
  };
  static const Case kCases[] = {{"", false},      {" ", false},  {"  ", false},
                                {"\x1FX", false}, {"   ", true}, {"Smith", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\"");
    files.Remove("ZORDAX.OUT");
    request.message.sender_name = c.name;
    EXPECT_EQ(Send("NS"), "Blank Subject");
    std::string expected = kSend + "No request > Sent Information\r\n";
    if (c.known) {
      expected += "Hello, " + std::string(c.name) +
                  " here is the information you requested\r\n\r\n" + forty + "\r\n" + Break(2);
    } else {
      expected += forty + "\r\n";
    }
    EXPECT_EQ(ReadFile("ZORDAX.OUT"), expected + "b\r\n" + kEnd);
  }
}

TEST_P(InformationBothWaysTest, SplitSizeZeroBreaksBeforeEveryNonEmptyLine) {
  WriteFile("ZORDAX.REP", "a\r\n\r\nb\r\n");
  request.policy.split_size = 0;
  Send();
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), kSend + "Accepted > Information\r\n" + Break(2) + "a\r\n\r\n" +
                                        Break(3) + "b\r\n" + kEnd);
}

TEST_P(InformationBothWaysTest, FirstLineOverTheSizeLeavesTheFirstMessageWithoutText) {
  WriteFile("ZORDAX.REP", std::string(101, 'x') + "\r\n");
  WriteFile("ZORDAX.TRL", std::string(500, 't') + "\r\n" + std::string(500, 'u') + "\r\n");
  Send();
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), kSend + "Accepted > Information\r\n" + Break(2) +
                                        std::string(101, 'x') + "\r\n" + std::string(500, 't') +
                                        "\r\n" + std::string(500, 'u') + "\r\n" + kEnd);
}

TEST_P(InformationBothWaysTest, EmptyInformationFileSendsTheFrameAndCreatesTheTrailer) {
  WriteFile("ZORDAX.REP", "");
  Send();
  EXPECT_EQ(ReadFile("ZORDAX.OUT"), kSend + "Accepted > Information\r\n" + kEnd);
  EXPECT_EQ(ReadFile("ZORDAX.TRL"), "");
}

TEST_P(InformationBothWaysTest, MissingFileGivesTheNotFoundReplyAndKeepsTheStatus) {
  WriteFile("ROTATE.TRL", " 2\r\nA\r\nB\r\n");
  static const char* const kStatuses[] = {"OK", "NS"};
  for (const char* status : kStatuses) {
    SCOPED_TRACE(status);
    files.Remove("ZORDAX.OUT");
    request.message.sender_name = "";
    EXPECT_EQ(Send(status), status);
    EXPECT_EQ(ReadFile("ZORDAX.OUT"),
              kSend +
                  "File not found > Information\r\nThe information file has not been provided by "
                  "the sysop at this time\r\n\r\nA" +
                  kEnd);
    request.message.sender_name = "Smith";
    Send(status);
    EXPECT_EQ(ReadFile("ROTATE.TRL"), " 2\r\nA\r\nB\r\n");  // advanced twice, back to 2
  }
  EXPECT_EQ(ReadFile("ZORDAX.OUT"),
            kSend +
                "File not found > Information\r\nThe information file has not been provided by the "
                "sysop at this time\r\n\r\nA" +
                kEnd + kSend +
                "File not found > Information\r\nSorry, Smith\r\n\r\nThe information file has not "
                "been provided by the sysop at this time\r\n\r\nB" +
                kEnd);
  EXPECT_EQ(ReadFile("ZORDAX.TRL"), "");
  EXPECT_EQ(run.last_file_opened, "ZORDAX.OUT");
}

// Random information files, with every line end, end-of-file mark, byte-order mark and long
// line the copy meets, sent with split sizes from one line a part to none at all, greeted or
// not, held or not: the reply is the one that the file's lines written out plainly (LF lines,
// no marks, each line copied on its own) give, byte for byte.
TEST_F(InformationTest, ACopyOfBlocksSendsWhatThePlainLinesOfTheFileGive) {
  std::mt19937 rng(226);
  const float split_sizes[] = {0, 40, 3000, 70000, 1e9};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::string text = RandomDatabase(rng, 1000 + rng() % 200000, round % 2 == 0);
    request.policy.split_size = split_sizes[rng() % 5];
    request.policy.hold = rng() % 4 == 0;
    request.message.sender_name = rng() % 2 ? "ANNE" : "";
    WriteFile("ZORDAX.REP", text);
    std::string plain;
    {
      TextReader lines(files, "ZORDAX.REP");
      lines.SkipByteOrderMark();
      std::string_view line;
      // Lone LFs, which the copy mends one line at a time, as it always did: CR LF only after
      // a line that ends with CR, which LF alone would take from it.
      while (lines.NextLine(&line)) plain.append(line).append(line.ends_with('\r') ? "\r\n" : "\n");
    }
    const std::string output =
        request.policy.hold ? HoldFileName(request.policy.split_size) : "ZORDAX.OUT";
    auto send = [&](const std::string& bytes) {
      WriteFile("ZORDAX.REP", bytes);
      if (FileExists(output)) files.Remove(output);
      EXPECT_EQ(Send(), "OK");
      return ReadFile(output);
    };
    EXPECT_EQ(send(text), send(plain));
  }
}

TEST_P(InformationBothWaysTest, HoldSendsEveryPartToTheHoldFile) {
  WriteFile("ZORDAX.REP", "first\r\nsecond\r\n");
  request.policy.split_size = 8;
  request.policy.hold = true;
  Send();
  EXPECT_EQ(ReadFile("8.OUT"),
            kSend + "Accepted > Information\r\nfirst\r\n" + Break(2) + "second\r\n" + kEnd);
  EXPECT_FALSE(FileExists("ZORDAX.OUT"));

  files.Remove("ZORDAX.REP");
  Send();
  EXPECT_FALSE(FileExists("ZORDAX.OUT"));
  EXPECT_NE(ReadFile("8.OUT").find("File not found > Information"), std::string::npos);
  // One output of the run, flushed once at its end for all the replies it holds.
  ASSERT_EQ(run.progress.outputs.size(), 1u);
  EXPECT_EQ(run.progress.outputs[0].name, "8.OUT");
}

TEST_P(InformationBothWaysTest, PrefixAppliesToTheTextAndTrailerButNotTheHoldFile) {
  files.MakeDirectory("info");
  WriteFile("info/zordax.rep", "text\r\n");
  run.setup.directory_prefix = "INFO\\";
  request.policy.split_size = 800;
  request.policy.hold = true;
  Send();
  EXPECT_EQ(ReadFile("800.OUT"), kSend + "Accepted > Information\r\ntext\r\n" + kEnd);
  EXPECT_TRUE(FileExists("info/ZORDAX.TRL"));
  EXPECT_FALSE(FileExists("ZORDAX.TRL"));
  EXPECT_EQ(run.last_file_opened, "INFO\\ZORDAX.TRL");
}

TEST(HoldFileName, NumberTextWithoutTheLeadingBlank) {
  struct Case {
    float split_size;
    const char* name;
  };
  static const Case kCases[] = {
      {800, "800.OUT"},
      {2000, "2000.OUT"},
      {800.5f, "800.5.OUT"},
      {0.5f, "0.5.OUT"},
      {0.1f, "0.1.OUT"},
      {0, "0.OUT"},
      {-0.0f, "0.OUT"},
      {-3, "-3.OUT"},
      {-2.5f, "-2.5.OUT"},
      {1e7f, "10000000.OUT"},
      {16777216.0f, "16777216.OUT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HoldFileName(c.split_size), c.name);
  }
}

// A file that cannot be opened raises with its name as the last file opened, and the output
// file is cut back to what it held before this request.
TEST_F(InformationTest, FailedOpenNamesTheFileAndTakesTheReplyBack) {
  struct Case {
    const char* directory;  // the entry made a directory
    bool hold;
    const char* output;
  };
  static const Case kCases[] = {
      {"ZORDAX.TRL", false, "ZORDAX.OUT"},
      {"ZORDAX.TRL", true, "100.OUT"},
      {"ZORDAX.OUT", false, "ZORDAX.OUT"},
      {"100.OUT", true, "100.OUT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.directory) + (c.hold ? " hold" : ""));
    files = MemoryFileSystem();  // a fresh machine for every case
    run.progress.outputs.clear();
    WriteFile("ZORDAX.REP", "text\r\n");
    files.MakeDirectory(c.directory);
    if (std::string(c.output) != c.directory) WriteFile(c.output, "earlier reply\r\n");
    request.policy.hold = c.hold;
    run.last_file_opened = "ZORDAX.IN";
    try {
      Send();
      ADD_FAILURE() << "no execution error";
    } catch (const ExecutionError& error) {
      EXPECT_EQ(error.number, kErrPathFileAccess);
    }
    EXPECT_EQ(run.last_file_opened, c.directory);
    if (std::string(c.output) != c.directory) {
      EXPECT_EQ(ReadFile(c.output), "earlier reply\r\n");
    }
  }
}

}  // namespace
}  // namespace talvorin
