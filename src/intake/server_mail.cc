// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/server_mail.h"

#include "files/fixed_lines.h"
#include "text/dos_names.h"

namespace talvorin {

std::string_view CallOfAddress(std::string_view address) {
  return address.substr(0, address.find('@'));
}

bool IsSameCall(std::string_view address, std::string_view other) {
  return NamesEqualFolded(CallOfAddress(address), CallOfAddress(other));
}

bool IsServerMail(const SetupConfig& setup, const RequestMessage& message) {
  return IsSameCall(message.sender_call, setup.server_address) ||
         IsSameCall(message.sender_call, setup.bbs_call) || BeginsWithReplyTitle(message.subject);
}

}  // namespace talvorin
