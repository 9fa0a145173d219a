// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What requests would get, written by the server's own code on a dry run: the run's file
// operations reach the real files for reading, and every write stays in memory, so that the
// predicted replies are the bytes a run writes.

#ifndef TALVORIN_CHECK_DRY_RUN_H_
#define TALVORIN_CHECK_DRY_RUN_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check/report.h"
#include "check/station.h"

namespace talvorin {

// The reply that one request gets.
struct ReplyPrediction {
  bool made = false;   // false when no prediction could be made
  std::string target;  // the file the reply is appended to: the reply file or a hold file
  std::string text;    // the bytes appended; empty for a request logged with no reply
  std::string kind;    // the first message's title before " > ": Accepted, None found, ...
  std::string title;   // the first message's title
  int parts = 0;       // the messages of the reply
  std::string status;  // the status text of its log entry ("OK"); empty when none was written
};

// What a dry run of the server on the station wrote: the reply of every request it answered
// whole, in the order it answered them, and the entry it appended to ERROR.LOG, if any.
struct DryRun {
  std::vector<ReplyPrediction> replies;
  std::string error;
};

// Told of each reply of a dry run as the run completes it: at its log entry, or at the end of
// the run for one that stands whole in its file without one.
using ReplyConsumer = std::function<void(ReplyPrediction)>;

// Runs the server's own code on the station as a run with the station's command line would,
// every write kept in memory as long as the run may read it back: on the request file as it
// stands, or, when `request_bytes` is given, on a request file that holds them. Hands each
// reply to `consumer` and lets it go; returns the entry the run appended to ERROR.LOG, if any.
std::string RunDry(Station& station, const ReplyConsumer& consumer,
                   const std::string* request_bytes = nullptr);
// The same, every reply gathered.
DryRun RunDry(Station& station, const std::string* request_bytes = nullptr);

// The reply that a request from `sender` with `subject` would get from the station as it is
// (not made when the run ends with an execution error first: its ERROR.LOG entry goes to
// `error`).
ReplyPrediction PredictReply(Station& station, const std::string& sender,
                             const std::string& subject, std::string* error = nullptr);

// The first two lines of an ERROR.LOG entry, the error number and its explanation, as one line.
std::string ErrorSummary(std::string_view entry);

// The error number of an ERROR.LOG entry; 0 when it names none.
int ErrorNumberOf(std::string_view entry);

// True when a finding's text tells that a run ends with execution error `number` ("error 70").
bool ForetellsError(std::string_view text, int number);

// Sets the title, kind and parts of a prediction from its text.
void DescribeReply(ReplyPrediction& prediction);

// The prediction for people ("Accepted > W, 1 message, 612 bytes, to ZORDAX.OUT, logged
// ** OK **"; "no reply, logged ** ... **" for a request logged with no reply; empty when none
// was made), and for scripts (its text included; null when none was made, null with the status
// text when the request is logged with no reply).
std::string PredictionText(const ReplyPrediction& prediction);
std::vector<Field> PredictionFields(ReplyPrediction prediction);

}  // namespace talvorin

#endif  // TALVORIN_CHECK_DRY_RUN_H_
