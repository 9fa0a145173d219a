// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/read_request.h"

#include "callbook/lookup_callbook.h"
#include "text/text.h"

namespace talvorin {

bool CutSenderCall(std::string_view line, std::string* call) {
  size_t angle = line.find('<');
  if (angle == std::string_view::npos) return false;
  size_t start = angle + 2;  // the byte right after "<" is skipped: a blank in the BBS's form
  if (start >= line.size()) return false;
  size_t blank = line.find(' ', start);
  if (blank == std::string_view::npos || blank == start) return false;
  call->assign(line.substr(start, blank - start));
  return true;
}

bool IsEndLine(std::string_view line) {
  std::string_view rest = TrimLeft(line);
  return rest.size() >= 3 && UpperCase(rest.substr(0, 3)) == "/EX";
}

std::string CutHomeBbs(std::string_view line) {
  size_t at = line.find('@');
  if (at == std::string_view::npos) return std::string();
  std::string_view word = line.substr(at + 1);
  word = word.substr(0, word.find(' '));
  if (!word.empty() && word.front() == ':') word.remove_prefix(1);
  while (!word.empty() && static_cast<unsigned char>(word.back()) <= 32) word.remove_suffix(1);
  return std::string(word);
}

bool ReadNextRequest(ServerContext& ctx, TextReader& requests) {
  RequestMessage& request = ctx.request;
  std::string line;
  std::string call;
  for (;;) {
    if (requests.AtEnd()) return false;
    requests.ReadLine(&line);
    if (CutSenderCall(line, &call)) break;
  }
  request.sender_call = call;
  // The lookup leaves the name alone when no callbook answers; it must not be the last sender's.
  request.sender_name.clear();
  LookupCallbook(ctx, request.sender_call, request.sender_name);
  request.subject = UpperCase(requests.ReadLine());

  // The first body line: the first that begins with a visible byte after its blanks.
  std::string first;
  do {
    requests.ReadLine(&first);
    std::string_view rest = TrimLeft(first);
    if (!rest.empty() && static_cast<unsigned char>(rest.front()) > 32) break;
  } while (!requests.AtEnd());

  std::string home;
  if (Contains(first, "@")) {
    // The forwarding block: the lines after the first that hold "R:". The home BBS comes from
    // the line read before the last one, which is the lowest "R:" line when the block ends on
    // another line.
    std::string before = first;
    std::string last = std::move(first);
    while (!requests.AtEnd()) {
      before.swap(last);
      requests.ReadLine(&last);
      if (IsEndLine(last) || !Contains(last, "R:")) break;
    }
    home = CutHomeBbs(before);
  }
  request.sender_address = home.empty() ? request.sender_call : request.sender_call + "@" + home;
  request.send_line = "SP " + request.sender_address + " < " + ctx.setup.server_address;
  return true;
}

}  // namespace talvorin
