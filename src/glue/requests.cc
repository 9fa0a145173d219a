// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The server's formats as the glue reads them, through the server's readers.

#include "glue/requests.h"

#include "context/run_context.h"
#include "files/text_reader.h"
#include "intake/read_request.h"
#include "reply/progress_file.h"
#include "run/setup_file.h"
#include "text/text.h"

namespace talvorin::glue {

namespace {

bool IsBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

// The addressee of a header line: the word after a send command ("SP", "SB", ...), up to a
// blank, "@" or "<".
std::string AddresseeOf(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at >= line.size() || line[at] != 'S') return std::string();
  while (at < line.size() && !IsBlank(line[at])) ++at;
  size_t blanks = at;
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at == blanks) return std::string();
  size_t end = at;
  while (end < line.size() && !IsBlank(line[end]) && line[end] != '@' && line[end] != '<') ++end;
  return UpperCase(line.substr(at, end - at));
}

}  // namespace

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
    std::string addressee = AddresseeOf(line);
    copy_to(line_at + line.size());
    if (blank_added) file.bytes.push_back(' ');
    // The subject is never the message's end; the message runs to its "/EX" line.
    if (!reader.AtEnd()) reader.SkipLine();
    PassOverMessage(reader);
    copy_to(reader.Position());
    file.messages.push_back({message_from, file.bytes.size(), std::move(addressee)});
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
