// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The signature of replies: the banner, and for database and information replies the rotating
// trailer line of ROTATE.TRL in front of it.

#ifndef TALVORIN_REPLY_SIGNATURE_H_
#define TALVORIN_REPLY_SIGNATURE_H_

#include <optional>
#include <string>

#include "context/request_context.h"
#include "context/run_context.h"

namespace talvorin {

// Sets the signature back to the banner.
void ResetSignature(RequestContext& request);

// The trailer line that the counter of ROTATE.TRL (its line 1) names, having written the next
// counter back over line 1 within its width. Nothing when the file is missing, holds only its
// counter line, or cannot be read; when only the counter cannot be written back (too wide for
// its line, say) the line is given all the same. Reports nothing, creates nothing, never raises.
std::optional<std::string> RotateTrailer(RunContext& run);

// Puts the rotating trailer line and CR LF in front of the request's signature, as database
// and information replies carry it.
void AddRotatingTrailer(RunContext& run, RequestContext& request);

}  // namespace talvorin

#endif  // TALVORIN_REPLY_SIGNATURE_H_
