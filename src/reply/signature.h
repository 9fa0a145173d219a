// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The signature of replies: the banner, and for database and information replies the rotating
// trailer line of ROTATE.TRL in front of it.

#ifndef TALVORIN_REPLY_SIGNATURE_H_
#define TALVORIN_REPLY_SIGNATURE_H_

#include "context/server_context.h"

namespace talvorin {

// The banner: product name and version. Status lines and every signature show it.
inline constexpr char kBanner[] = "Talvorin V2.12A";

// Sets the signature back to the banner.
void ResetSignature(ServerContext& ctx);

// Puts the trailer line that the counter of ROTATE.TRL (its line 1) names, and CR LF, in
// front of the signature, and writes the next counter back over line 1 within its width. Any
// failure (file missing, only the counter line, a counter text too wide) abandons the rest
// silently: nothing is reported, created or raised.
void RotateTrailer(ServerContext& ctx);

}  // namespace talvorin

#endif  // TALVORIN_REPLY_SIGNATURE_H_
