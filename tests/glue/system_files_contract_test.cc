// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// One table of cases for every implementation of the glue's files: the Linux one on the real
// disk and the one in memory give the same results, so that what the glue's logic tests prove
// on the fake holds on the machine.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "glue/system.h"
#include "support/memory_glue_system.h"
#include "support/temp_dir.h"

namespace talvorin::glue {
namespace {

// Each case drives the Files interface below a root directory and folds its return values and the
// file contents it reads into one string. The test at the end runs each case twice, on
// LinuxFiles() in a temporary directory and on a new MemoryGlueSystem holding only /t, and checks
// both strings against the same expected text. Cases share no state, so their order is free. Since
// the two roots differ, a result must not contain a path.
struct Case {
  const char* name;
  // Runs the case under directory `root`; the results it gives, as text, are compared.
  std::function<std::string(Files&, const std::string& root)> run;
  const char* expected;
};

// Answers are joined without separators, so an expected text reads in call order: "yesyestwo\n" is
// two successes, then the file's bytes.
std::string YesNo(bool value) { return value ? "yes" : "no"; }

const Case kCases[] = {
    {"WriteAtomicThenRead",
     [](Files& f, const std::string& r) {
       // The second write goes over an existing file and must replace it whole, so only "two\n" is
       // read back.
       std::string bytes;
       bool written = f.WriteAtomic(r + "/a", "one\r\n") && f.WriteAtomic(r + "/a", "two\n");
       bool read = f.ReadWholeFile(r + "/a", &bytes);
       // Reading a missing file as text gives an empty string, which is why the expected text ends
       // right after "two\n".
       std::string missing = f.ReadText(r + "/missing");
       return YesNo(written) + YesNo(read) + bytes + missing;
     },
     "yesyestwo\n"},
    {"RecordsHoldTheirTextAndAreMadeOnce",
     [](Files& f, const std::string& r) {
       std::string text, again;
       bool missing = false;
       bool none = f.ReadRecord(r + "/j", &text, &missing);
       std::string out = YesNo(none) + YesNo(missing);
       out += YesNo(f.WriteRecord(r + "/j", "append none 0\n"));
       // A record that already exists is refused; the read below still finds "append none 0\n".
       out += YesNo(f.WriteRecord(r + "/j", "append 1:2 5\n"));
       // The flag is still true from the first read, so the "no" that follows shows that a
       // successful read clears it.
       out += YesNo(f.ReadRecord(r + "/j", &again, &missing));
       out += YesNo(missing) + again;
       // WriteAtomic replaces the record that WriteRecord would not.
       out += YesNo(f.WriteAtomic(r + "/j", "delivered\n"));
       out += YesNo(f.ReadRecord(r + "/j", &again, &missing));
       return out + again;
     },
     "noyesyesnoyesnoappend none 0\nyesyesdelivered\n"},
    {"AppendOnceCreatesOnlyWhenAsked",
     [](Files& f, const std::string& r) {
       std::string error;
       // Without leave to create, a missing file stays missing and "x" is lost; the last append
       // needs no leave because the file exists by then.
       std::string out = YesNo(f.AppendOnce(r + "/m", "x", false, &error));
       out += YesNo(f.AppendOnce(r + "/m", "ab", true, &error));
       out += YesNo(f.AppendOnce(r + "/m", "cd", false, &error));
       return out + f.ReadText(r + "/m");
     },
     "noyesyesabcd"},
    {"AppendLockedRunsItsCheckFirstWithTheSize",
     [](Files& f, const std::string& r) {
       std::string out, error;
       // Notes the size before the append, 0 and then 5 after "12345". It runs inside the call,
       // before += adds the answer, so "[0]" stands ahead of its "yes".
       BeforeAppend note = [&](int64_t size, std::string*) {
         out += '[';
         out += std::to_string(size);
         out += ']';
         return true;
       };
       // Returning false stops the append and the reason comes back in `error`; "9" is therefore
       // absent from the final text.
       BeforeAppend refuse = [&](int64_t, std::string* why) {
         *why = "refused";
         return false;
       };
       out += YesNo(f.AppendLocked(r + "/q", "12345", &error, note));
       out += YesNo(f.AppendLocked(r + "/q", "678", &error, note));
       out += YesNo(f.AppendLocked(r + "/q", "9", &error, refuse));
       out += error;
       // The check is optional, and an earlier refusal does not hinder a later append.
       out += YesNo(f.AppendLocked(r + "/q", "0", &error));
       return out + f.ReadText(r + "/q");
     },
     "[0]yes[5]yesnorefusedyes123456780"},
    {"MoveTailAppendsTheRestAndCutsBack",
     [](Files& f, const std::string& r) {
       std::string error;
       f.WriteAtomic(r + "/IN", "answered|unanswered");
       f.WriteAtomic(r + "/IN.crashed", "earlier|");
       // "answered|" is 9 bytes long, so the tail from offset 9 is "unanswered"; it goes after
       // "earlier|" and the source keeps its first 9 bytes.
       std::string out = YesNo(f.MoveTail(r + "/IN", 9, r + "/IN.crashed", &error));
       out += f.ReadText(r + "/IN") + "/";
       return out + f.ReadText(r + "/IN.crashed");
     },
     "yesanswered|/earlier|unanswered"},
    {"CreateExclusiveTellsWhyNot",
     [](Files& f, const std::string& r) {
       std::string out, error;
       out += YesNo(f.CreateExclusive(r + "/mail.lck", "talvorin-glue 1\n", &error));
       // The error is the symbolic errno name: EEXIST here, and ENOENT below, where the directory
       // "gone" was never made. The first content stays.
       out += YesNo(f.CreateExclusive(r + "/mail.lck", "other\n", &error));
       out += error;
       out += YesNo(f.CreateExclusive(r + "/gone/mail.lck", "x", &error));
       out += error;
       return out + f.ReadText(r + "/mail.lck");
     },
     "yesnoEEXISTnoENOENTtalvorin-glue 1\n"},
    {"RenameNoReplaceKeepsWhatStands",
     [](Files& f, const std::string& r) {
       f.WriteAtomic(r + "/queue", "q");
       f.WriteAtomic(r + "/IN", "in");
       // With the target present the rename fails and both files keep their bytes; once the target
       // is removed, the same call succeeds and the source is gone.
       std::string out = YesNo(f.RenameNoReplace(r + "/queue", r + "/IN"));
       out += f.ReadText(r + "/queue");
       out += f.ReadText(r + "/IN");
       f.RemovePath(r + "/IN");
       out += YesNo(f.RenameNoReplace(r + "/queue", r + "/IN"));
       out += YesNo(f.Exists(r + "/queue"));
       return out + f.ReadText(r + "/IN");
     },
     "noqinyesnoq"},
    {"RemoveTruncateAndStat",
     [](Files& f, const std::string& r) {
       f.WriteAtomic(r + "/x", "abcdef");
       // Removing what is not there counts as success.
       std::string out = YesNo(f.RemovePath(r + "/none"));
       out += YesNo(f.TruncatePath(r + "/x", 2));
       out += f.ReadText(r + "/x");
       PathInfo file = f.StatPath(r + "/x"), dir = f.StatPath(r);
       out += YesNo(file.is_file) + YesNo(dir.is_directory) + std::to_string(file.size);
       out += YesNo(f.SameFile(r + "/x", r + "/x"));
       out += YesNo(f.Identity(r + "/none").empty());
       out += YesNo(f.RemovePath(r + "/x"));
       out += YesNo(f.Exists(r + "/x"));
       return out;
     },
     "yesyesabyesyes2yesyesyesno"},
    {"ListDirectoryInByteOrder",
     [](Files& f, const std::string& r) {
       // Written out of order on purpose of the check: by byte value '.' comes before 'B', and 'B'
       // before 'a', whatever the locale.
       for (const char* name : {"b", ".hidden", "B", "a.IN"}) f.WriteAtomic(r + "/" + name, "");
       std::string out;
       for (const std::string& name : f.ListDirectory(r)) out += name + ",";
       return out + std::to_string(f.ListDirectory(r + "/none").size());
     },
     ".hidden,B,a.IN,b,0"},
    {"FlocksOnWhatExists",
     [](Files& f, const std::string& r) {
       bool missing = false;
       std::unique_ptr<HeldFlock> none = f.TakeFlock(r + "/none", 0, &missing);
       // Kept aside because the next call sets the same flag again.
       bool none_missing = missing;
       std::unique_ptr<HeldFlock> dir = f.TakeFlock(r, 0, &missing);
       return YesNo(none != nullptr) + YesNo(none_missing) + YesNo(dir != nullptr) + YesNo(missing);
     },
     "noyesyesno"},
};

TEST(SystemFilesContract, EveryCaseGivesTheSameOnLinuxAndInMemory) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir temp;
    std::string on_linux = c.run(LinuxFiles(), temp.path());
    MemoryGlueSystem memory;
    // The temporary directory exists already, while the one in memory has to be made.
    memory.MakeDirectory("/t");
    std::string in_memory = c.run(memory, "/t");
    // Both are held against the table instead of each other, so a failure tells which side differs
    // and a shared deviation fails too.
    EXPECT_EQ(on_linux, c.expected);
    EXPECT_EQ(in_memory, c.expected);
  }
}

}  // namespace
}  // namespace talvorin::glue
