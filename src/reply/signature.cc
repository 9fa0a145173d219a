// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/signature.h"

#include <memory>
#include <string>

#include "context/execution_error.h"
#include "files/file_names.h"
#include "files/text_reader.h"
#include "platform/file_system.h"
#include "text/text.h"
#include "version.h"

namespace talvorin {

void ResetSignature(RequestContext& request) { request.signature = kBanner; }

std::optional<std::string> RotateTrailer(RunContext& run) {
  std::optional<std::string> trailer;
  try {
    // A missing ROTATE.TRL is no error: replies go out with the banner alone. One that this user
    // may read but not write still gives its line; its counter stays where it stands.
    const std::string name = RotatingTrailerName(run.setup.directory_prefix);
    std::unique_ptr<RewritableFile> file;
    std::unique_ptr<ReadableFile> read_only;
    try {
      file = run.files->OpenForRewriting(name, false);
      if (!file) return trailer;
    } catch (const ExecutionError&) {
      read_only = run.files->OpenForReading(name);
    }
    TextReader reader(file ? static_cast<ReadableFile&>(*file) : *read_only);
    // The counter is the text after a byte-order mark, and goes back after it.
    const int64_t counter_at = reader.SkipByteOrderMark() ? kByteOrderMark.size() : 0;
    const std::string first = reader.ReadLine();
    const size_t width = first.size();
    double counter = ToSingle(NumberValue(first));
    if (counter < 1) counter = 2;
    double line_number = 1;
    std::string line, chosen;
    bool reached_end = false;
    do {
      line_number += 1;
      reader.ReadLine(&line);
      if (!line.empty()) chosen = line;
      reached_end = reader.AtEnd();
    } while (!reached_end && line_number < counter);
    if (reached_end) counter = 1;
    trailer = chosen;
    if (!file) return trailer;
    std::string next = NumberText(ToSingle(counter + 1));
    if (next.size() > width) RaiseExecutionError(kErrIllegalFunctionCall);
    next.resize(width, ' ');
    file->WriteAt(counter_at, next);
    file->Close();
  } catch (const ExecutionError&) {
    // ROTATE.TRL is optional and its faults are the sysop's to see: the reply goes out with
    // the signature as far as it got.
  }
  return trailer;
}

void AddRotatingTrailer(RunContext& run, RequestContext& request) {
  if (std::optional<std::string> line = RotateTrailer(run)) {
    request.signature = *line + "\r\n" + request.signature;
  }
}

}  // namespace talvorin
