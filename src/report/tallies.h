// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The figures of the report, counted from the activity logs and error logs in one pass over
// each: what grows is only the tallies (one per day, sender, home BBS and record asked for),
// never a copy of the log.

#ifndef TALVORIN_REPORT_TALLIES_H_
#define TALVORIN_REPORT_TALLIES_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "report/log_entry.h"
#include "report/text_table.h"

namespace talvorin {

struct SenderTally {
  long requests = 0;
  int64_t home_bbs = -1;  // the id of its home BBS in Tallies::home_bbs; -1 for a local call
};

struct RecordTally {
  long requests = 0;
  // The senders that asked for a record the database lacks, each once (ids in
  // Tallies::senders).
  std::vector<uint32_t> senders;
  bool found = true;  // a heading of the database holds the number
};

// What a subject asks for, told once per distinct subject.
struct SubjectKind {
  RequestKind kind = RequestKind::kNotRecognized;
  int64_t record = -1;  // for a record request, its id in DirectoryTallies::records
};

// A set of pairs of 32-bit numbers, in one open-addressed table: the pairs counted once per
// entry are looked up without a node or a division each.
class PairSet {
 public:
  // Adds the pair; false when it was there already.
  bool Insert(uint32_t first, uint32_t second);
  // Adds the pair at the next call (or at Flush), its slot fetched into the cache meanwhile:
  // the pairs fall anywhere in a table larger than the cache, and the entry read in between
  // hides the wait.
  void InsertSoon(uint32_t first, uint32_t second);
  void Flush();
  // Calls `visit(first, second)` for every pair inserted, in no particular order.
  template <typename Visit>
  void ForEach(Visit visit) {
    Flush();
    for (uint64_t slot : slots_) {
      if (slot != 0)
        visit(static_cast<uint32_t>((slot - 1) >> 32), static_cast<uint32_t>(slot - 1));
    }
  }

 private:
  static uint64_t Hash(uint64_t key);

