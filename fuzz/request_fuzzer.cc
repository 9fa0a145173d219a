// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A whole run on a fuzzed request file, with database, information file, split table,
// ROTATE.TRL and callbook in place. Every reply must go to a sender whose header line stands
// where a message can begin: at the file's start or after the "/EX" line of the message before,
// which begins with "/EX" with nothing before it, as the BBS reads it. Every send line names
// one sender: it holds exactly one "<".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_fixture.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The lines of a file as a reader gives them: LF ends a line, a CR before it is dropped, a 1Ah
// byte ends the file.
std::vector<std::string> Lines(std::string bytes) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r' && !in.eof()) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The calls of the header lines that begin a message, found as simply as the rule says: a
// header is a line with a "<", one byte after it skipped, then a call up to a blank (a call
// holding a "<" makes no header); after a
// header, its subject line, then every line up to one whose first three bytes are "/EX" in any
// case belong to its message (blanks before "/EX" make it text).
std::set<std::string> CallsAtMessageStarts(const std::vector<std::string>& lines) {
  std::set<std::string> calls;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t angle = line.find('<');
    if (angle == std::string::npos || angle + 2 >= line.size()) continue;
    const size_t blank = line.find(' ', angle + 2);
    if (blank == std::string::npos || blank == angle + 2) continue;
    // A call with a "<" in it would name a second sender: no header.
    if (line.find('<', angle + 2) < blank) continue;
    calls.insert(Upper(line.substr(angle + 2, blank - angle - 2)));
    for (i += 2; i < lines.size(); ++i) {
      if (Upper(lines[i].substr(0, 3)) == "/EX") break;
    }
  }
  return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string requests = talvorin::FuzzBytes(data, size);
  talvorin::ResetStation();
  talvorin::PutFile("ZORDAX.IN", requests);
  talvorin::RunStation();

  const std::set<std::string> senders = CallsAtMessageStarts(Lines(requests));
  talvorin::MemoryFileSystem& files = talvorin::StationFiles();
  for (const std::string& name : files.Names()) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".OUT") continue;
    const std::string replies = files.Get(name);
    for (const std::string& line : Lines(replies)) {
      if (line.rfind("SP ", 0) != 0) continue;
      if (std::count(line.begin(), line.end(), '<') != 1) std::abort();  // a second sender
      const std::string address = Upper(line.substr(3));
      bool known = false;
      for (const std::string& call : senders) {
        known = known || (address.rfind(call, 0) == 0 && address.size() > call.size() &&
                          (address[call.size()] == '@' || address[call.size()] == ' '));
      }
      if (!known) std::abort();  // a reply to someone whose header is no message start
    }
  }
  return 0;
}
