// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/linux_file_system.h"
#include "report/figures.h"
#include "report/server_directory.h"
#include "support/temp_dir.h"

namespace talvorin {
namespace {

void Write(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

const std::string kSeparator(66, '-');

// Every "<" of the page opens one of the page's own tags, and every "&" one of the references
// it writes: text from a log that kept a markup character would show as one of neither.
void ExpectOnlyOwnMarkup(const std::string& html) {
  static const std::set<std::string> kTags = {
      "!DOCTYPE", "html", "head", "meta", "title", "style", "body", "h1",    "h2", "ul", "li", "b",
      "p",        "span", "i",    "svg",  "rect",  "text",  "div",  "table", "tr", "th", "td"};
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    size_t name = at + 1 + (html[at + 1] == '/');
    const size_t end = html.find_first_of(" >/", name);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(kTags.count(html.substr(name, end - name)))
        << "markup from a log at " << at << ": " << html.substr(at, 40);
  }
  for (size_t at = html.find('&'); at != std::string::npos; at = html.find('&', at + 1)) {
    const std::string rest = html.substr(at, 6);
    const bool reference = rest.starts_with("&amp;") || rest.starts_with("&lt;") ||
                           rest.starts_with("&gt;") || rest.starts_with("&quot;") ||
                           rest.starts_with("&#");
    EXPECT_TRUE(reference) << "a bare & at " << at << ": " << html.substr(at, 40);
  }
}

TEST(RenderHtml, HostileSenderSubjectHomeBbsAndLinesShownAsText) {
  ScopedTempDir dir;
  Write("TALVORIN.CFG", "N0BBS\r\nZORDAX\r\n \r\n1500\r\n0\r\n");
  // A sender, home BBS and subject as a forwarding BBS may write them; a line of the log that
  // is no entry; an error whose last file holds markup.
  Write("TALVO.LOG",
        "SP N0BBS < ZORDAX\r\nTALVO log >12-01-2026 08:00:00\r\n\r\n"
        "12-01-2026 09:30:00  N0<B>&\"X@<I>&\"HUB <SCRIPT>&\"Y ** OK **\r\n" +
            kSeparator + "\r\n<img src=x onerror=\"a&b\">\r\n");
  Write("ERROR.LOG",
        "*** Talvorin *** Execution error # 53\r\nFile not found <x>\r\n"
        "12-01-2026 09:30:00  N0CALL W ** OK **\r\nLast file opened <A&B>.TRL\r\n" +
            kSeparator + "\r\n");
  LinuxFileSystem files;
  Tallies tallies;
  CountServerDirectory(files, "ZORDAX", {}, "", tallies);
  const std::string html = RenderHtml(tallies, ComputeFigures(tallies));
  ExpectOnlyOwnMarkup(html);
  for (const char* shown : {
           "<td>N0&lt;B&gt;&amp;&quot;X@&lt;I&gt;&amp;&quot;HUB</td>",  // the sender
           "<td>&lt;I&gt;&amp;&quot;HUB</td>",                          // the home BBS
           "<td>&lt;SCRIPT&gt;&amp;&quot;Y (no number)</td>",           // the subject's word
           "<td>&lt;img src=x onerror=&quot;a&amp;b&quot;&gt;</td>",    // the unreadable line
           "<td>File not found &lt;x&gt;</td>",
           "<td>&lt;A&amp;B&gt;.TRL</td>",
       }) {
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace talvorin
