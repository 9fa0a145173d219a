// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The progress file beside the request file (its name on disk + ".progress"). While a run
// answers requests it records, after each request completely answered, which request file it is
// about, where the search for the next request goes on in it, and the mark of every file the run
// writes. A run killed at any point (a reboot, the OOM killer, a unit being stopped) leaves it
// behind; the next run on the same request file cuts every output back to its mark and goes on
// from there, so that no answer is sent twice and no half message is left for the BBS.

#ifndef TALVORIN_REPLY_PROGRESS_FILE_H_
#define TALVORIN_REPLY_PROGRESS_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "context/run_context.h"

namespace talvorin {

class ReadableFile;

// The file's text: a first line that says what it is, then one line per value, then a last line
// with the length and a checksum of what stands before it, so that a record cut short or left
// over from a longer one is known for what it is.
std::string FormatProgressRecord(const ProgressRecord& record);
// Reads a record from a file's bytes; bytes after its last line are passed over. False when the
// bytes hold no whole record.
bool ParseProgressRecord(std::string_view bytes, ProgressRecord* record);
// The checksum that a record holds of the request file's bytes before its place.
uint64_t RequestChecksum(std::string_view bytes);

// What became of the progress file that a killed run left.
enum class TakenUp {
  kNone,        // there was none, or it was about another request file (and is deleted)
  kResumed,     // it is about the request file open, and the run goes on from its place
  kRestarted,   // it names the request file open, which no longer holds the bytes recorded
                // (rewritten in place, or a new file on an inode that came back): deleted
  kUnreadable,  // it cannot be read (damaged, a FIFO, ...): for DropUnreadableProgress
};

// Takes up the progress file that a killed run left, when there is one. Every output file that
// is still the file recorded is cut back to its mark (a file made after the mark is emptied),
// whatever the record says of the request file. When the record names the request file that
// the run has open (`request`) and the checksum of its bytes up to the recorded place is the one
// recorded, run.place is set to that place and this run goes on writing the file. Otherwise the
// progress file is deleted (one that cannot be read is left to DropUnreadableProgress) and the
// run starts from the beginning of the request file. Raises
// when an output cannot be cut back or the file cannot be deleted or opened.
TakenUp TakeUpProgress(RunContext& run, LockedFile& request);

// True when the request file (of `length` bytes) holds before the recorded place the bytes that
// the record's checksum was taken of. Raises when the file cannot be read.
bool ProvesRequestFile(const ProgressRecord& record, ReadableFile& request, int64_t length);

// Where the last message of the file `name` begins, when it was sent from `address` and is torn
// (no "/EX" line follows its send line, which may itself be cut short); -1 when the file ends
// otherwise. Raises when the file cannot be read.
int64_t TornLastMessage(FileSystem& files, const std::string& name, const std::string& address);

// After TakeUpProgress found a progress file that cannot be read: when the last message of the
// reply file is one from this server (run.setup) that no "/EX" line ends, the file is cut back
// to where that message begins; then the progress file is deleted. Raises when the file cannot
// be cut back or the progress file cannot be deleted.
void DropUnreadableProgress(RunContext& run);

// Starts to write the progress file, unless TakeUpProgress took one up: registers `outputs` with
// the files as they stand and writes the first record. Raises on failure.
void BeginProgress(RunContext& run, const FileIdentity& request,
                   const std::vector<std::string>& outputs);

// The mark of an output file, as of now. A file that the run meets for the first time is
// registered as it stands, and when a progress file is written the registration is written to it at
// once, before anything is written to the file, so that a kill during that first write can be
// cut back too. Raises when the progress file cannot be written.
OutputMark MarkOutput(RunContext& run, const std::string& name);

// Records that an output file now stands at `length` with `identity` (after a complete write).
void AdvanceMark(RunContext& run, const std::string& name, const FileIdentity& identity,
                 int64_t length);

// Writes the record as of now: run.place and every output's mark. Does nothing while no progress
// file is written. Raises on failure.
void SaveProgress(RunContext& run);

// Deletes the progress file, when one is written, and writes none from then on. Never raises: one
// that cannot be deleted names a request file that is gone, and the next run drops it.
void DropProgress(RunContext& run) noexcept;

}  // namespace talvorin

#endif  // TALVORIN_REPLY_PROGRESS_FILE_H_
