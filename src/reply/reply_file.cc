// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/reply_file.h"

namespace talvorin {

void ReplyFile::WriteText(std::string_view text) {
  Write(text);
  Write("\r\n");
}

}  // namespace talvorin
