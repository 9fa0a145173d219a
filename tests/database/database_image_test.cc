// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "database/database_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvorin {
namespace {

// The headings of an image are the lines that a scan of the file takes for headings, each with
// the lines of its record, whatever the line ends and end-of-file mark.
TEST(DatabaseImage, HeadingsAreThoseAScanFinds) {
  struct Case {
    const char* label;
    std::string bytes;
    std::vector<std::string> headings;
    std::vector<std::string> records;
  } cases[] = {
      {"CR LF lines",
       "Lead\r\nSubject: 1 a\r\nbody\r\nSubject: 2 b\r\n",
       {"Subject: 1 a", "Subject: 2 b"},
       {"body\r\n", ""}},
      {"LF lines and a last line without its end",
       "Subject:\nx\nSubject: 9\n\nlast",
       {"Subject:", "Subject: 9"},
       {"x\n", "\nlast"}},
      {"a lone CR is part of the line",
       "Subject: a\rSubject: b\r\n",
       {"Subject: a\rSubject: b"},
       {""}},
      {"the end-of-file mark hides what follows",
       "Subject: a\r\n\x1aSubject: hidden\r\n",
       {"Subject: a"},
       {""}},
      {"a byte-order mark at the start is passed over",
       "\xEF\xBB\xBFSubject: 1 a\r\nbody\r\n",
       {"Subject: 1 a"},
       {"body\r\n"}},
      {"a byte-order mark further on is a byte of its line",
       "x\r\n\xEF\xBB\xBFSubject: 2\r\n",
       {},
       {}},
      {"no heading", "subject: lower\r\n Subject: indented\r\n", {}, {}},
      {"empty", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DatabaseImage image(c.bytes, FileVersion{});
    std::vector<std::string> headings, records;
    std::string catalogue;
    for (size_t i = 0; i < image.heading_count(); ++i) {
      headings.emplace_back(image.heading(i));
      records.emplace_back(image.record_lines(i));
      catalogue += std::string(image.heading(i).substr(7)) + "\r\n";
      EXPECT_EQ(image.catalogue_end(i), catalogue.size());
    }
    EXPECT_EQ(headings, c.headings);
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(image.catalogue(0, image.heading_count()), catalogue);
    if (image.heading_count() > 1) {
      EXPECT_EQ(image.catalogue(1, 2),
                catalogue.substr(image.catalogue_end(0),
                                 image.catalogue_end(1) - image.catalogue_end(0)));
    }
  }
}

}  // namespace
}  // namespace talvorin
