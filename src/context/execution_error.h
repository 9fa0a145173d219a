// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Execution errors: the numbered failures that end a run through the error trap.

#ifndef TALVORIN_CONTEXT_EXECUTION_ERROR_H_
#define TALVORIN_CONTEXT_EXECUTION_ERROR_H_

namespace talvorin {

// Error numbers as ERROR.LOG and the screen show them; the sysop's ERROR.DOC explains them, so
// the values are fixed.
inline constexpr int kErrIllegalFunctionCall = 5;
inline constexpr int kErrOverflow = 6;
inline constexpr int kErrOutOfMemory = 7;
inline constexpr int kErrSubscriptOutOfRange = 9;
inline constexpr int kErrOutOfStringSpace = 14;
inline constexpr int kErrBadFileNumber = 52;
inline constexpr int kErrFileNotFound = 53;
inline constexpr int kErrBadFileMode = 54;
inline constexpr int kErrFileAlreadyOpen = 55;
inline constexpr int kErrDeviceIo = 57;
inline constexpr int kErrDiskFull = 61;
inline constexpr int kErrInputPastEnd = 62;
inline constexpr int kErrBadFileName = 64;
inline constexpr int kErrTooManyFiles = 67;
inline constexpr int kErrDeviceUnavailable = 68;
inline constexpr int kErrPermissionDenied = 70;
inline constexpr int kErrDiskNotReady = 71;
inline constexpr int kErrDiskMedia = 72;
inline constexpr int kErrPathFileAccess = 75;
inline constexpr int kErrPathNotFound = 76;

// The one thrown type. The trap reads the last file opened from the run's context.
struct ExecutionError {
  int number;
};

// Throws ExecutionError{number}. The only way an execution error is raised.
[[noreturn]] void RaiseExecutionError(int number);

}  // namespace talvorin

#endif  // TALVORIN_CONTEXT_EXECUTION_ERROR_H_
