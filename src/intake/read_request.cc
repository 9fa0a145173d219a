// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/read_request.h"

#include "callbook/lookup_callbook.h"
#include "context/execution_error.h"
#include "files/fixed_lines.h"
#include "text/text.h"

namespace talvorin {

bool CutSenderCall(std::string_view line, std::string* call) {
  size_t angle = line.find('<');
  if (angle == std::string_view::npos) return false;
  size_t start = angle + 2;  // the byte right after "<" is skipped: a blank in the BBS's form
  if (start >= line.size()) return false;
  size_t blank = line.find(' ', start);
  if (blank == std::string_view::npos || blank == start) return false;
  // A "<" in the call would put a second sender into every send line: no call of a BBS has one.
  if (line.substr(start, blank - start).find('<') != std::string_view::npos) return false;
  call->assign(line.substr(start, blank - start));
  return true;
}

bool IsForwardingLine(std::string_view line) {
  return line.starts_with("R:") && Contains(line, "@");
}

bool IsHomeBbsByte(char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '.' || byte == '#' || byte == '-' || byte == '_';
}

std::string CutHomeBbs(std::string_view line, size_t* stop) {
  size_t at = line.find('@');
  if (at == std::string_view::npos) {
    if (stop != nullptr) *stop = line.size();
    return std::string();
  }
  size_t begin = at + 1;
  if (begin < line.size() && line[begin] == ':') ++begin;
  size_t end = begin;
  while (end < line.size() && IsHomeBbsByte(line[end])) ++end;
  if (stop != nullptr) *stop = end;
  return std::string(line.substr(begin, end - begin));
}

namespace {

// The header test of a line that is given in pieces, as CutSenderCall makes it on a whole
// line: only the first "<" counts, the byte after it is skipped, and the call runs to the
// next blank. A call that does not lie within one piece is not gathered on the way: where it
// stands is noted, so that a long line that turns out to be no header costs no memory.
class HeaderScan {
 public:
  void Feed(std::string_view piece) {
    size_t i = 0;
    while (i < piece.size() && state_ != State::kDone && state_ != State::kRefused) {
      switch (state_) {
        case State::kAngle: {
          const size_t angle = piece.find('<', i);
          if (angle == std::string_view::npos) break;
          i = angle + 1;
          state_ = State::kSkip;
          continue;
        }
        case State::kSkip:
          ++i;
          state_ = State::kCall;
          call_begin_ = seen_ + i;
          continue;
        case State::kCall: {
          const size_t blank = piece.find_first_of(" <", i);
          if (blank == std::string_view::npos) break;
          if (piece[blank] == '<') {  // no call holds one, as CutSenderCall has it
            state_ = State::kRefused;
            continue;
          }
          call_end_ = seen_ + blank;
          if (call_begin_ >= seen_)
            call_.assign(piece.substr(call_begin_ - seen_, blank - (call_begin_ - seen_)));
          state_ = State::kDone;
          continue;
        }
        case State::kDone:
        case State::kRefused:
          break;
      }
      break;
    }
    seen_ += piece.size();
  }
  // At the end of the line: true when it was a header, with the call, or, when the call was not
  // gathered, where it stands in the line.
  bool Found(std::string* call, size_t* begin, size_t* length) {
    if (state_ != State::kDone || call_end_ == call_begin_) return false;
    call->swap(call_);
    *begin = call_begin_;
    *length = call_end_ - call_begin_;
    return true;
  }

