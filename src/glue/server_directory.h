// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A server directory as the glue keeps it: the names of its own files there, the setup file,
// which servers a directory holds, entering one, and the flock that makes glue runs on it take
// turns.

#ifndef TALVORIN_GLUE_SERVER_DIRECTORY_H_
#define TALVORIN_GLUE_SERVER_DIRECTORY_H_

#include <string>
#include <vector>

#include "glue/glue_run.h"

namespace talvorin::glue {

// The glue's own files of server NAME (see glue/glue.h for what each holds).
std::string QueueFileName(const std::string& name);   // .NAME.queue
std::string StageFileName(const std::string& name);   // .NAME.stage
std::string DeathsFileName(const std::string& name);  // .NAME.deaths

// The setup file in the current directory, found as talvorin finds it (letter case aside);
// empty when there is none.
std::string SetupFile(Files& files);
// The server address of the setup file here; empty when there is none.
std::string ServerAddress(Files& files);

// Makes the server directory of NAME the current one: TALVORIN_DIR/name or TALVORIN_DIR/NAME
// when one is a directory, else TALVORIN_DIR itself (by default the current directory). False,
// logged, when it cannot be entered; `run.server_dir_ok` says which.
bool EnterServerDir(GlueRun& run, const std::string& name);

// The servers under TALVORIN_DIR: each subdirectory holding a setup file, under its name
// upper-cased; and in TALVORIN_DIR itself TALVORIN_SERVER (by default ZORDAX) when it holds a
// setup file, with every server whose requests or replies wait there.
std::vector<std::string> AllServers(GlueRun& run);

// Takes the flock of the current (server) directory, so glue runs on it take turns: a server
// hook within its budget, another run within TALVORIN_GLUE_WAIT (120 s). Held on an open
// descriptor of the directory itself, so a killed run frees it and leaves no file behind.
// False, logged, when another run holds it still.
bool LockServerDir(GlueRun& run);
void UnlockServerDir(GlueRun& run);

// Removes the temporary files (.X.tmp.PID) of glue runs that died before they could. Called
// with the server directory locked before this run writes any, so only a live process of
// another program keeps its file.
void CleanTemporaries(GlueRun& run);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_SERVER_DIRECTORY_H_
