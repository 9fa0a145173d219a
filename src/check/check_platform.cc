// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "check/check_platform.h"

namespace talvorin {

// The checker changes nothing: it reads the callbook's index, and writes none.
CheckPlatform::CheckPlatform(FileSystem& files) : linux_(files, false), now_(linux_.Now()) {}

}  // namespace talvorin
