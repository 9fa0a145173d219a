// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "files/fixed_lines.h"

#include <array>

#include "text/dos_names.h"
#include "text/text.h"

namespace talvorin {

// ParseSendLine splits at the first arrow, so an addressee that itself held " < " would not be
// read back whole.
std::string SendLine(std::string_view to, std::string_view from) {
  std::string line;
  line.reserve(kSendLineStart.size() + to.size() + kSendLineArrow.size() + from.size());
  line.append(kSendLineStart).append(to).append(kSendLineArrow).append(from);
  return line;
}

std::optional<SendLineParts> ParseSendLine(std::string_view line) {
  if (!line.starts_with(kSendLineStart)) return std::nullopt;
  // The arrow may take the start's blank as its own ("SP < X"): the addressee is empty then.
  const size_t arrow = line.find(kSendLineArrow);
  if (arrow == std::string_view::npos) return std::nullopt;
  const size_t to_start = kSendLineStart.size();
  SendLineParts parts;
  // In "SP A < B" the arrow is at 4, so `to` is the one byte at 3. In "SP < X" it is at 2, before
  // `to_start`, and the unsigned length would wrap without this test.
  if (arrow > to_start) parts.to = line.substr(to_start, arrow - to_start);
  parts.from = line.substr(arrow + kSendLineArrow.size());
  return parts;
}

bool IsEndLine(std::string_view line) {
  // The length test comes first because three bytes are indexed below. Whatever follows them is
  // ignored, so "/exit" ends a message too.
  return line.size() >= kEndLine.size() && line[0] == kEndLine[0] &&
         UpperCaseByte(line[1]) == kEndLine[1] && UpperCaseByte(line[2]) == kEndLine[2];
}

bool BeginsWithReplyTitle(std::string_view subject) {
  static constexpr std::array kTitles = {kTitleAccepted, kTitleNoneFound,    kTitleNotRecognized,
                                         kTitleTooLarge, kTitleFileNotFound, kTitleNoRequest};
  for (std::string_view title : kTitles) {
    // A subject shorter than the title can't match, and the " > " counts as part of it: "Accepted"
    // alone is no reply title.
    if (subject.size() >= title.size() && NamesEqualFolded(subject.substr(0, title.size()), title))
      return true;
  }
  return false;
}

bool IsSendLineFrom(std::string_view line, std::string_view from) {
  if (!line.starts_with(kSendLineStart) || !line.ends_with(from)) return false;
  // With the sender cut off, the arrow must come right before it, so "SP A < XB" isn't from "B".
  line.remove_suffix(from.size());
  return line.ends_with(kSendLineArrow);
}

}  // namespace talvorin
