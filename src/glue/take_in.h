// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Taking requests in: a request file the BBS hands over is added to NAME.IN in the server
// directory before anything else happens (NAME.IN.kept for requests addressed to another
// server), or, while talvorin is at work on NAME.IN, to .NAME.queue, which becomes NAME.IN
// once that is answered. Requests are only ever appended, under the file's flock.

#ifndef TALVORIN_GLUE_TAKE_IN_H_
#define TALVORIN_GLUE_TAKE_IN_H_

#include <string>
#include <string_view>

#include "glue/glue_run.h"

namespace talvorin::glue {

// Appends requests to `path` under its flock (see Files::AppendLocked), their 1Ah bytes handed
// over as HandOverEndMarks says. A request file NAME.IN found empty loses a progress record
// NAME.IN.progress beside it, which can only be about a file deleted since. False with `error` set.
bool AppendRequests(Files& files, const std::string& path, std::string_view bytes,
                    std::string* error, double wait = -1, bool* busy = nullptr);

// Adds request file FILE (in the BBS's form) to NAME.IN in the server directory, flushed to
// the disk, and deletes FILE. Requests addressed to another server than this directory's
// setup file names go to NAME.IN.kept instead; NAME.IN.kept itself, fed back, keeps those
// that still are. When the server directory will not take them, they are kept as
// NAME.IN.kept beside FILE. False when they could be kept nowhere; FILE is then left as it is.
bool TakeIn(GlueRun& run, const std::string& name, const std::string& file);

// Once NAME.IN is gone (answered), .NAME.queue becomes NAME.IN by one rename that never
// replaces a NAME.IN made meanwhile, under the queue's flock so that no hook writes to it on
// the way. True when it did.
bool MergeQueue(GlueRun& run, const std::string& name);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_TAKE_IN_H_
