// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The shipped programs' crash points: a run never dies at one.

#include "glue/crash_points.h"

namespace talvorin::glue {

void ChooseCrashStep(GlueRun&) {}
bool CrashesAt(const GlueRun&, std::string_view) { return false; }
void CrashPoint(GlueRun&, std::string_view) {}

}  // namespace talvorin::glue
