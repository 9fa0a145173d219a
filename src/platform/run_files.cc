// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "platform/run_files.h"

namespace talvorin {

std::unique_ptr<FileSystem> WrapFilesForRun(FileSystem&) { return nullptr; }

}  // namespace talvorin
