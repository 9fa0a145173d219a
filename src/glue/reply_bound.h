// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The daily bound on what one address is sent, so that no forged request turns the server into
// an amplifier towards a third party over a slow radio channel: per call of a reply's address
// and per day, at most TALVORIN_BOUND_REQUESTS requests answered and TALVORIN_BOUND_BYTES bytes
// sent. Replies beyond the bound are kept in NAME.OUT.bounded for the sysop, who is told once a
// day and sends them with talvorin-deliver when they are wanted. The day's tally is in
// .NAME.bound.

#ifndef TALVORIN_GLUE_REPLY_BOUND_H_
#define TALVORIN_GLUE_REPLY_BOUND_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "glue/glue_run.h"

namespace talvorin::glue {

// The bounds when the settings give none: a user's day of requests (the catalogue, the
// information, a few records) and about three minutes of a 1,200-baud channel.
inline constexpr int64_t kDefaultBoundRequests = 10;
inline constexpr int64_t kDefaultBoundBytes = 20000;

// One reply message of a reply file: its bytes (the empty lines before it included), the call
// of the address it goes to, and whether it begins a request's reply (not a later part).
struct ReplyMessage {
  std::string_view bytes;
  std::string call;
  bool first_part = true;
};

// The reply messages of a reply file's bytes, in order: each from its send line (with the lines
// before it) to its "/EX" line; bytes after the last one go with it.
std::vector<ReplyMessage> SplitReplies(std::string_view bytes);

// Before NAME.OUT is staged: the replies within today's bound of their address stay in it,
// those beyond it go to NAME.OUT.bounded, and the sysop is told once a day of the addresses
// and counts. The split takes effect in one step (the removal of NAME.OUT, after its two parts
// and the new tally are written aside), so a run killed on the way leaves either all of it
// undone or all of it for the next call to finish. False when it cannot be done now: the
// replies then wait in NAME.OUT.
bool BoundReplies(GlueRun& run, const std::string& name);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_REPLY_BOUND_H_
