// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Requests appended to a request file: talvorin's progress record beside an empty request file
// can only be about a file deleted since, and goes with the first append.

#include "glue/take_in.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_glue_system.h"

namespace talvorin::glue {
namespace {

TEST(AppendRequests, DropsTheProgressRecordOfAnEmptyRequestFileOnly) {
  struct {
    const char* file;    // appended to, in /s
    const char* before;  // its bytes before (nullptr: missing)
    bool progress_stays;
  } const cases[] = {
      {"ZORDAX.IN", nullptr, false},     {"ZORDAX.IN", "", false},
      {"zordax.in", "", false},          {"ZORDAX.IN", "SP ZORDAX < N0RA\n", true},
      {"ZORDAX.IN.kept", nullptr, true}, {".ZORDAX.queue", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    MemoryGlueSystem m;
    const std::string path = std::string("/s/") + c.file;
    m.Put(path + ".progress", "record");
    if (c.before) m.Put(path, c.before);
    std::string error;
    ASSERT_TRUE(AppendRequests(m, path, "SP ZORDAX < N0CALL\n", &error)) << error;
    EXPECT_EQ(m.Has(path + ".progress"), c.progress_stays);
    EXPECT_EQ(m.Get(path), std::string(c.before ? c.before : "") + "SP ZORDAX < N0CALL\n");
  }
}

TEST(AppendRequests, AppendsNothingWhenTheStaleRecordStays) {
  MemoryGlueSystem m;
  m.Put("/s/ZORDAX.IN.progress", "record");
  m.fail_at = 2;  // the append is the first operation, the record's removal the second
  std::string error;
  EXPECT_FALSE(AppendRequests(m, "/s/ZORDAX.IN", "SP ZORDAX < N0CALL\n", &error));
  EXPECT_EQ(m.Get("/s/ZORDAX.IN"), "");
  EXPECT_TRUE(m.Has("/s/ZORDAX.IN.progress"));
}

}  // namespace
}  // namespace talvorin::glue