  std::vector<uint64_t> slots_;  // pair + 1; 0 is an empty slot
  size_t size_ = 0;
  uint64_t soon_ = 0;  // the pair + 1 that InsertSoon was given last; 0 when none is waiting
};

// A line that could not be read as the server writes it.
struct DamagedLine {
  std::string file;
  long line = 0;
  std::string text;  // its first bytes
};

struct ExecutionErrorEntry {
  // Of the request logged before it in its run, else of the glue log's line that reported it;
  // 0 when neither tells it.
  int date = 0;
  std::string time;
  int number = 0;
  std::string explanation;  // its first bytes
  std::string last_file;
  size_t log = 0;  // the error log it stands in, as an index into Tallies::logs
};

// An execution error as the glue logged talvorin's screen: the date and time of the line
// "... NAME: *** Talvorin ***  Execution ERROR # N", and the explanation on the line after it.
struct GlueErrorLine {
  int date = 0;
  std::string time;
  int number = 0;
  std::string explanation;  // its first bytes
};

// A log file read, and how far.
struct LogFileRead {
  std::string file;
  long entries = 0;   // entries counted in the period
  long damaged = 0;   // lines that could not be read
  std::string error;  // why it could not be opened or read to its end; empty when it was
};

struct Period {
  int since = 0;  // first day counted; 0: from the first entry
  int until = 0;  // last day counted; 0: to the last entry
  bool Holds(int date) const {
    return (since == 0 || date >= since) && (until == 0 || date <= until);
  }
  bool IsGiven() const { return since != 0 || until != 0; }
};

// The damaged lines and error entries kept to be shown; the rest are counted only.
inline constexpr size_t kShownDamaged = 20;
inline constexpr size_t kShownErrors = 20;

struct Tallies {
  Period period;
  std::vector<std::string> servers;  // the server names, one per directory read
  // The server addresses of the setup files found, each once, in the order read.
  std::vector<std::string> server_addresses;
  std::vector<LogFileRead> logs;
  long requests = 0;
  long low_memory = 0;
  long restarts = 0;  // runs that began a killed run's request file again from its start
  long damaged = 0;
  std::vector<DamagedLine> damaged_lines;
  int first_date = 0;  // of the entries counted
  int last_date = 0;
  std::array<long, kRequestKinds> kinds{};
  std::map<int, std::array<long, kRequestKinds>> days;
  int current_date = 0;  // the day of the last entry counted, and its tally in `days`
  std::array<long, kRequestKinds>* current_day = nullptr;
  std::array<long, 24> hours{};
  std::map<std::string, long, std::less<>> statuses;
  std::pair<const std::string, long>* current_status = nullptr;  // of the last entry counted
  TextTable<SenderTally> senders;
  TextTable<long> home_bbs;
  // By server name and record number.
  std::map<std::pair<std::string, std::string>, RecordTally> records;
  long held = 0;            // information replies that went to a hold file
  long errors = 0;          // in the period; without a period, the undated ones too
  long undated_errors = 0;  // entries that tell no date, whatever the period
  std::map<int, long> errors_by_number;
  std::vector<ExecutionErrorEntry> error_entries;  // the last ones
};

// What is counted per server directory, to be told by that server's own files.
struct DirectoryTallies {
  // The heading lines of the server's database, read before the logs: whether a record is
  // there is told when it is first asked for.
  std::vector<std::string> headings;
  TextTable<RecordTally> records;  // by record number
  // Record id and sender id, once for each sender that asked for a record the database lacks;
  // put into the records' sender sets by CollectRecordSenders.
  PairSet record_senders;
  TextTable<long> information;  // information requests by sender address
  // What the subjects seen asked for; the short ones, and as many as kSubjectsKept.
  TextTable<SubjectKind> subjects;
};

inline constexpr size_t kSubjectsKept = 64 * 1024;
inline constexpr size_t kLongestSubjectKept = 80;

// Counts the entries of one activity log in the period into `tallies` and `directory`. A file
// that cannot be opened or read to its end is noted in tallies.logs; nothing stops the count.
void CountActivityLog(const std::string& path, Tallies& tallies, DirectoryTallies& directory);

// Puts the senders of each record into its RecordTally, once every log of the directory has
// been counted.
void CollectRecordSenders(DirectoryTallies& directory);

// Reads the entries of one ERROR.LOG, whatever their dates, onto the end of `entries`, the log
// entered among the logs read. The entries are counted by CountErrors once dated.
void ReadErrorLog(const std::string& path, Tallies& tallies,
                  std::vector<ExecutionErrorEntry>& entries);

// Reads the glue log's reports of server `server`'s execution errors onto the end of `lines`;
// the other lines of the glue log are passed over. The log is entered among the logs read when
// it holds such a report or cannot be read.
void ReadGlueLog(const std::string& path, std::string_view server, Tallies& tallies,
                 std::vector<GlueErrorLine>& lines);

// Gives each entry that its error log leaves undated the date of the glue's report of it. The
// entries and the reports are aligned in order by number and explanation, the most of them
// matched: the glue logs an error that ERROR.LOG could not take, and ERROR.LOG holds errors of
// runs the glue did not start, so neither is a copy of the other.
void DateErrors(std::vector<ExecutionErrorEntry>& entries, const std::vector<GlueErrorLine>& lines);

// Counts the entries of the period into `tallies` (the undated ones only without a period).
void CountErrors(std::vector<ExecutionErrorEntry>& entries, Tallies& tallies);

// A name and its count, as the reports rank them.
struct Ranked {
  std::string name;
  long count = 0;
};

// The entries of a tally by count, the highest first (names in byte order at equal counts).
std::vector<Ranked> ByCount(const TextTable<long>& tally);
std::vector<Ranked> ByCount(const TextTable<SenderTally>& tally);

// The call of a sender address: what stands before "@".
std::string_view CallOf(std::string_view address);

}  // namespace talvorin

#endif  // TALVORIN_REPORT_TALLIES_H_