 private:
  enum class State { kAngle, kSkip, kCall, kDone, kRefused };
  State state_ = State::kAngle;
  size_t seen_ = 0;  // bytes of the line before the current piece
  size_t call_begin_ = 0;
  size_t call_end_ = 0;
  std::string call_;  // the call, when it lay within one piece
};

// Reads the next line in pieces; true when it is a "/EX" line. False at the end of the file.
bool PassOverLine(TextReader& requests, bool* end_line) {
  std::string_view piece;
  bool ends = false;
  if (!requests.NextPiece(&piece, &ends)) return false;
  // Only the line's first three bytes count, which may come in later pieces.
  std::string start;
  for (;;) {
    if (start.size() < 3) start.append(piece.substr(0, 3 - start.size()));
    if (ends) break;
    requests.NextPiece(&piece, &ends);
  }
  *end_line = IsEndLine(start);
  return true;
}

// What a line read where the first body line is looked for shows.
struct BodyLine {
  bool visible = false;     // its first byte after its blanks is above 32
  bool end_line = false;    // a "/EX" line
  bool has_at = false;      // it holds "@"
  bool forwarding = false;  // it begins with "R:" and holds "@": a forwarding block begins
};

// Reads the next line in pieces, and keeps it in `kept` only when it opens a forwarding block: a
// long line without one costs no more memory than the reader's buffer. Raises input past end (62)
// at the end of the file.
BodyLine ReadBodyLine(TextReader& requests, std::string* kept) {
  // Kept as it comes while short; a longer line is read again at its place if it needs keeping.
  constexpr size_t kKeptOnTheWay = 64 * 1024;
  const int64_t begin = static_cast<int64_t>(requests.Position());
  std::string_view piece;
  bool ends = false;
  if (!requests.NextPiece(&piece, &ends)) RaiseExecutionError(kErrInputPastEnd);
  BodyLine line;
  std::string start;  // the first three bytes of the line
  bool blanks = true;
  size_t length = 0;
  kept->clear();
  for (;;) {
    std::string_view rest = blanks ? TrimLeft(piece) : piece;
    if (blanks && !rest.empty()) {
      blanks = false;
      line.visible = static_cast<unsigned char>(rest.front()) > 32;
    }
    if (start.size() < 3) start.append(piece.substr(0, 3 - start.size()));
    line.has_at = line.has_at || Contains(piece, "@");
    if (length + piece.size() <= kKeptOnTheWay) kept->append(piece);
    length += piece.size();
    if (ends) break;
    requests.NextPiece(&piece, &ends);
  }
  line.end_line = IsEndLine(start);
  line.forwarding = line.has_at && start.starts_with("R:");
  if (!line.forwarding) {
    kept->clear();
  } else if (kept->size() != length) {
    requests.ReadAt(begin, length, kept);
  }
  return line;
}

}  // namespace

bool PassOverMessage(TextReader& requests) {
  bool end_line = false;
  while (PassOverLine(requests, &end_line)) {
    if (end_line) return true;
  }
  return false;
}

bool FindNextHeader(TextReader& requests, bool inside_message, std::string* call,
                    int64_t* header_at) {
  if (inside_message) PassOverMessage(requests);
  for (;;) {
    if (requests.AtEnd()) return false;
    *header_at = static_cast<int64_t>(requests.Position());
    HeaderScan scan;
    std::string_view piece;
    bool ends = false;
    while (!ends && requests.NextPiece(&piece, &ends)) scan.Feed(piece);
    size_t begin, length;
    if (scan.Found(call, &begin, &length)) {
      if (call->size() != length)
        requests.ReadAt(*header_at + static_cast<int64_t>(begin), length, call);
      return true;
    }
  }
}

bool ReadNextRequest(RunContext& run, TextReader& requests, RequestMessage& request) {
  RequestPlace& place = run.place;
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
  LookupCallbook(*run.platform, request.sender_call, request.sender_name);
  request.subject = UpperCase(requests.ReadLine());

  // The first body line: the first that begins with a visible byte after its blanks.
  std::string first;
  bool forwarded = false;
  bool ended = false;  // the message ends at a "/EX" line read here; the search goes on after it
  for (;;) {
    const BodyLine line = ReadBodyLine(requests, &first);
    ended = line.end_line;
    forwarded = !ended && line.forwarding;
    if (line.visible || requests.AtEnd()) break;
  }
  std::string home;
  if (forwarded) {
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
  request.send_line = SendLine(request.sender_address, run.setup.server_address);
  place.next = static_cast<int64_t>(requests.Position());
  place.inside_message = !ended;
  return true;
}

}  // namespace talvorin
