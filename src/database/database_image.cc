// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "database/database_image.h"

#include <algorithm>
#include <utility>

#include "files/text_reader.h"

namespace talvorin {

DatabaseImage::DatabaseImage(std::string bytes, const FileVersion& version)
    : bytes_(std::move(bytes)), version_(version) {
  bytes_.resize(std::min(bytes_.size(), bytes_.find('\x1a')));  // a reader goes no further
  // The headings are found by the same reader that scans a file, so that they are the lines a
  // scan of the file would find, line ends and end-of-file mark alike.
  TextReader reader(TextReader::InMemory{}, bytes_);
  reader.SkipByteOrderMark();  // as the scan of the file passes over it
  std::string_view line;
  while (reader.NextLineBeginning(kHeadingMark, &line)) {
    catalogue_.append(line.substr(7));
    catalogue_.append("\r\n");
    headings_.push_back(
        {static_cast<uint32_t>(line.data() - bytes_.data()), static_cast<uint32_t>(line.size()),
         static_cast<uint32_t>(reader.Position()), static_cast<uint32_t>(catalogue_.size())});
  }
}

}  // namespace talvorin
