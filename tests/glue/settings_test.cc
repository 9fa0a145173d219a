// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "glue/settings.h"

#include <gtest/gtest.h>

namespace talvorin::glue {
namespace {

// Comments and blank lines passed over, the first line that sets a key wins, blanks and one
// pair of quotes around the value dropped; a line that sets nothing the glue knows (no `=`, an
// unknown key) is kept as it stands, and TALVORIN_GLUE_CONF inside the file is left out.
TEST(Settings, ReadAsTheGlueReadsItsSettingsFile) {
  const Settings settings("glue.conf",
                          "# TALVORIN_DIR=/commented\r\n"
                          "  TALVORIN_CALLBOOK = \"/var/lib/talvorin/callbook.txt\" \r\n"
                          "TALVORIN_DIR=/srv/one\n"
                          "\n"
                          "TALVORIN_DIR=/srv/two\n"
                          "TALVORIN_SERVER\n"
                          "TALVORIN_GLUE_CONF=/elsewhere\n"
                          "talvorin_dir=/lower\n"
                          "SAMAPI='7'");
  EXPECT_EQ(settings.Get("TALVORIN_CALLBOOK", std::nullopt).value,
            "/var/lib/talvorin/callbook.txt");
  const Setting dir = settings.Get("TALVORIN_DIR", std::nullopt);
  EXPECT_EQ(dir.value, "/srv/one");
  EXPECT_EQ(dir.From(), " (from glue.conf)");
  EXPECT_EQ(settings.Get("SAMAPI", std::nullopt).value, "7");
  EXPECT_EQ(settings.Get("TALVORIN_SERVER", std::nullopt).source, "");
  EXPECT_EQ(settings.Get("TALVORIN_IMPORT", std::nullopt).From(), "");
  std::vector<std::string> strays;
  for (const SettingsLine& line : settings.lines())
    if (!line.setting) strays.push_back(line.text);
  EXPECT_EQ(strays, (std::vector<std::string>{"TALVORIN_SERVER", "talvorin_dir=/lower"}));
}

// The environment wins over the file, even when it sets a variable to nothing.
TEST(Settings, TheEnvironmentWins) {
  const Settings settings("glue.conf", "TALVORIN_DIR=/srv/file\n");
  EXPECT_EQ(settings.Get("TALVORIN_DIR", "/srv/env").From(), " (from the environment)");
  EXPECT_EQ(settings.Get("TALVORIN_DIR", "").value, "");
  const Settings missing("/nonexistent/glue.conf");
  EXPECT_FALSE(missing.read());
  EXPECT_EQ(missing.Get("TALVORIN_DIR", std::nullopt).value, "");
}

TEST(Settings, TheFileNamedOrTheDefault) {
  EXPECT_EQ(SettingsFileName(""), "/etc/talvorin/glue.conf");
  EXPECT_EQ(SettingsFileName("/srv/glue.conf"), "/srv/glue.conf");
}

}  // namespace
}  // namespace talvorin::glue
