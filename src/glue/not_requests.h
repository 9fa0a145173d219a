// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Messages that are no requests, which the glue never hands to talvorin: mail from another
// server this glue serves (two servers would otherwise answer each other through the BBS
// without end), and, in a BBS's export file, anything but a private message to the server:
// bulletins, traffic, acknowledgements and WP updates, which the BBS keeps as it keeps every
// message it forwards. talvorin itself gives no reply to mail from its own call, from the BBS's
// call, or with one of its reply titles for a subject (intake/server_mail.h).

#ifndef TALVORIN_GLUE_NOT_REQUESTS_H_
#define TALVORIN_GLUE_NOT_REQUESTS_H_

#include <string>
#include <vector>

#include "glue/glue_run.h"
#include "glue/requests.h"

namespace talvorin::glue {

// Where the messages come from: handed over as requests (by the BBS's server hook, or fed back
// by the sysop), or from the BBS's export file, which holds whatever the BBS forwards.
enum class MessageSource { kRequests, kExportFile };

// The servers this glue serves beside server NAME: their names under TALVORIN_DIR.
std::vector<std::string> OtherServers(GlueRun& run, const std::string& name);

// Takes out of `requests` what is no request for server NAME, whose server address is
// `address` (NAME when empty), and logs each with its header line: a message whose sender is
// another server this glue serves (the sysop is told too, at most once an hour), and, from an
// export file, every message that is not a private message ("SP") addressed to the server.
void DropNonRequests(GlueRun& run, const std::string& name, const std::string& address,
                     MessageSource source, RequestFile* requests);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_NOT_REQUESTS_H_
