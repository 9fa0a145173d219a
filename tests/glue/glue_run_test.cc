// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The glue's runs on the machine in memory: a server hook and a finishing run, the BBS's lock
// file held by another program, locks left by dead glue runs, and every operation of a run made
// to fail or killed, each followed by the next runs.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "glue/glue.h"
#include "glue/requests.h"
#include "support/memory_glue_system.h"
#include "text/text.h"

namespace talvorin::glue {
namespace {

const char kOther[] = "SP N0XX < N0YY\r\nOther server\r\nkept as it is\r\n/EX\r\n";

std::string BbsRequest(int n) {
  return "SP ZORDAX < N0RA\nREQ-" + std::to_string(n) + "\nRequest " + std::to_string(n) +
         ".\r\n/EX\n";
}
std::string Reply(int n) {
  return "SP N0RA < ZORDAX\r\nReply to REQ-" + std::to_string(n) + "\r\n/EX\r\n";
}

// talvorin as far as the glue sees it: a reply per request of NAME.IN appended to NAME.OUT,
// then NAME.IN deleted. Its own files are not the glue's operations, so they are not counted.
int FakeTalvorin(MemoryGlueSystem& m, const std::vector<std::string>& argv, std::string* output) {
  const std::string name = argv.at(1).substr(2);
  const std::string request = m.cwd + "/" + name + ".IN";
  if (!m.Has(request)) return 0;
  RequestFile file = ReadRequests(m.Get(request));
  std::string replies = m.Get(m.cwd + "/" + name + ".OUT");
  for (const MessageSpan& message : file.messages) {
    std::string text = file.bytes.substr(message.begin, message.end - message.begin);
    size_t subject = text.find('\n') + 1;
    std::string title = text.substr(subject, text.find('\n', subject) - subject);
    if (!title.empty() && title.back() == '\r') title.pop_back();
    replies += "SP N0RA < ZORDAX\r\nReply to " + title + "\r\n/EX\r\n";
  }
  m.Put(m.cwd + "/" + name + ".OUT", replies);
  m.Erase(request);
  m.Erase(request + ".progress");
  *output = "SRV>:Talvorin processing ended                                        \n";
  return 0;
}

// A station: the server directory /srv/sdir (the glue linked in as zordax), the BBS's data
// directory /bbs with a file of requests 1 and 2 and one of request 3, and the import file
// /mail/mail.in holding another server's message.
void MakeStation(MemoryGlueSystem& m) {
  m.Put("/srv/sdir/TALVORIN.CFG", "N0BBS\r\nZORDAX\r\n \r\n0\r\n0\r\n");
  m.Put("/srv/sdir/zordax", "");
  m.Put("/bbs/l_serv01.in", BbsRequest(1) + BbsRequest(2));
  m.Put("/bbs/l_serv02.in", BbsRequest(3));
  m.Put("/mail/mail.in", kOther);
  m.env = {{"TALVORIN", "/usr/bin/talvorin"},
           {"TALVORIN_IMPORT", "/mail/mail.in"},
           {"TALVORIN_SYSOP", "N0SYS"},
           {"TALVORIN_GLUE_CONF", "/nonexistent"},
           {"TALVORIN_GLUE_LOG", "/log/glue.log"}};
  m.MakeDirectory("/log");
  m.program = FakeTalvorin;
}

// Each run is a process of its own.
int Hook(MemoryGlueSystem& m, const std::string& file) {
  ++m.pid;
  m.cwd = "/srv/sdir";
  return ServeMain(m, {"./zordax", file});
}
int Finish(MemoryGlueSystem& m) {
  ++m.pid;
  m.cwd = "/srv/sdir";
  return ServeMain(m, {"./zordax"});
}

// The import file less the sysop's notices.
std::string Replies(const MemoryGlueSystem& m) {
  std::string replies = m.Get("/mail/mail.in");
  for (size_t at; (at = replies.find("SP N0SYS < ")) != std::string::npos;)
    replies.erase(at, replies.find("\r\n/EX\r\n", at) + 7 - at);
  return replies;
}

std::string GlueLog(const MemoryGlueSystem& m) { return m.Get("/log/glue.log"); }

TEST(GlueRunTest, HookAnswersAndDeliversOnce) {
  MemoryGlueSystem m;
  MakeStation(m);
  EXPECT_EQ(Hook(m, "/bbs/l_serv01.in"), 0);
  EXPECT_EQ(m.Get("/mail/mail.in"), kOther + Reply(1) + Reply(2));
  EXPECT_FALSE(m.Has("/bbs/l_serv01.in"));
  EXPECT_EQ(m.Names("/srv/sdir"), ".ZORDAX.bound TALVORIN.CFG zordax ");
  EXPECT_EQ(m.Names("/mail"), "mail.in ");
  // The screen lines reach the log without their padding.
  EXPECT_NE(GlueLog(m).find("ZORDAX: SRV>:Talvorin processing ended\n"), std::string::npos);
}

// Two servers served side by side under TALVORIN_DIR: a message from one to the other never
// reaches talvorin (its reply would go back to a server that answers it in turn). The glue's
// log names it, and the sysop is told once an hour; the user's request beside it is answered.
TEST(GlueRunTest, MailFromAnotherServedServerIsNotHandedToTalvorin) {
  MemoryGlueSystem m;
  MakeStation(m);
  m.Put("/srv/zordax/TALVORIN.CFG", m.Get("/srv/sdir/TALVORIN.CFG"));
  m.Put("/srv/qth/TALVORIN.CFG", "N0BBS\r\nQTH\r\n \r\n0\r\n0\r\n");
  m.env["TALVORIN_DIR"] = "/srv";
  const std::string from_qth = "SP ZORDAX < qth\nACCEPTED > W\nbody\r\n/EX\n";
  for (int n = 1; n <= 2; ++n) {
    m.Put("/bbs/l_serv01.in", from_qth + BbsRequest(n));
    ++m.pid;
    m.cwd = "/srv/zordax";
    EXPECT_EQ(ServeMain(m, {"./zordax", "/bbs/l_serv01.in"}), 0);
  }
  EXPECT_EQ(Replies(m), kOther + Reply(1) + Reply(2));
  EXPECT_FALSE(m.Has("/bbs/l_serv01.in"));
  const std::string log = GlueLog(m);
  const std::string refused =
      "ZORDAX: not handed to talvorin (mail from server QTH, served here too): SP ZORDAX < qth\n";
  ASSERT_NE(log.find(refused), std::string::npos);
  EXPECT_NE(log.find(refused, log.find(refused) + 1), std::string::npos);
  const std::string mail = m.Get("/mail/mail.in");
  EXPECT_NE(mail.find("SP N0SYS < ZORDAX\r\nZORDAX: 1 message(s) from other servers not answered"),
            std::string::npos);
  EXPECT_EQ(mail.find("SP N0SYS < ZORDAX", mail.find("SP N0SYS < ZORDAX") + 1), std::string::npos);
}

// Another program holds the BBS's lock file: the hook waits for nothing, the replies wait in the
// server directory, and the finishing run after the lock is gone delivers them once.
// A crash step is the test's, from the environment the program starts with: the settings file
// cannot name one.
TEST(GlueRunTest, SettingsFileSetsNoCrashStep) {
  MemoryGlueSystem m;
  MakeStation(m);
  m.env["TALVORIN_GLUE_CONF"] = "/etc/glue.conf";
  m.Put("/etc/glue.conf", "TALVORIN_GLUE_CRASH_AT=after-talvorin\n");
  EXPECT_EQ(Hook(m, "/bbs/l_serv01.in"), 0);
  EXPECT_EQ(m.Get("/mail/mail.in"), kOther + Reply(1) + Reply(2));
}

TEST(GlueRunTest, HookWaitsForNoLockHeldByAnotherProgram) {
  MemoryGlueSystem m;
  MakeStation(m);
  m.Put("/mail/mail.lck", "");
  m.env["TALVORIN_LOCK_WAIT"] = "30";
  EXPECT_EQ(Hook(m, "/bbs/l_serv01.in"), 0);
  EXPECT_LT(m.monotonic, 1.0);
  EXPECT_EQ(m.Get("/mail/mail.in"), kOther);
  EXPECT_TRUE(m.Has("/srv/sdir/.ZORDAX.stage"));
  EXPECT_NE(GlueLog(m).find("mail.lck is held by another program"), std::string::npos);
  // A finishing run waits for it, and leaves it when it stays.
  m.env["TALVORIN_LOCK_WAIT"] = "2";
  Finish(m);
  EXPECT_GE(m.monotonic, 2.0);
  EXPECT_EQ(m.Get("/mail/mail.in"), kOther);
  EXPECT_NE(GlueLog(m).find("mail.lck is still held after 2s"), std::string::npos);
  m.Erase("/mail/mail.lck");
  Finish(m);
  EXPECT_EQ(m.Get("/mail/mail.in"), kOther + Reply(1) + Reply(2));
  EXPECT_EQ(m.Names("/srv/sdir"), ".ZORDAX.bound TALVORIN.CFG zordax ");
}

// Another glue run at work in the server directory or on the import directory: the hook takes
// the request in and returns within the hook's short wait.
TEST(GlueRunTest, HookWaitsBrieflyForOtherGlueRuns) {
  for (const char* busy : {"/srv/sdir", "/mail"}) {
    MemoryGlueSystem m;
    MakeStation(m);
    m.held.insert(busy);
    EXPECT_EQ(Hook(m, "/bbs/l_serv01.in"), 0) << busy;
    EXPECT_LE(m.monotonic, 0.5) << busy;
    EXPECT_FALSE(m.Has("/bbs/l_serv01.in")) << busy;
    m.held.clear();
    Finish(m);
    EXPECT_EQ(m.Get("/mail/mail.in"), kOther + Reply(1) + Reply(2)) << busy;
  }
}

// talvorin at work on NAME.IN (run by hand, say) holds its flock: the hook leaves the requests
// in .NAME.queue and returns; the next run adds them to NAME.IN after what stood there.
TEST(GlueRunTest, HookQueuesRequestsWhileTalvorinWorksOnTheFile) {
  MemoryGlueSystem m;
  MakeStation(m);
  m.Put("/srv/sdir/ZORDAX.IN", BbsRequest(3));
  m.held.insert("/srv/sdir/ZORDAX.IN");
  m.held.insert("/srv/sdir");
  EXPECT_EQ(Hook(m, "/bbs/l_serv01.in"), 0);
  EXPECT_LE(m.monotonic, 0.5);
  EXPECT_FALSE(m.Has("/bbs/l_serv01.in"));
  EXPECT_EQ(m.Get("/srv/sdir/.ZORDAX.queue"), ReadRequests(BbsRequest(1) + BbsRequest(2)).bytes);
  m.held.clear();
  Finish(m);
  EXPECT_EQ(m.Get("/mail/mail.in"), kOther + Reply(3) + Reply(1) + Reply(2));
  EXPECT_EQ(m.Names("/srv/sdir"), ".ZORDAX.bound TALVORIN.CFG zordax ");
}

// Who holds the BBS's lock file: a glue run that is gone (by process, start time and boot),
// another program's lock older than an hour, or a live holder whose lock stays.
TEST(GlueRunTest, LocksLeftByTheDeadAreRemoved) {
  struct Case {
    std::string text;
    int64_t age;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"talvorin-glue 4242 5000 boot-1 -\n", 0, true},        // its process is gone
      {"talvorin-glue 4242 5000 boot-1 -\n", 0, false},       // ... unless it lives (below)
      {"talvorin-glue 4343 4999 boot-1 -\n", 0, true},        // a later process, same number
      {"talvorin-glue 4343 5000 another-boot -\n", 0, true},  // before a reboot
      {"talvorin-glue 4242\n", 0, true},                      // the old form
      {"", 3601, true},                                       // another program's, old
      {"", 3500, false},                                      // another program's, fresh
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    MemoryGlueSystem m;
    MakeStation(m);
    if (i == 1) m.live.insert(4242);
    m.live.insert(4343);
    m.Put("/mail/mail.lck", cases[i].text);
    m.nodes["/mail/mail.lck"].modified_ns = (m.now - cases[i].age) * 1000000000;
    m.env["TALVORIN_LOCK_WAIT"] = "1";
    Finish(m);
    EXPECT_EQ(!m.Has("/mail/mail.lck"), cases[i].removed) << i << ": " << cases[i].text;
  }
}

// A stale lock of a glue run that died while appending: the run that removes it settles that
// delivery first, cutting off the half it appended, so the reply goes in whole, once.
TEST(GlueRunTest, HalfAppendOfADeadRunIsCutOff) {
  MemoryGlueSystem m;
  MakeStation(m);
  std::string stage = Reply(1);
  m.Put("/srv/sdir/.ZORDAX.stage", stage);
  m.Put("/srv/sdir/.ZORDAX.journal", "append 1:" + std::to_string(m.nodes["/mail/mail.in"].inode) +
                                         " " + std::to_string(std::string(kOther).size()) + "\n");
  m.Put("/mail/mail.in", kOther + stage.substr(0, 10));
  m.Put("/mail/mail.lck", "talvorin-glue 4242 5000 boot-1 /srv/sdir/.ZORDAX.journal\n");
  Finish(m);
  EXPECT_EQ(m.Get("/mail/mail.in"), kOther + Reply(1));
  EXPECT_EQ(m.Names("/srv/sdir"), "TALVORIN.CFG zordax ");
}

// What must hold after a run disturbed at one of its operations and the next runs (the BBS's
// next request, then a finishing run): every request answered once, in order, or still with
// the BBS (its file left as it was), or kept for the sysop; never twice, never in part.
void ExpectNothingLost(const MemoryGlueSystem& m, const std::string& label) {
  // Replies beyond the daily bound are kept for the sysop: neither lost nor sent.
  const std::string replies = Replies(m) + m.Get("/srv/sdir/ZORDAX.OUT.bounded");
  const bool with_bbs = m.Get("/bbs/l_serv01.in") == BbsRequest(1) + BbsRequest(2);
  const bool kept = m.Has("/bbs/ZORDAX.IN.kept") || m.Has("/srv/sdir/ZORDAX.IN.kept") ||
                    m.Has("/srv/sdir/ZORDAX.IN");
  // Each reply once (1 and 2 may be missing while the BBS or the sysop holds them), whole,
  // and nothing else: the order of 3 and the others may differ when 1 and 2 were queued.
  bool ok = replies.starts_with(kOther);
  size_t length = std::string(kOther).size();
  for (int n = 1; n <= 3; ++n) {
    size_t count = 0;
    for (size_t at = replies.find(Reply(n)); at != std::string::npos;
         at = replies.find(Reply(n), at + 1))
      ++count;
    ok = ok && (count == 1 || (count == 0 && n < 3 && (with_bbs || kept)));
    length += count * Reply(n).size();
  }
  if (ok && replies.size() == length) return;
  ADD_FAILURE() << label << ": the import file holds\n"
                << m.Get("/mail/mail.in") << "\nthe server directory " << m.Names("/srv/sdir")
                << "\nthe BBS's " << m.Names("/bbs") << "\nthe log\n"
                << m.Get("/log/glue.log");
}

// Runs `disturbed` with every one of its operations disturbed in turn (failed, or the run
// killed there), each on a fresh station, followed by the next runs.
template <typename Run>
void DisturbEveryOperation(bool kill, Run prepare, Run disturbed) {
  MemoryGlueSystem clean;
  MakeStation(clean);
  prepare(clean);
  const int before = clean.operations;
  disturbed(clean);
  const int count = clean.operations - before;
  ASSERT_GT(count, 10);
  for (int at = 1; at <= count; ++at) {
    MemoryGlueSystem m;
    MakeStation(m);
    prepare(m);
    (kill ? m.kill_at : m.fail_at) = m.operations + at;
    try {
      disturbed(m);
    } catch (const Killed&) {
    }
    m.kill_at = m.fail_at = 0;
    Hook(m, "/bbs/l_serv02.in");
    Finish(m);
    Finish(m);
    ExpectNothingLost(m, std::string(kill ? "killed" : "failed") + " at operation " +
                             std::to_string(at) + " of " + std::to_string(count));
  }
}

auto nothing = [](MemoryGlueSystem&) {};
auto hook_run = [](MemoryGlueSystem& m) { Hook(m, "/bbs/l_serv01.in"); };
// A finishing run over replies left undelivered (the hook killed after talvorin) with the
// dead run's lock on the import file.
auto left_undelivered = [](MemoryGlueSystem& m) {
  m.env["TALVORIN_GLUE_CRASH_AT"] = "after-talvorin";
  try {
    Hook(m, "/bbs/l_serv01.in");
  } catch (const Killed&) {
  }
  m.env.erase("TALVORIN_GLUE_CRASH_AT");
  m.Put("/mail/mail.lck", "talvorin-glue 4242 5000 boot-1 -\n");
};
auto finishing_run = [](MemoryGlueSystem& m) { Finish(m); };
// A finishing run over requests a hook queued while talvorin was at work on NAME.IN.
auto queued = [](MemoryGlueSystem& m) {
  m.Put("/srv/sdir/ZORDAX.IN", "");
  m.held.insert("/srv/sdir/ZORDAX.IN");
  m.held.insert("/srv/sdir");
  Hook(m, "/bbs/l_serv01.in");
  m.held.clear();
  m.Erase("/srv/sdir/ZORDAX.IN");
};

TEST(GlueRunTest, HookKilledAtEveryOperation) { DisturbEveryOperation(true, +nothing, +hook_run); }
TEST(GlueRunTest, HookFailingAtEveryOperation) {
  DisturbEveryOperation(false, +nothing, +hook_run);
}
TEST(GlueRunTest, FinishingRunKilledAtEveryOperation) {
  DisturbEveryOperation(true, +left_undelivered, +finishing_run);
}
TEST(GlueRunTest, FinishingRunFailingAtEveryOperation) {
  DisturbEveryOperation(false, +left_undelivered, +finishing_run);
}
// One request a day for N0RA: the second and third replies are kept in ZORDAX.OUT.bounded,
// each once, wherever the run is killed or fails.
auto bounded_hook_run = [](MemoryGlueSystem& m) {
  m.env["TALVORIN_BOUND_REQUESTS"] = "1";
  Hook(m, "/bbs/l_serv01.in");
};
TEST(GlueRunTest, BoundedHookKilledAtEveryOperation) {
  DisturbEveryOperation(true, +nothing, +bounded_hook_run);
}
TEST(GlueRunTest, BoundedHookFailingAtEveryOperation) {
  DisturbEveryOperation(false, +nothing, +bounded_hook_run);
}
TEST(GlueRunTest, QueueMergedByARunKilledAtEveryOperation) {
  DisturbEveryOperation(true, +queued, +finishing_run);
}
TEST(GlueRunTest, QueueMergedByARunFailingAtEveryOperation) {
  DisturbEveryOperation(false, +queued, +finishing_run);
}

// --- The batch glue: export file in, a new import file out.

// A batch station: the BBS's export file /fwd/ZORDAX.FWD with requests 1 and 2 in the
// forwarded form, one without a BID; no import file yet.
void MakeBatchStation(MemoryGlueSystem& m) {
  MakeStation(m);
  m.Erase("/mail/mail.in");
  m.Put("/fwd/ZORDAX.FWD",
        "SP ZORDAX @ N0BBS < N0RA $1_N0BBS\r\nREQ-1\r\nR:261222/2223Z 1@N0BBS\r\n\r\nOne\r\n/EX\r\n"
        "SP ZORDAX @ N0BBS < N0RA\r\nREQ-2\r\nR:261222/2223Z 2@N0BBS\r\n\r\nTwo\r\n/EX\r\n");
}
int Batch(MemoryGlueSystem& m) {
  ++m.pid;
  m.cwd = "/";
  return BatchMain(
      m, {"talvorin-batch", "-d", "/srv/sdir", "-e", "/fwd/ZORDAX.FWD", "-i", "/mail/mail.in"});
}
// The BBS's import: the import file read and deleted, a message whose BID was seen dropped.
struct BbsMailbox {
  std::string received;
  std::set<std::string> bids;
  int copies = 0;
  void Import(MemoryGlueSystem& m) {
    std::string bytes = m.Get("/mail/mail.in");
    m.Erase("/mail/mail.in");
    for (size_t at = 0; at < bytes.size();) {
      size_t end = bytes.find("/EX\r\n", at);
      end = end == std::string::npos ? bytes.size() : end + 5;
      std::string message = bytes.substr(at, end - at);
      std::string first = message.substr(0, message.find('\r'));
      size_t bid = first.rfind(" $");
      if (bid != std::string::npos && !bids.insert(first.substr(bid + 2)).second) {
        ++copies;
      } else {
        received += bid == std::string::npos ? message : message.erase(bid, first.size() - bid);
      }
      at = end;
    }
  }
};

// Every operation of a batch run killed in turn, then every operation of the next run, with
// the BBS importing between the runs, then a run that goes through: both replies taken in by
// the BBS once, each with a BID, and no copy delivered (settling never takes a temporary file
// gone for one renamed into place); the server directory keeps only the day's tally of replies.
TEST(GlueRunTest, BatchRunKilledTwiceAtEveryOperation) {
  const std::string want = Reply(1) + Reply(2);
  MemoryGlueSystem clean;
  MakeBatchStation(clean);
  Batch(clean);
  const int count = clean.operations;
  ASSERT_GT(count, 10);
  for (int first = 1; first <= count; ++first) {
    for (int second = 0; second <= count; ++second) {
      MemoryGlueSystem m;
      MakeBatchStation(m);
      BbsMailbox bbs;
      m.kill_at = first;
      try {
        Batch(m);
      } catch (const Killed&) {
      }
      bbs.Import(m);
      m.kill_at = second ? m.operations + second : 0;
      try {
        Batch(m);
      } catch (const Killed&) {
      }
      m.kill_at = 0;
      bbs.Import(m);
      Batch(m);
      bbs.Import(m);
      Batch(m);
      bbs.Import(m);
      if (bbs.received == want && bbs.copies == 0 && !m.Has("/fwd/ZORDAX.FWD") &&
          m.Names("/srv/sdir") == ".ZORDAX.bound TALVORIN.CFG zordax ")
        continue;
      ADD_FAILURE() << "killed at operation " << first << ", then " << second << ": received\n"
                    << bbs.received << "\ncopies " << bbs.copies << ", the server directory "
                    << m.Names("/srv/sdir") << ", the export directory " << m.Names("/fwd")
                    << "\nthe log\n"
                    << m.Get("/log/glue.log");
      return;
    }
  }
}

// The BBS still writing its export file (open for writing): nothing is taken until it is
// closed, and the import file that the BBS has not taken in yet is never written.
TEST(GlueRunTest, BatchTakesTheExportWholeAndWritesNoImportFileTheBbsHolds) {
  MemoryGlueSystem m;
  MakeBatchStation(m);
  BbsMailbox bbs;
  m.env["TALVORIN_LOCK_WAIT"] = "2";
  m.writing.insert("/fwd/ZORDAX.FWD.talvorin-taken");
  Batch(m);
  EXPECT_TRUE(m.Has("/fwd/ZORDAX.FWD.talvorin-taken"));
  EXPECT_FALSE(m.Has("/srv/sdir/ZORDAX.IN"));
  EXPECT_FALSE(m.Has("/mail/mail.in"));
  EXPECT_NE(GlueLog(m).find("still writing"), std::string::npos);
  m.writing.clear();
  m.Put("/mail/mail.in", kOther);
  Batch(m);
  EXPECT_EQ(m.Get("/mail/mail.in"), kOther);
  EXPECT_TRUE(m.Has("/srv/sdir/.ZORDAX.stage"));
  EXPECT_NE(GlueLog(m).find("has not yet taken in its import file"), std::string::npos);
  bbs.Import(m);
  Batch(m);
  bbs.Import(m);
  EXPECT_EQ(bbs.received, kOther + Reply(1) + Reply(2));
  // Where it cannot be asked who writes a file: whole once it ends with a message's end line
  // and has stood for two seconds.
  MemoryGlueSystem n;
  MakeBatchStation(n);
  n.leases = false;
  const std::string whole = n.Get("/fwd/ZORDAX.FWD");
  n.Put("/fwd/ZORDAX.FWD", whole.substr(0, whole.find("One\r\n") + 5));
  n.env["TALVORIN_LOCK_WAIT"] = "1";
  Batch(n);
  EXPECT_FALSE(n.Has("/srv/sdir/ZORDAX.IN"));
  n.now += 5;
  n.Put("/fwd/ZORDAX.FWD.talvorin-taken", whole);
  n.now += 5;
  Batch(n);
  EXPECT_FALSE(n.Has("/fwd/ZORDAX.FWD.talvorin-taken"));
  EXPECT_NE(GlueLog(n).find("ZORDAX: SRV>"), std::string::npos);
}

}  // namespace
}  // namespace talvorin::glue
