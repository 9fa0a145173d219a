// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "reply/signature.h"

#include <string>

#include "context/execution_error.h"
#include "platform/files.h"
#include "text/text.h"

namespace talvorin {

void ResetSignature(ServerContext& ctx) { ctx.signature = kBanner; }

void RotateTrailer(ServerContext& ctx) {
  const std::string name = ctx.setup.directory_prefix + "ROTATE.TRL";
  try {
    double counter;
    size_t width;
    bool reached_end = false;
    {
      TextReader reader(name);
      std::string first = reader.ReadLine();
      width = first.size();
      counter = ToSingle(NumberValue(first));
      if (counter < 1) counter = 2;
      double line_number = 1;
      std::string trailer;
      std::string line;
      do {
        line_number += 1;
        reader.ReadLine(&line);
        if (!line.empty()) trailer = line;
        reached_end = reader.AtEnd();
      } while (!reached_end && line_number < counter);
      if (reached_end) counter = 1;
      reader.Close();
      ctx.signature = trailer + "\r\n" + ctx.signature;
    }
    std::string next = NumberText(ToSingle(counter + 1));
    if (next.size() > width) RaiseExecutionError(kErrIllegalFunctionCall);
    next.resize(width, ' ');
    WriteBytesAt(name, 0, next);
  } catch (const ExecutionError&) {
    // ROTATE.TRL is optional and its faults are the sysop's to see: the reply goes out with
    // the signature as far as it got.
  }
}

}  // namespace talvorin
