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

namespace {

// The header test of a line that is given in pieces, as CutSenderCall makes it on a whole
// line: only the first "<" counts, the byte after it is skipped, and the call runs to the
// next blank.
class HeaderScan {
 public:
  void Feed(std::string_view piece) {
    size_t i = 0;
    while (i < piece.size() && state_ != State::kDone) {
      switch (state_) {
        case State::kAngle: {
          const size_t angle = piece.find('<', i);
          if (angle == std::string_view::npos) return;
          i = angle + 1;
          state_ = State::kSkip;
          break;
        }
        case State::kSkip:
          ++i;
          state_ = State::kCall;
          break;
        case State::kCall: {
          const size_t blank = piece.find(' ', i);
          call_.append(piece.substr(i, blank == std::string_view::npos ? blank : blank - i));
          if (blank == std::string_view::npos) return;
          header_ = !call_.empty();
          state_ = State::kDone;
          break;
        }
        case State::kDone:
          break;
      }
    }
  }
  // At the end of the line: true, with the call, when it was a header.
  bool Found(std::string* call) {
    if (header_) call->swap(call_);
    return header_;
  }

 private:
  enum class State { kAngle, kSkip, kCall, kDone };
  State state_ = State::kAngle;
  std::string call_;
  bool header_ = false;
};

// Reads the next line in pieces; true when it is a "/EX" line. False at the end of the file.
bool PassOverLine(TextReader& requests, bool* end_line) {
  std::string_view piece;
  bool ends = false;
  if (!requests.NextPiece(&piece, &ends)) return false;
  // Only the line's first three bytes after its blanks count, which may come in later pieces.
  std::string start;
  bool blanks = true;
  for (;;) {
    if (blanks) {
      piece = TrimLeft(piece);
      blanks = piece.empty();
    }
    if (!blanks && start.size() < 3) start.append(piece.substr(0, 3 - start.size()));
    if (ends) break;
    requests.NextPiece(&piece, &ends);
  }
  *end_line = IsEndLine(start);
  return true;
}

}  // namespace

bool FindNextHeader(TextReader& requests, bool inside_message, std::string* call,
                    int64_t* header_at) {
  bool end_line = false;
  while (inside_message && PassOverLine(requests, &end_line)) inside_message = !end_line;
  for (;;) {
    if (requests.AtEnd()) return false;
    *header_at = static_cast<int64_t>(requests.Position());
    HeaderScan scan;
    std::string_view piece;
    bool ends = false;
    while (!ends && requests.NextPiece(&piece, &ends)) scan.Feed(piece);
    if (scan.Found(call)) return true;
  }
}

bool ReadNextRequest(ServerContext& ctx, TextReader& requests) {
  RequestMessage& request = ctx.request;
  RequestPlace& place = ctx.place;
  std::string call;
  place.searched = true;
  int64_t header_at;
  const bool found = FindNextHeader(requests, place.inside_message, &call, &header_at);
  place.inside_message = false;
  place.next = static_cast<int64_t>(requests.Position());
  if (!found) return false;
  place.header_at = header_at;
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

  // A message ends at its "/EX" line; one that is the first body line or ends the forwarding
  // block is read here, and the header search goes on right after it.
  bool ended = IsEndLine(first);
  std::string home;
  if (!ended && Contains(first, "@")) {
    // The forwarding block: the lines after the first that hold "R:". The home BBS comes from
    // the line read before the last one, which is the lowest "R:" line when the block ends on
    // another line.
    std::string before = first;
    std::string last = std::move(first);
    while (!requests.AtEnd()) {
      before.swap(last);
      requests.ReadLine(&last);
      ended = IsEndLine(last);
      if (ended || !Contains(last, "R:")) break;
    }
    home = CutHomeBbs(before);
  }
  request.sender_address = home.empty() ? request.sender_call : request.sender_call + "@" + home;
  request.send_line = "SP " + request.sender_address + " < " + ctx.setup.server_address;
  place.next = static_cast<int64_t>(requests.Position());
  place.inside_message = !ended;
  return true;
}

}  // namespace talvorin
