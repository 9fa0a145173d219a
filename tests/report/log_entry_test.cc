// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "report/log_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace talvorin {
namespace {

// The rows pair a line with the form it must be read as. The fields of an entry are checked too,
// with the date as one number, year first: "12-22-2026" gives 20261222. The zeros and empty
// strings of the other rows are not compared.
TEST(ReadLogLine, EveryLineOfTheLog) {
  struct Case {
    const char* line;
    LogLine form;
    int date;
    const char* sender;
    const char* subject;
    const char* status;
  };
  // Two spaces follow the time, then come the sender, a space, the subject and the status between
  // its marks. The last pair of marks holds the status, so "A ** B ** OK **" splits into "A ** B"
  // and "OK". "Not recognized  **" has two spaces before its mark, and one of them stays in the
  // status. Month 13, hour 24, slashes in the date, a single space after the time or a missing
  // sender make the line damaged.
  const Case cases[] = {
      {"12-22-2026 10:11:12  N0CALL W ** OK **", LogLine::kEntry, 20261222, "N0CALL", "W", "OK"},
      {"01-02-2027 23:59:59  N0CALL@HUB.#NE.MA.USA.NA FILE 12 ** OK **", LogLine::kEntry, 20270102,
       "N0CALL@HUB.#NE.MA.USA.NA", "FILE 12", "OK"},
      {"12-22-2026 10:11:12  N1ABC  ** Blank Subject **", LogLine::kEntry, 20261222, "N1ABC", "",
       "Blank Subject"},
      {"12-22-2026 10:11:12  N1ABC  ** NS **", LogLine::kEntry, 20261222, "N1ABC", "", "NS"},
      {"12-22-2026 10:11:12  N1ABC HELP ** Not recognized  **", LogLine::kEntry, 20261222, "N1ABC",
       "HELP", "Not recognized "},
      // A subject may hold the marks of the status itself.
      {"12-22-2026 10:11:12  N1ABC A ** B ** OK **", LogLine::kEntry, 20261222, "N1ABC", "A ** B",
       "OK"},
      {"*** Talvorin aborted, not enough memory available try re-booting system",
       LogLine::kLowMemory, 0, "", "", ""},
      {"*** Talvorin restarted QTH.IN at its beginning: not proven the file a killed run left",
       LogLine::kRestart, 0, "", "", ""},
      {"------------------------------------------------------------------", LogLine::kSeparator, 0,
       "", "", ""},
      {"SP N0BBS < ZORDAX", LogLine::kSendLine, 0, "", "", ""},
      {"TALVO log >12-22-2026 10:11:12", LogLine::kTitle, 0, "", "", ""},
      {"", LogLine::kBlank, 0, "", "", ""},
      // Torn, cut and edited lines.
      {"12-22-2026 10:11:12  N0CALL W ** O", LogLine::kDamaged, 0, "", "", ""},
      {"12-22-2026 10:11:12  N0CALL W", LogLine::kDamaged, 0, "", "", ""},
      {"12-22-2026 10:11", LogLine::kDamaged, 0, "", "", ""},
      {"13-22-2026 10:11:12  N0CALL W ** OK **", LogLine::kDamaged, 0, "", "", ""},
      {"12-22-2026 24:11:12  N0CALL W ** OK **", LogLine::kDamaged, 0, "", "", ""},
      {"12/22/2026 10:11:12  N0CALL W ** OK **", LogLine::kDamaged, 0, "", "", ""},
      {"12-22-2026 10:11:12 N0CALL W ** OK **", LogLine::kDamaged, 0, "", "", ""},
      {"12-22-2026 10:11:12   W ** OK **", LogLine::kDamaged, 0, "", "", ""},
      {"-----------------------------------------------------------------", LogLine::kDamaged, 0,
       "", "", ""},
      {"hello", LogLine::kDamaged, 0, "", "", ""},
      {"*** Talvorin restarted  at its beginning: not proven the file a killed run left",
       LogLine::kDamaged, 0, "", "", ""},
      {"*** Talvorin restarted ZORDAX.IN at its beginning: not proven the file a killed",
       LogLine::kDamaged, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogEntry entry;
    // A wrong form ends the test here, since fields read from a line of another form would say
    // nothing.
    ASSERT_EQ(ReadLogLine(c.line, &entry), c.form);
    if (c.form != LogLine::kEntry) continue;
    EXPECT_EQ(entry.date, c.date);
    EXPECT_EQ(entry.sender, c.sender);
    EXPECT_EQ(entry.subject, c.subject);
    EXPECT_EQ(entry.status, c.status);
  }
}

// The status outranks the subject: "W" is a catalogue request when answered "OK" but not when its
// status is "Not recognized ", and server mail is told by its status as well.
TEST(KindOfRequest, AsTheDispatchTellsThem) {
  struct Case {
    const char* subject;
    const char* status;
    RequestKind kind;
    const char* key;
  };
  // The key of a record is its number, or a space and the subject's first word where no number is
  // found, so a word cannot equal a number. "W2 7A" gives "7": the 2 inside a word does not count,
  // while the 7 that starts one does. The 26 letters are cut to 20 after the space.
  const Case cases[] = {
      {"W", "OK", RequestKind::kCatalogue, ""},
      {"WHAT", "OK", RequestKind::kCatalogue, ""},
      {"WD", "OK", RequestKind::kList, ""},
      {"I", "OK", RequestKind::kInformation, ""},
      {"INFO", "OK", RequestKind::kInformation, ""},
      {"", "Blank Subject", RequestKind::kInformation, ""},
      {"", "NS", RequestKind::kInformation, ""},
      {"W", "Not recognized ", RequestKind::kNotRecognized, ""},
      // Server mail: a reply coming back is no record asked for.
      {"Accepted > W", "Not answered: server mail", RequestKind::kServerMail, ""},
      {"FILE 12", "OK", RequestKind::kRecord, "12"},
      {"99", "OK", RequestKind::kRecord, "99"},
      {"INFORMATION", "OK", RequestKind::kRecord, " INFORMATION"},
      {"W2 7A", "OK", RequestKind::kRecord, "7"},
      {"HELP ME", "OK", RequestKind::kRecord, " HELP"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "OK", RequestKind::kRecord, " ABCDEFGHIJKLMNOPQRST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    LogEntry entry;
    entry.subject = c.subject;
    entry.status = c.status;
    // Filled beforehand, so that the rows expecting "" also prove that a request for no record
    // clears the key.
    std::string key = "left over";
    EXPECT_EQ(KindOfRequest(entry, &key), c.kind);
    EXPECT_EQ(key, c.key);
  }
}

// Both forms give the same number. A date refused gives 0: here a month 13, a day of one digit and
// a plain word.
TEST(ParseDate, BothForms) {
  EXPECT_EQ(ParseDate("2026-12-01"), 20261201);
  EXPECT_EQ(ParseDate("12-01-2026"), 20261201);
  EXPECT_EQ(ParseDate("2026-13-01"), 0);
  EXPECT_EQ(ParseDate("2026-12-1"), 0);
  EXPECT_EQ(ParseDate("yesterday"), 0);
  EXPECT_EQ(IsoDate(20261201), "2026-12-01");
}

// The heading must match to the letter: the form with two spaces and "ERROR" in capitals is
// refused, and so is a heading that lacks its number.
TEST(IsErrorHeading, TheFirstLineOfAnEntry) {
  int number = 0;
  EXPECT_TRUE(IsErrorHeading("*** Talvorin *** Execution error # 53", &number));
  EXPECT_EQ(number, 53);
  EXPECT_FALSE(IsErrorHeading("*** Talvorin *** Execution error # ", &number));
  EXPECT_FALSE(IsErrorHeading("*** Talvorin ***  Execution ERROR # 53", &number));
}

}  // namespace
}  // namespace talvorin
