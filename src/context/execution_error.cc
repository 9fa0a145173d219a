// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "context/execution_error.h"

namespace talvorin {

void RaiseExecutionError(int number) { throw ExecutionError{number}; }

}  // namespace talvorin
