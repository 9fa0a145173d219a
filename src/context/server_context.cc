// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "context/server_context.h"

namespace talvorin {

std::string ServerName(const ServerContext& ctx) {
  const std::string& name = ctx.request_file;
  return name.size() > 3 ? name.substr(0, name.size() - 3) : std::string();
}

}  // namespace talvorin
