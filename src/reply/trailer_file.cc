// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/trailer_file.h"

#include "files/kept_files.h"
#include "platform/file_system.h"

namespace talvorin {

TrailerFile::TrailerFile(RunContext& run, const std::string& name) {
  FileSystem& files = *run.files;
  FileInfo info = files.Stat(name);
  if (info.kind == FileInfo::Kind::kMissing) {
    files.CreateIfMissing(name);
    info = files.Stat(name);
  }
  if (info.IsFile()) kept_ = KeptFilesOf(run).Bytes(files, name, info, kLargestKeptTrailer);
  reader_ = kept_ ? std::make_unique<TextReader>(TextReader::InMemory{}, *kept_)
                  : std::make_unique<TextReader>(files, name);
  reader_->SkipByteOrderMark();  // the kept copy and the file alike
}

}  // namespace talvorin
