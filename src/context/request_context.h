// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What lives for one request: the request as read, its split policy, its status text and the
// signature of its reply. Replaced for every request.

#ifndef TALVORIN_CONTEXT_REQUEST_CONTEXT_H_
#define TALVORIN_CONTEXT_REQUEST_CONTEXT_H_

#include <string>
#include <string_view>

namespace talvorin {

// The status texts of the activity log's entries, which sysops and their log readers rely on:
// a request answered (whatever the reply said), a subject without words before it is served,
// the information sent for such a subject, the not-recognized reply (its last blank
// included), and server mail, which is logged and gets no reply.
inline constexpr std::string_view kStatusOk = "OK";
inline constexpr std::string_view kStatusNoSubject = "NS";
inline constexpr std::string_view kStatusBlankSubject = "Blank Subject";
inline constexpr std::string_view kStatusNotRecognized = "Not recognized ";
inline constexpr std::string_view kStatusServerMail = "Not answered: server mail";

// The request being answered, as the request file gives it.
struct RequestMessage {
  std::string sender_call;     // from the header line; upper-cased when a callbook answers
  std::string sender_address;  // the call, or call + "@" + home BBS
  std::string sender_name;     // from the callbook; empty when unknown
  std::string subject;         // the line after the header, upper-cased
  std::string send_line;       // "SP " + sender address + " < " + server address
  std::string first_word;      // the subject's first word; "I" for a subject without words
  std::string search_key;      // the digits of the subject's last word that has any
};

// The sender's limits, chosen from the setup values and the split table.
struct SplitPolicy {
  float split_size = 0;    // length after which a reply goes on in a new message
  float size_limit = 500;  // length beyond which a database reply is refused; at least 500
  bool hold = false;       // information replies go to the hold file
};

struct RequestContext {
  RequestMessage message;
  SplitPolicy policy;
  // The subject holds no word: the information is served for it, and its status says so.
  bool blank_subject = false;
  // The outcome, for the log entry: "OK", "NS" before a blank subject is served, or what the
  // service that answered made of it.
  std::string status_text{kStatusOk};
  // The banner, with the rotating trailer line and CR LF in front of it while a database or
  // information reply is written.
  std::string signature;
};

}  // namespace talvorin

#endif  // TALVORIN_CONTEXT_REQUEST_CONTEXT_H_
