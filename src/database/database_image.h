// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// A database file held in memory between requests: a run answers many requests from the same
// file, and a file that has not changed need not be read and searched again for each of them.

#ifndef TALVORIN_DATABASE_DATABASE_IMAGE_H_
#define TALVORIN_DATABASE_DATABASE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace talvorin {

// Every record of a database file begins with a line that begins so.
inline constexpr std::string_view kHeadingMark = "Subject:";

// The largest database file cached in memory; a larger one is read anew for every request.
inline constexpr size_t kLargestCachedDatabase = 2 * 1024 * 1024;
static_assert(kLargestCachedDatabase < UINT32_MAX);

// The bytes of one version of a database file (as far as an end-of-file mark) and its heading
// lines, found as a reader of the file finds them, with the catalogue that they make.
class DatabaseImage {
 public:
  DatabaseImage(std::string bytes, const FileVersion& version);

  const FileVersion& version() const { return version_; }
  size_t heading_count() const { return headings_.size(); }
  // Heading line `index`, as a reader of the file gives it.
  std::string_view heading(size_t index) const {
    const Heading& h = headings_[index];
    return std::string_view(bytes_).substr(h.begin, h.length);
  }
  // The lines of the record that heading line `index` begins, after the heading line: up to
  // the next heading line or the end of the file.
  std::string_view record_lines(size_t index) const {
    const size_t end = index + 1 < headings_.size() ? headings_[index + 1].begin : bytes_.size();
    return std::string_view(bytes_).substr(headings_[index].next, end - headings_[index].next);
  }
  // The catalogue lines of headings `first` up to `last` (not included), each the heading line
  // less its first seven bytes followed by CR LF, as one text.
  std::string_view catalogue(size_t first, size_t last) const {
    const size_t begin = CatalogueBegin(first);
    return std::string_view(catalogue_).substr(begin, CatalogueBegin(last) - begin);
  }
  // Where the catalogue line of heading `index` ends in the catalogue.
  size_t catalogue_end(size_t index) const { return headings_[index].catalogue_end; }

 private:
  // Offsets within a cached file, which is far smaller than 4 GiB; its catalogue is never longer
  // than the file, as every catalogue line is shorter than its heading line.
  struct Heading {
    uint32_t begin;          // where the line begins
    uint32_t length;         // its length without the line end
    uint32_t next;           // where the line after it begins
    uint32_t catalogue_end;  // where its catalogue line ends in the catalogue
  };

  size_t CatalogueBegin(size_t index) const {
    return index == 0 ? 0 : headings_[index - 1].catalogue_end;
  }

  std::string bytes_;
  FileVersion version_;
  std::vector<Heading> headings_;
  std::string catalogue_;
};

}  // namespace talvorin

#endif  // TALVORIN_DATABASE_DATABASE_IMAGE_H_
