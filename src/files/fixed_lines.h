// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The fixed lines that more than one part of the station writes or reads: the send line that
// begins every message the BBS imports (and the activity log), the line that ends every
// message, and the line of hyphens that ends every entry of the activity log and of ERROR.LOG. The
// BBS, sysops and their log readers go by these bytes; each is made and read here alone.

#ifndef TALVORIN_FILES_FIXED_LINES_H_
#define TALVORIN_FILES_FIXED_LINES_H_

#include <optional>
#include <string>
#include <string_view>

namespace talvorin {

// The line after every entry of TALVO.LOG and ERROR.LOG: 66 hyphens.
inline constexpr std::string_view kLogSeparator =
    "------------------------------------------------------------------";

// The start of a send line, and what stands between its addressee and its sender.
inline constexpr std::string_view kSendLineStart = "SP ";
inline constexpr std::string_view kSendLineArrow = " < ";

// The send line of a message to `to` from `from`: "SP " + to + " < " + from, without line end.
std::string SendLine(std::string_view to, std::string_view from);

// The two addresses of a send line, as views into it: `to` before its first " < ", `from`
// after it (the rest of the line).
struct SendLineParts {
  std::string_view to;
  std::string_view from;
};

// The parts of `line` when it is a send line: it begins with "SP " and holds " < ". Nothing for
// any other line.
std::optional<SendLineParts> ParseSendLine(std::string_view line);

// True when `line` is a send line that ends with " < " + `from`: a message from that address.
bool IsSendLineFrom(std::string_view line, std::string_view from);

// The status phrases that begin the title lines of replies, each with the " > " that parts it
// from what the reply is about. Users on the radio have always received them; a subject that
// begins with one is a reply come back, never a user's request.
inline constexpr std::string_view kTitleAccepted = "Accepted > ";
inline constexpr std::string_view kTitleNoneFound = "None found > ";
inline constexpr std::string_view kTitleNotRecognized = "Not recognized > ";
inline constexpr std::string_view kTitleTooLarge = "File too large > ";
inline constexpr std::string_view kTitleFileNotFound = "File not found > ";
inline constexpr std::string_view kTitleNoRequest = "No request > ";

// True when `subject` begins, in any case, with one of the reply titles above.
bool BeginsWithReplyTitle(std::string_view subject);

// The line that ends a message, as every message is written.
inline constexpr std::string_view kEndLine = "/EX";

// True when the line's first three bytes are "/EX" in any case, with nothing before them: the
// line that ends a message, as the BBS reads it. A line of blanks and "/EX" is body text.
bool IsEndLine(std::string_view line);

}  // namespace talvorin

#endif  // TALVORIN_FILES_FIXED_LINES_H_
