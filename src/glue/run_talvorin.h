// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Running talvorin over the requests of a server directory until they are answered.

#ifndef TALVORIN_GLUE_RUN_TALVORIN_H_
#define TALVORIN_GLUE_RUN_TALVORIN_H_

#include <string>

#include "glue/glue_run.h"

namespace talvorin::glue {

// Runs talvorin over NAME.IN in the current directory until NAME.IN is gone, and over the
// queue that follows it. talvorin always exits 0; death by a signal (a kill, the OOM killer, a
// crash) is met by simply running it again, since it goes on where it stopped. Three deaths
// in a row without progress set the rest of NAME.IN aside in NAME.IN.crashed, so later
// requests are still answered. Its screen lines go to the glue log, trimmed. False, told to
// the sysop, when NAME.IN is left for a later run.
bool Answer(GlueRun& run, const std::string& name);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_RUN_TALVORIN_H_
