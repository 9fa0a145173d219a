// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The file system of the program built for the fault-injection tests.
#include "platform/run_files.h"
#include "support/faulty_file_system.h"

namespace talvorin {

std::unique_ptr<FileSystem> WrapFilesForRun(FileSystem& linux_files) {
  return FaultInjectionFiles(linux_files);
}

}  // namespace talvorin
