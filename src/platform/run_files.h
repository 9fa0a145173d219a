// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The file system a run of the program uses, chosen when the program is linked: the Linux one
// as it stands for the program as shipped, or, in the build for the fault-injection tests, a
// wrapper around it that makes a chosen operation fail.

#ifndef TALVORIN_PLATFORM_RUN_FILES_H_
#define TALVORIN_PLATFORM_RUN_FILES_H_

#include <memory>

#include "platform/file_system.h"

namespace talvorin {

// A file system to use in place of `linux_files`, or null to use it as it stands.
std::unique_ptr<FileSystem> WrapFilesForRun(FileSystem& linux_files);

}  // namespace talvorin

#endif  // TALVORIN_PLATFORM_RUN_FILES_H_
