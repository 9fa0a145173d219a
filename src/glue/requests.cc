// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The server's formats as the glue reads them, through the server's readers.

#include "glue/requests.h"

#include <optional>

#include "context/run_context.h"
#include "files/fixed_lines.h"
#include "files/text_reader.h"
#include "intake/read_request.h"
#include "reply/progress_file.h"
#include "run/setup_file.h"
#include "text/text.h"

namespace talvorin::glue {

namespace {

bool IsBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

// The send command of a header line ("SP", "SB", ...) and the word after it, its addressee, up
// to a blank, "@" or "<"; both empty when the line begins with no send command.
void CutCommand(std::string_view line, MessageSpan* message) {
  size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at >= line.size() || line[at] != 'S') return;
  const size_t command = at;
  while (at < line.size() && !IsBlank(line[at])) ++at;
  message->command = UpperCase(line.substr(command, at - command));
  size_t blanks = at;
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at == blanks) return;
  size_t end = at;
  while (end < line.size() && !IsBlank(line[end]) && line[end] != '@' && line[end] != '<') ++end;
  message->addressee = UpperCase(line.substr(at, end - at));
}

// FNV-1a, 64 bits, with a final mix so that seeds that differ in their last bytes differ in
// every digit.
uint64_t Hash(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

// The identifier of the message at `index`: 12 digits of base 36 (a BBS keeps 12 characters).
std::string Bid(std::string_view seed, size_t index) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  uint64_t value = Hash(std::string(seed) + "#" + std::to_string(index));
  std::string bid(12, '0');
  for (size_t i = bid.size(); i-- > 0; value /= 36) bid[i] = kDigits[value % 36];
  return bid;
}

}  // namespace

std::string WithBids(std::string_view replies, std::string_view seed) {
  std::string result;
  result.reserve(replies.size() + 64);
  bool message_starts = true;
  size_t index = 0;
  for (size_t at = 0; at < replies.size();) {
    size_t end = replies.find('\n', at);
    end = end == std::string_view::npos ? replies.size() : end + 1;
    std::string_view line = replies.substr(at, end - at);
    std::string_view text = line.substr(0, line.find_first_of("\r\n"));
    std::optional<SendLineParts> send = message_starts ? ParseSendLine(text) : std::nullopt;
    if (send && send->from.find(" $") == std::string_view::npos) {
      result.append(text).append(" $").append(Bid(seed, index));
      result.append(line.substr(text.size()));
    } else {
      result.append(line);
    }
    if (send) {
      message_starts = false;
      ++index;
    }
    if (IsEndLine(text)) message_starts = true;
    at = end;
  }
  return result;
}

size_t HandOverEndMarks(std::string* bytes) {
  size_t changed = 0;
  bool at_end = true;  // only 1Ah bytes follow
  for (size_t at = bytes->size(); at-- > 0;) {
    char& byte = (*bytes)[at];
    if (byte != '\x1A') {
      at_end = false;
      continue;
    }
    byte = at_end ? '\n' : ' ';
    ++changed;
  }
  return changed;
}

RequestFile ReadRequests(std::string_view given) {
  RequestFile file;
  std::string handed(given);
  file.end_marks = HandOverEndMarks(&handed);
  const std::string_view bytes = handed;
  file.bytes.reserve(bytes.size() + 16);
  TextReader reader(TextReader::InMemory{}, bytes);
  size_t copied = 0;        // bytes of the input in file.bytes so far
  size_t message_from = 0;  // where the next message begins in file.bytes
  auto copy_to = [&](size_t offset) {
    file.bytes.append(bytes.substr(copied, offset - copied));
    copied = offset;
  };
  for (;;) {
    const size_t line_at = reader.Position();
    std::string_view line;
    if (!reader.NextLine(&line)) break;
    std::string call;
    bool blank_added = false;
    if (!CutSenderCall(line, &call)) {
      if (!CutSenderCall(std::string(line) + " ", &call)) continue;
      blank_added = true;
    }
    MessageSpan message;
    CutCommand(line, &message);
    message.sender = std::move(call);
    message.header = file.bytes.size() + (line_at - copied);
    copy_to(line_at + line.size());
    if (blank_added) file.bytes.push_back(' ');
    // The subject is never the message's end; the message runs to its "/EX" line.
    if (!reader.AtEnd()) reader.SkipLine();
    PassOverMessage(reader);
    copy_to(reader.Position());
    message.begin = message_from;
    message.end = file.bytes.size();
    file.messages.push_back(std::move(message));
    message_from = file.bytes.size();
  }
  copy_to(bytes.size());
  if (!file.messages.empty()) file.messages.back().end = file.bytes.size();
  return file;
}

bool ServerAddressOf(std::string_view setup, std::string* address) {
  TextReader reader(TextReader::InMemory{}, setup);
  reader.SkipByteOrderMark();
  int values = 0;
  std::string_view line;
  while (reader.NextLine(&line)) {
    if (!IsSetupValueLine(line)) continue;
    if (++values == 2) {
      SetupConfig config;
      TakeSetupValue(config, 1, line);
      *address = config.server_address;
      return true;
    }
  }
  return false;
}

bool UnansweredFrom(std::string_view progress, uint64_t device, uint64_t inode,
                    std::string_view requests, int64_t* offset) {
  ProgressRecord record;
  if (!ParseProgressRecord(progress, &record)) return false;
  *offset = 0;
  // talvorin answers from the beginning a file the record is not about, one that no longer
  // holds the bytes it had read (rewritten in place), and one under a record of the first form.
  if (!record.checksummed || record.request.device != device || record.request.inode != inode ||
      record.next > static_cast<int64_t>(requests.size()) ||
      RequestChecksum(requests.substr(0, static_cast<size_t>(record.next))) != record.read_checksum)
    return true;
  *offset = record.next;
  if (!record.inside_message) return true;
  std::string_view rest = requests.substr(static_cast<size_t>(record.next));
  TextReader reader(TextReader::InMemory{}, rest);
  *offset =
      record.next + static_cast<int64_t>(PassOverMessage(reader) ? reader.Position() : rest.size());
  return true;
}

}  // namespace talvorin::glue
