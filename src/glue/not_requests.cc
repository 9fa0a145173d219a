// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Messages that are no requests, taken out before talvorin sees them.

#include "glue/not_requests.h"

#include <string_view>

#include "glue/glue_text.h"
#include "glue/notices.h"
#include "glue/server_directory.h"
#include "intake/server_mail.h"
#include "text/text.h"

namespace talvorin::glue {

namespace {

// The header line of a message, as it may be shown in a log line or a notice.
std::string HeaderOf(const RequestFile& requests, const MessageSpan& message) {
  std::string_view line = std::string_view(requests.bytes).substr(message.header);
  line = line.substr(0, line.find('\n'));
  // A header without a line feed runs to the end of the bytes, as find then gives npos and substr
  // keeps everything.
  if (line.ends_with('\r')) line.remove_suffix(1);
  return NoControls(TrimRight(line));
}

}  // namespace

std::vector<std::string> OtherServers(GlueRun& run, const std::string& name) {
  std::vector<std::string> others;
  for (const std::string& server : AllServers(run))
    if (!IsSameCall(server, name)) others.push_back(server);
  return others;
}

// The kept messages are copied in order into a new RequestFile, which replaces the old one at the
// end. Bytes outside the message spans are lost on the way, except when there are no messages at
// all: then the file is left as it was.
void DropNonRequests(GlueRun& run, const std::string& name, const std::string& address,
                     MessageSource source, RequestFile* requests) {
  if (requests->messages.empty()) return;
  // The address decides whom export mail must be sent to, while the name picks out the other
  // servers.
  const std::string server = address.empty() ? name : address;
  const std::vector<std::string> others = OtherServers(run, name);
  RequestFile kept;
  std::string from_servers;  // the first header of mail from another server, for the notice
  size_t refused = 0;
  for (const MessageSpan& message : requests->messages) {
    std::string why;
    for (const std::string& other : others)
      if (IsSameCall(message.sender, other))
        why = "mail from server " + other + ", served here too";
    // Settled before the export check sets its own reason, so that only mail from servers counts
    // towards the notice.
    const bool from_server = !why.empty();
    if (!from_server && source == MessageSource::kExportFile &&
        (message.command != "SP" || !IsSameCall(message.addressee, server)))
      why = "not a private message to " + std::string(CallOfAddress(server));
    if (why.empty()) {
      MessageSpan span = message;
      // Offsets are moved to the new buffer. With 40 bytes kept so far, a message with begin 100,
      // header 104 and end 250 becomes 40, 44 and 190.
      span.begin = kept.bytes.size();
      span.header = span.begin + (message.header - message.begin);
      kept.bytes.append(requests->bytes, message.begin, message.end - message.begin);
      span.end = kept.bytes.size();
      kept.messages.push_back(std::move(span));
      continue;
    }
    // The span still refers to the old bytes, which stay whole until the loop is over.
    const std::string header = HeaderOf(*requests, message);
    Log(run, name + ": not handed to talvorin (" + why + "): " + header);
    if (from_server) {
      if (from_servers.empty()) from_servers = header;
      ++refused;
    }
  }
  // One notice covers the whole batch and quotes a single header. Export mail refused for its
  // command or addressee is only logged. The empty "since" leaves the hourly limit as the only
  // brake.
  if (refused > 0) {
    Report(run, name, "server-mail",
           name + ": " + std::to_string(refused) + " message(s) from other servers not answered",
           "",
           {"Server " + name + " got mail from another server this glue serves, such as",
            from_servers, "A reply would go back to that server, which would answer it in turn.",
            "It was not answered; the BBS keeps the message itself.",
            "The glue's log names each one."});
  }
  *requests = std::move(kept);
}

}  // namespace talvorin::glue
