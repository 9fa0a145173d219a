// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The steps at which a test build of the glue dies, as kill -9 would, so the tests can prove
// that the next run finishes the work. Chosen at link time: the shipped programs link
// glue/no_crash_points.cc, where a run never dies; the test build links
// tests/support/glue_crash_points.cc, which takes the step from the test's environment.

#ifndef TALVORIN_GLUE_CRASH_POINTS_H_
#define TALVORIN_GLUE_CRASH_POINTS_H_

#include <string_view>

namespace talvorin::glue {

struct GlueRun;

// Sets the run's crash step, as it starts (before the settings are read).
void ChooseCrashStep(GlueRun& run);

// Whether the run dies at `step`.
bool CrashesAt(const GlueRun& run, std::string_view step);

// Dies at `step` when that is the run's crash step.
void CrashPoint(GlueRun& run, std::string_view step);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_CRASH_POINTS_H_
