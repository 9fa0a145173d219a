// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The BBS glue's runs: settings, log, server directories, the BBS's lock files, delivery into
// the import file, the sysop's notices, taking requests in and running talvorin.

#include "glue/glue.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_names.h"
#include "files/fixed_lines.h"
#include "glue/bbs.h"
#include "glue/requests.h"
#include "glue/settings.h"
#include "glue/system.h"
#include "text/text.h"

namespace talvorin::glue {

namespace {

std::string FirstLine(const std::string& bytes) {
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string Word(const std::vector<std::string>& words, size_t index) {
  return index < words.size() ? words[index] : std::string();
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int64_t ToNumber(std::string_view text) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// getopts: clustered flags, a value in the same word or the next; the first word that is no
// option (or "--") ends them. False for an unknown option or a missing value.
bool ParseOptions(const std::vector<std::string>& args, std::string_view spec,
                  std::map<char, std::string>* options, std::vector<std::string>* operands) {
  size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    for (size_t j = 1; j < arg.size(); ++j) {
      size_t at = spec.find(arg[j]);
      if (arg[j] == ':' || at == std::string_view::npos) return false;
      if (at + 1 < spec.size() && spec[at + 1] == ':') {
        if (j + 1 < arg.size()) {
          (*options)[arg[j]] = arg.substr(j + 1);
        } else if (i + 1 < args.size()) {
          (*options)[arg[j]] = args[++i];
        } else {
          return false;
        }
        break;
      }
      (*options)[arg[j]] = std::string();
    }
  }
  operands->assign(args.begin() + static_cast<long>(i), args.end());
  return true;
}

// The command line of a program: true with its options and operands to go on; false with
// `status` set when it ends here (0 after --help or -h, which print `usage`; 2 after a wrong
// option, which prints it to standard error).
bool TakeCommandLine(const std::vector<std::string>& args, std::string_view spec, const char* usage,
                     std::map<char, std::string>* options, std::vector<std::string>* operands,
                     int* status) {
  bool help = args.size() > 1 && args[1] == "--help";
  if (!help && !ParseOptions(args, spec, options, operands)) {
    std::fputs(usage, stderr);
    *status = 2;
    return false;
  }
  if (help || options->count('h')) {
    std::fputs(usage, stdout);
    *status = 0;
    return false;
  }
  return true;
}

std::string Absolute(const std::string& cwd, const std::string& path) {
  return path.empty() || path[0] == '/' ? path : cwd + "/" + path;
}

// Control bytes of a notice's lines are shown as "?": the BBS also ends a line at a lone CR,
// so none may end the message early or start another.
std::string NoControls(std::string_view text) {
  std::string clean(text);
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return clean;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    size_t end = text.find('\n', at);
    lines.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return lines;
    at = end + 1;
  }
}

enum class Mode { kAppend, kRename };

class Glue {
 public:
  Glue(System& system, std::string prog)
      : sys_(system), prog_(std::move(prog)), bbs_(MakeFbbBbs(system)) {
    TakeCrashStep();
    LoadConfig();
  }

  // --- Log and settings.

  void Log(const std::string& text) {
    std::string line = prog_ + ": " + text;
    std::string log = sys_.GetEnv("TALVORIN_GLUE_LOG");
    if (!log.empty()) {
      std::string error;
      sys_.AppendOnce(log, sys_.LocalTimeText() + " " + line + "\n", true, &error);
    }
    sys_.WriteError(line);
  }

  // Settings: the environment, then the settings file (glue/settings.h), whose lines fill in
  // what the environment leaves unset.
  void LoadConfig() {
    const std::string conf = SettingsFileName(sys_.GetEnv("TALVORIN_GLUE_CONF"));
    if (!sys_.Exists(conf)) return;
    std::string bytes;
    if (!sys_.IsReadable(conf) || !sys_.ReadWholeFile(conf, &bytes)) {
      Log("cannot read the settings file " + conf);
      return;
    }
    for (const SettingsLine& line : ParseSettings(bytes)) {
      if (!line.setting) {
        Log(conf + ": not a setting of the glue: " + line.text);
        continue;
      }
      if (!sys_.HasEnv(line.key)) sys_.SetEnv(line.key, line.value);
    }
  }

  // Test hook: the run dies at the named step, as kill -9 would, so the tests can prove that
  // the next run finishes the work. TALVORIN_GLUE_CRASH_AT=STEP names it for every run;
  // TALVORIN_GLUE_CRASH_PLAN=FILE gives one line per run, taken from the top of FILE as the run
  // starts ("none" for a run that goes through), for a BBS that starts the glue itself.
  void TakeCrashStep() {
    crash_step_ = sys_.GetEnv("TALVORIN_GLUE_CRASH_AT");
    std::string plan = sys_.GetEnv("TALVORIN_GLUE_CRASH_PLAN");
    std::string bytes;
    if (plan.empty() || !sys_.ReadWholeFile(plan, &bytes) || bytes.empty()) return;
    size_t end = bytes.find('\n');
    crash_step_ = bytes.substr(0, end);
    sys_.WriteAtomic(plan, end == std::string::npos ? std::string() : bytes.substr(end + 1));
  }

  void CrashPoint(const std::string& step) {
    if (crash_step_ == step) sys_.KillSelf();
  }

  // A server hook's waits for locks share one short budget from the moment it is known to be
  // one: the BBS waits for it.
  void SetHook() {
    if (!hook_) hook_deadline_ = sys_.MonotonicSeconds() + kHookWait;
    hook_ = true;
  }
  double HookWait() const {
    double left = hook_deadline_ - sys_.MonotonicSeconds();
    return left > 0 ? left : 0;
  }
  Bbs& bbs() { return *bbs_; }

  double WaitSetting(const std::string& name, double fallback) {
    std::string value = sys_.GetEnv(name);
    return AllDigits(value) ? static_cast<double>(ToNumber(value)) : fallback;
  }

  // --- The server directory.

  // The setup file in the current directory, found as talvorin finds it (letter case aside).
  std::string SetupFile() {
    if (sys_.IsFile(kSetupFile)) return kSetupFile;
    for (const std::string& name : sys_.ListDirectory("."))
      if (UpperCase(name) == kSetupFile && sys_.IsFile(name)) return name;
    return std::string();
  }

  // The server address of the setup file here, or nothing.
  std::string ServerAddress() {
    std::string setup = SetupFile(), bytes, address;
    if (setup.empty() || !sys_.ReadWholeFile(setup, &bytes) || !ServerAddressOf(bytes, &address))
      return std::string();
    return address;
  }

  // Makes the server directory of NAME the current one: TALVORIN_DIR/name or TALVORIN_DIR/NAME
  // when one is a directory, else TALVORIN_DIR itself (by default the current directory).
  bool EnterServerDir(const std::string& name) {
    std::string base = sys_.GetEnv("TALVORIN_DIR");
    if (base.empty()) base = ".";
    server_path_ = base;
    for (const std::string& sub : {LowerCase(name), name}) {
      if (sys_.StatPath(base + "/" + sub).is_directory) {
        server_path_ = base + "/" + sub;
        break;
      }
    }
    if (!sys_.EnterDirectory(server_path_)) {
      Log(name + ": cannot enter the server directory " + server_path_);
      server_dir_ok_ = false;
      return false;
    }
    server_path_ = sys_.CurrentDirectory();
    server_dir_ok_ = true;
    return true;
  }
  bool ServerDirOk() const { return server_dir_ok_; }

  // The servers under TALVORIN_DIR: each subdirectory holding a setup file, under its name
  // upper-cased; and in TALVORIN_DIR itself TALVORIN_SERVER (by default ZORDAX) when it holds a
  // setup file, with every server whose requests or replies wait there.
  std::vector<std::string> AllServers() {
    std::string base = sys_.GetEnv("TALVORIN_DIR");
    if (base.empty()) base = ".";
    std::vector<std::string> names;
    auto add = [&](const std::string& name) {
      for (const std::string& known : names)
        if (known == name) return;
      names.push_back(name);
    };
    std::string cwd = sys_.CurrentDirectory();
    std::vector<std::string> entries = sys_.ListDirectory(base);
    for (const std::string& entry : entries) {
      if (entry[0] == '.' || !sys_.StatPath(base + "/" + entry).is_directory) continue;
      if (sys_.EnterDirectory(base + "/" + entry) && !SetupFile().empty()) add(UpperCase(entry));
      sys_.EnterDirectory(cwd);
    }
    if (sys_.EnterDirectory(base)) {
      std::string server = sys_.GetEnv("TALVORIN_SERVER");
      if (!SetupFile().empty()) add(UpperCase(server.empty() ? kDefaultServer : server));
      sys_.EnterDirectory(cwd);
    }
    for (const std::string& entry : entries) {
      std::string name;
      if (entry.size() > kRequestSuffix.size() && entry[0] != '.' &&
          entry.ends_with(kRequestSuffix))
        name = entry.substr(0, entry.size() - kRequestSuffix.size());
      else if (entry.size() > 7 && entry[0] == '.' && entry.ends_with(".stage") &&
               !entry.starts_with(".hold."))
        name = entry.substr(1, entry.size() - 7);
      else if (entry.size() > 7 && entry[0] == '.' && entry.ends_with(".queue"))
        name = entry.substr(1, entry.size() - 7);
      if (!name.empty()) add(UpperCase(name));
    }
    return names;
  }

  // Serialises glue runs on one server directory. The lock is held on an open descriptor of
  // the directory itself, so a killed run frees it and leaves no file behind.
  bool LockServerDir() {
    double wait = hook_ ? HookWait() : WaitSetting("TALVORIN_GLUE_WAIT", 120);
    server_lock_ = sys_.TakeLock(".", wait);
    if (server_lock_) return true;
    if (hook_)
      Log("another glue run is at work in " + sys_.CurrentDirectory() +
          "; the requests are answered by it or by the next run");
    else
      Log("another glue run has held " + sys_.CurrentDirectory() + " for more than " +
          std::to_string(static_cast<int64_t>(wait)) + "s; its work is left to it");
    return false;
  }
  void UnlockServerDir() { server_lock_.reset(); }

  // Temporary files of glue runs that died before they could remove them (named after the
  // process). Called with the server directory locked before this run writes any, so only a
  // live process of another program keeps its file.
  void CleanTemporaries() {
    for (const std::string& name : sys_.ListDirectory(".")) {
      if (name[0] != '.' || name.find(".tmp.") == std::string::npos) continue;
      std::string pid = name.substr(name.rfind('.') + 1);
      if (!AllDigits(pid)) continue;
      int process = static_cast<int>(ToNumber(pid));
      if (sys_.ProcessExists(process) && process != sys_.OwnProcessId()) continue;
      sys_.RemovePath(name);
    }
  }

  // --- The BBS's lock files.

  // What a glue run writes into a lock file it takes: who it is, and the journal of the
  // delivery it makes under the lock ("-" for none).
  std::string LockText(const std::string& journal) {
    int pid = sys_.OwnProcessId();
    return "talvorin-glue " + std::to_string(pid) + " " + sys_.ProcessStart(pid) + " " +
           sys_.BootId() + " " + (journal.empty() ? "-" : journal) + "\n";
  }

  enum class Holder { kDeadGlue, kHeld, kAbandoned };

  // Who holds a lock file: a glue run that is gone (its journal, if any, to `journal`), a live
  // holder, or another program that left it longer ago than the BBS allows.
  Holder LockHolder(const std::string& lck, std::string* journal) {
    std::vector<std::string> words = Words(FirstLine(sys_.ReadText(lck)));
    if (Word(words, 0) == "talvorin-glue") {
      int pid = static_cast<int>(ToNumber(Word(words, 1)));
      std::string start = Word(words, 2);
      if (start.empty()) {
        if (sys_.ProcessExists(pid)) return Holder::kHeld;
      } else if (Word(words, 3) == sys_.BootId() && sys_.ProcessStart(pid) == start) {
        return Holder::kHeld;
      }
      std::string left = Word(words, 4);
      if (journal && left != "-") *journal = left;
      return Holder::kDeadGlue;
    }
    PathInfo info = sys_.StatPath(lck);
    if (!info.exists) return Holder::kHeld;
    if (sys_.NowSeconds() - info.modified_ns / 1000000000 > bbs_->AbandonedLockAge())
      return Holder::kAbandoned;
    return Holder::kHeld;
  }

  // Creates lock file LCK exclusively, waiting at most WAIT seconds while another program
  // holds it. A lock left by a dead glue run is removed, after the delivery it was making is
  // settled.
  bool TakeLock(const std::string& lck, const std::string& journal, double wait) {
    double deadline = sys_.MonotonicSeconds() + wait;
    // What glue runs that died while creating the lock file left beside it.
    std::string prefix = BaseName(lck) + ".talvorin-";
    for (const std::string& name : sys_.ListDirectory(DirectoryOf(lck))) {
      if (!name.starts_with(prefix)) continue;
      std::string pid = name.substr(prefix.size());
      if (!sys_.ProcessExists(static_cast<int>(ToNumber(pid))))
        sys_.RemovePath(DirectoryOf(lck) + "/" + name);
    }
    for (;;) {
      std::string error;
      if (sys_.CreateExclusive(lck, LockText(journal), &error)) return true;
      if (error == "EEXIST") {
        std::string left;
        Holder holder = LockHolder(lck, &left);
        if (holder == Holder::kDeadGlue) {
          if (!left.empty() && Settle(left) == Settled::kUnknown) {
            lock_error_ = "cannot settle the delivery " + left + " of the glue run that died";
            return false;
          }
          Log("removed the lock " + lck + " left by a glue run that died");
          sys_.RemovePath(lck);
          continue;
        }
        if (holder == Holder::kAbandoned) {
          Log("removed the lock " + lck + ", held for more than an hour");
          sys_.RemovePath(lck);
          continue;
        }
      } else if (error == "ENOENT") {
        lock_error_ = "the directory of " + lck + " is missing";
        return false;
      } else if (error == "EACCES" || error == "EROFS") {
        lock_error_ = "the directory of " + lck + " is not writable (" + error + ")";
        return false;
      } else {
        lock_error_ = "cannot create " + lck + ": " + error;
        return false;
      }
      if (sys_.MonotonicSeconds() >= deadline) {
        lock_error_ = hook_ ? "the lock " + lck + " is held by another program"
                            : "the lock " + lck + " is still held after " +
                                  std::to_string(static_cast<int64_t>(wait)) + "s";
        return false;
      }
      sys_.SleepSeconds(0.2);
    }
  }

  void DropLock(const std::string& lck) {
    if (lck.empty()) return;
    std::vector<std::string> words = Words(FirstLine(sys_.ReadText(lck)));
    if (Word(words, 0) == "talvorin-glue" && Word(words, 1) == std::to_string(sys_.OwnProcessId()))
      sys_.RemovePath(lck);
  }

  // The import file and its lock: glue runs of every server queue on a flock of the import
  // directory, then take the BBS's lock file against the BBS itself. A server hook waits for
  // neither: the BBS waits for it, so what it cannot deliver at once waits for a later run.
  bool LockImport(const std::string& journal) {
    lock_error_.clear();
    import_ = bbs_->ImportFile();
    if (import_.empty()) {
      lock_error_ = bbs_->NoImportFileHint();
      return false;
    }
    std::string dir = DirectoryOf(import_);
    if (!sys_.StatPath(dir).is_directory) {
      lock_error_ = "the import directory " + dir + " is missing";
      return false;
    }
    double wait = WaitSetting("TALVORIN_LOCK_WAIT", 30);
    import_dir_lock_ = sys_.TakeLock(dir, hook_ ? HookWait() : wait);
    if (!import_dir_lock_) {
      lock_error_ =
          "another glue run has held " + dir + " for more than " +
          (hook_ ? std::string("a moment") : std::to_string(static_cast<int64_t>(wait)) + "s");
      ImportUnlock();
      return false;
    }
    import_lock_ = bbs_->LockFileFor(import_, sys_.GetEnv("TALVORIN_IMPORT_LOCK"));
    if (!import_lock_.empty() && !TakeLock(import_lock_, journal, hook_ ? 0 : wait)) {
      import_lock_.clear();
      ImportUnlock();
      return false;
    }
    return true;
  }

  void ImportUnlock() {
    DropLock(import_lock_);
    import_lock_.clear();
    import_dir_lock_.reset();
  }

  // Removes a lock left on the import file by a dead glue run (or another program's, after an
  // hour), whatever else this run has to do, so that the BBS goes on importing. A lock that is
  // held is left alone without waiting.
  void ClearStaleImportLock() {
    std::string import = bbs_->ImportFile();
    if (import.empty()) return;
    std::string lck = bbs_->LockFileFor(import, sys_.GetEnv("TALVORIN_IMPORT_LOCK"));
    if (lck.empty() || !sys_.Exists(lck) || LockHolder(lck, nullptr) == Holder::kHeld) return;
    if (LockImport("-")) ImportUnlock();
    lock_error_.clear();
  }

  // --- Delivery into the import file.
  //
  // A delivery of stage file .X.stage is recorded in .X.journal (a record: a symbolic link's
  // target where the file system has them, else a file), in one of the forms
  //   append ID SIZE          the import file (ID, or "none") was SIZE bytes long just before
  //                           the stage was appended to it;
  //   rename TMP-ID ID SIZE   a copy of the import file plus the stage waits as the import
  //                           file's name + ".talvorin-X.stage", to be renamed over it;
  //   delivered               the stage is in the import file.
  // Settle, with the import file locked, turns a journal into "delivered" when its stage is in
  // the import file and removes it when not (cutting off a part of the stage that an append
  // left), so the next delivery starts afresh. Any glue run that finds the lock of a dead run
  // settles that run's journal before it removes the lock.

  std::string RenameTemporary(const std::string& stage) {
    std::string base = BaseName(stage);
    if (!base.empty() && base[0] == '.') base.erase(0, 1);
    return import_ + ".talvorin-" + base;
  }

  static std::string StageOf(const std::string& journal) {
    return journal.substr(0, journal.size() - 8) + ".stage";
  }

  // Whether FILE holds all of STAGE at OFFSET or after it (a writer that ignored the lock may
  // have come first), ends after a proper beginning of it there, or neither.
  enum class Found { kWhole, kPart, kNone, kUnknown };
  Found Compare(const std::string& file, int64_t offset, const std::string& stage) {
    std::string want, bytes;
    if (!sys_.ReadWholeFile(stage, &want) || !sys_.ReadWholeFile(file, &bytes))
      return Found::kUnknown;
    std::string_view got = offset < static_cast<int64_t>(bytes.size())
                               ? std::string_view(bytes).substr(static_cast<size_t>(offset))
                               : std::string_view();
    if (got.find(want) != std::string_view::npos) return Found::kWhole;
    if (got.size() < want.size() && !got.empty() && want.starts_with(got)) return Found::kPart;
    return Found::kNone;
  }

  // What a journal says once settled: the stage is in the import file, or is to be delivered
  // (afresh), or that cannot be told now (a file could not be read or changed: everything is
  // left as it is for a later run).
  enum class Settled { kDelivered, kRedo, kUnknown };
  Settled Settle(const std::string& journal) {
    std::string stage = StageOf(journal), text;
    bool missing = false;
    if (!sys_.ReadRecord(journal, &text, &missing))
      return missing ? Settled::kRedo : Settled::kUnknown;
    std::vector<std::string> words = Words(FirstLine(text));
    std::string mode = Word(words, 0), id = Word(words, 1);
    int64_t size = ToNumber(Word(words, 2));
    bool delivered = false;
    if (mode == "delivered") return Settled::kDelivered;
    if (mode == "append") {
      if (sys_.Exists(import_) && (id == "none" || sys_.Identity(import_) == id)) {
        if (id == "none") size = 0;
        switch (Compare(import_, size, stage)) {
          case Found::kWhole:
            delivered = true;
            break;
          case Found::kPart:
            Log("cutting off a reply half appended to " + import_ + " by a run that died");
            if (!sys_.TruncatePath(import_, size)) return Settled::kUnknown;
            sys_.SyncPath(import_);
            break;
          case Found::kNone:
            break;
          case Found::kUnknown:
            return Settled::kUnknown;
        }
      } else if (id != "none") {
        std::string now = sys_.Identity(import_);
        Log(import_ + " was taken in by the BBS (was " + id + ", now " +
            (now.empty() ? "none" : now) + ") before the delivery of " + stage +
            " was settled; delivering it again");
      }
    } else if (mode == "rename") {
      std::string tmp = RenameTemporary(stage);
      if (!sys_.Exists(tmp))
        delivered = true;
      else if (!sys_.RemovePath(tmp))
        return Settled::kUnknown;
    }
    if (delivered)
      return sys_.WriteAtomic(journal, "delivered\n") ? Settled::kDelivered : Settled::kUnknown;
    if (!sys_.RemovePath(journal)) return Settled::kUnknown;
    sys_.SyncPath(DirectoryOf(journal));
    return Settled::kRedo;
  }

  // Puts the stage file into the import file exactly once and removes it: appended in one
  // write (for a BBS that honours its lock file), or written with the import file to a new file
  // renamed over it (for a BBS that may read it at any time). False, keeping the stage for a
  // later run, when the import file cannot be had; lock_error_ then says why.
  bool Deliver(const std::string& stage, Mode mode) {
    std::string journal = stage.substr(0, stage.size() - 6) + ".journal";
    if (!sys_.Exists(stage)) {
      sys_.RemovePath(journal);
      return true;
    }
    if (!LockImport(sys_.CurrentDirectory() + "/" + journal)) return false;
    const Settled settled = Settle(journal);
    std::string bytes;
    if (settled == Settled::kUnknown || !sys_.ReadWholeFile(stage, &bytes)) {
      lock_error_ = "cannot settle the delivery of " + sys_.CurrentDirectory() + "/" + stage;
      ImportUnlock();
      return false;
    }
    if (settled != Settled::kDelivered && !bytes.empty()) {
      std::string id = "none";
      int64_t import_size = 0;
      if (sys_.Exists(import_)) {
        id = sys_.Identity(import_);
        import_size = sys_.SizeOf(import_);
      }
      if (mode == Mode::kRename) {
        std::string tmp = RenameTemporary(stage), old, error;
        if ((id != "none" && !sys_.ReadWholeFile(import_, &old)) || !sys_.RemovePath(tmp) ||
            !sys_.AppendOnce(tmp, old + bytes, true, &error)) {
          lock_error_ = "cannot write " + tmp;
          sys_.RemovePath(tmp);
          ImportUnlock();
          return false;
        }
        if (id != "none") sys_.CopyMode(import_, tmp);
        CrashPoint("before-journal");
        if (!sys_.WriteRecord(journal, "rename " + sys_.Identity(tmp) + " " + id + " " +
                                           std::to_string(import_size) + "\n")) {
          lock_error_ = "cannot write " + sys_.CurrentDirectory() + "/" + journal;
          ImportUnlock();
          return false;
        }
        CrashPoint("after-journal");
        if (!sys_.RenamePath(tmp, import_)) {
          lock_error_ = "cannot rename " + tmp + " to " + import_;
          ImportUnlock();
          return false;
        }
        sys_.SyncPath(DirectoryOf(import_));
        CrashPoint("after-rename");
      } else {
        if (!sys_.WriteRecord(journal, "append " + id + " " + std::to_string(import_size) + "\n")) {
          lock_error_ = "cannot write " + sys_.CurrentDirectory() + "/" + journal;
          ImportUnlock();
          return false;
        }
        CrashPoint("after-journal");
        std::string error;
        if (crash_step_ == "mid-append") {
          sys_.AppendOnce(import_, std::string_view(bytes).substr(0, bytes.size() / 2), true,
                          &error);
          CrashPoint("mid-append");
        }
        if (!sys_.AppendOnce(import_, bytes, true, &error)) {
          lock_error_ = "cannot append to " + import_;
          Settle(journal);  // a part appended is cut off, or the journal is left to a later run
          ImportUnlock();
          return false;
        }
        CrashPoint("after-append");
      }
    }
    // The stage gone is the mark of a delivery done: a journal without its stage is only
    // removed. (A run killed before this point leaves the journal, which settles it.)
    if (!sys_.RemovePath(stage)) {
      lock_error_ = "cannot remove " + sys_.CurrentDirectory() + "/" + stage;
      ImportUnlock();
      return false;
    }
    sys_.SyncPath(".");
    CrashPoint("after-stage-removed");
    sys_.RemovePath(journal);
    CrashPoint("after-journal-removed");
    ImportUnlock();
    return true;
  }

  // After talvorin: NAME.OUT becomes the stage (one rename, so it is in exactly one of the two
  // places) once NAME.IN is gone and no earlier stage waits.
  bool StageReplies(const std::string& name) {
    if (sys_.Exists(RequestFileName(name)) || !sys_.Exists(ReplyFileName(name))) return true;
    if (sys_.Exists("." + name + ".stage")) return true;
    // No flush of the directory here: the delivery's journal, in the same directory, is
    // flushed with it before a byte of the stage reaches the import file.
    if (!sys_.RenamePath(ReplyFileName(name), "." + name + ".stage")) return false;
    CrashPoint("after-stage");
    return true;
  }

  // Hold files handed to the BBS by talvorin-deliver and not yet delivered.
  bool DeliverHolds(Mode mode) {
    for (const std::string& name : sys_.ListDirectory(".")) {
      if (name.starts_with(".hold.") && name.ends_with(".stage") && !Deliver(name, mode))
        return false;
    }
    return true;
  }

  // The staged replies, then whatever NAME.OUT talvorin has finished since.
  bool DeliverReplies(const std::string& name, Mode mode) {
    lock_error_.clear();
    std::string stage = "." + name + ".stage";
    if (Deliver(stage, mode) && StageReplies(name) && Deliver(stage, mode)) return true;
    // Not told through the BBS: the import file is what failed.
    Log(name + ": replies wait in " + sys_.CurrentDirectory() + " for the next glue run: " +
        (lock_error_.empty() ? "cannot stage " + ReplyFileName(name) : lock_error_));
    return false;
  }

  // --- Telling the sysop.

  // The stamp file of the last notice of server NAME about CAUSE: in the server directory, or
  // beside the import file when the server directory is not writable.
  std::string NoticeStamp(const std::string& name, const std::string& cause) {
    if (server_dir_ok_ && sys_.IsWritableDirectory("."))
      return ImportSideStampIfNot(name, cause, true);
    return ImportSideStampIfNot(name, cause, false);
  }
  std::string ImportSideStampIfNot(const std::string& name, const std::string& cause,
                                   bool server_side) {
    if (server_side) return sys_.CurrentDirectory() + "/." + name + ".notice-" + cause;
    std::string import = bbs_->ImportFile();
    return DirectoryOf(import.empty() ? std::string(".") : import) + "/.talvorin-" + name +
           ".notice-" + cause;
  }

  // Whether the sysop may be told about CAUSE now: at most once an hour, and, with `since`,
  // only when that file changed after the last notice.
  bool NoticeDue(const std::string& name, const std::string& cause, const std::string& since) {
    PathInfo stamp = sys_.StatPath(NoticeStamp(name, cause));
    if (!stamp.exists) return true;
    if (!since.empty() && sys_.StatPath(since).modified_ns <= stamp.modified_ns) return false;
    return sys_.NowSeconds() - stamp.modified_ns / 1000000000 >= 3600;
  }

  // A private message from server NAME to the sysop, appended to the import file under the
  // BBS's lock, so the sysop reads it in the BBS.
  bool Notify(const std::string& name, const std::string& cause, const std::string& title,
              const std::vector<std::string>& lines) {
    std::string sysop = bbs_->Sysop();
    if (sysop.empty()) {
      Log(name + ": cannot tell the sysop (no call: set TALVORIN_SYSOP)");
      return false;
    }
    std::string message = SendLine(sysop, name) + "\r\n" + NoControls(title) + "\r\n";
    for (const std::string& text : lines)
      for (const std::string& line : SplitLines(text)) message += "  " + NoControls(line) + "\r\n";
    message += "  (" + prog_ + " on " + sys_.HostName() + ")\r\n";
    message.append(kEndLine).append("\r\n");
    if (!LockImport("-")) {
      Log(name + ": cannot tell the sysop: " + lock_error_);
      return false;
    }
    std::string error;
    if (sys_.AppendOnce(import_, message, true, &error)) {
      ImportUnlock();
      sys_.TouchPath(NoticeStamp(name, cause));
      Log(name + ": told the sysop " + sysop + ": " + title);
      return true;
    }
    ImportUnlock();
    Log(name + ": cannot append the notice for the sysop to " + import_);
    return false;
  }

  // Logs TITLE and tells the sysop when due.
  void Report(const std::string& name, const std::string& cause, const std::string& title,
              const std::string& since, const std::vector<std::string>& lines) {
    Log(name + ": " + title);
    if (NoticeDue(name, cause, since)) Notify(name, cause, title, lines);
  }

  std::string FeedBackCommand(const std::string& name, const std::string& file) {
    return prog_ + " -n " + name + " " + file;
  }

  // The last ERROR.LOG entry, for a notice about an execution error.
  std::string ErrorLogLines(const std::string& kind) {
    if (kind != "failed" || !sys_.IsFile(kErrorLogFile)) return std::string();
    std::string log;
    for (char c : sys_.ReadText(kErrorLogFile))
      if (c != '\r') log.push_back(c);
    std::vector<std::string> lines = SplitLines(log);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string text = "Last ERROR.LOG entry:";
    for (size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
      text += "\n" + lines[i];
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // The requests kept in this server directory, reported to the sysop when new or grown (at
  // most once an hour per kind).
  void ReportKept(const std::string& name) {
    for (const std::string kind : {"failed", "crashed", "kept"}) {
      std::string file = RequestFileName(name) + "." + kind;
      if (sys_.SizeOf(file) <= 0) continue;
      size_t count = ReadRequests(sys_.ReadText(file)).messages.size();
      std::string why = kind == "failed" ? "talvorin met an execution error (ERROR.LOG)"
                        : kind == "crashed"
                            ? "talvorin died on them three times without getting further"
                            : "they are addressed to another server than " + ServerAddress();
      if (!NoticeDue(name, kind, file)) continue;
      std::string path = sys_.CurrentDirectory() + "/" + file;
      Notify(name, kind, name + ": " + std::to_string(count) + " request(s) kept in " + file,
             {"Server " + name + " keeps " + std::to_string(count) + " request(s) unanswered in",
              path, "because " + why + ".", "Once the cause is mended, answer them with",
              FeedBackCommand(name, path), ErrorLogLines(kind)});
    }
  }

  // A server address of the form NAME@BBS: fbb drops the addressee's route from every
  // imported reply whose send line ends in "< NAME@BBS", so replies to users of other BBSs stay
  // local. Told once per address: the stamp holds the address told about, and is looked for
  // both in the server directory and beside the import file, wherever the last notice could
  // put it; a setup file without such an address leaves it as it is.
  void CheckRouteForm(const std::string& name) {
    std::string address = ServerAddress();
    if (address.find('@') == std::string::npos) return;
    for (bool server_side : {true, false}) {
      if (server_side && !server_dir_ok_) continue;
      if (FirstLine(sys_.ReadText(ImportSideStampIfNot(name, "route", server_side))) == address)
        return;
    }
    std::string bare = address.substr(0, address.find('@'));
    std::string setup = sys_.CurrentDirectory() + "/" + SetupFile();
    Log(name + ": line 2 of " + setup + " is " + address +
        ": the fbb BBS drops the route of every reply sent from such an address; write the bare "
        "server name " +
        bare);
    if (Notify(name, "route", name + ": server address " + address + " loses routes",
               {"Line 2 of " + setup + ",", "the server address, is " + address + ".",
                "The fbb BBS drops the addressee's route from every reply whose send",
                "line ends in \"< NAME@BBS\", so replies to users of other BBSs stay here.",
                "Write the bare server name " + bare + " as line 2."}))
      sys_.WriteAtomic(NoticeStamp(name, "route"), address + "\n");
  }

  // --- Taking requests in.

  // Adds request file FILE (in the BBS's form) to NAME.IN in the server directory, flushed to
  // the disk, and deletes FILE. Requests addressed to another server than this directory's
  // setup file names go to NAME.IN.kept instead; NAME.IN.kept itself, fed back, keeps those
  // that still are. When the server directory will not take them, they are kept as
  // NAME.IN.kept beside FILE. False when they could be kept nowhere; FILE is then left as it is.
  bool TakeIn(const std::string& name, const std::string& file) {
    std::string why = "cannot enter it";
    std::string bytes, error;
    if (!sys_.ReadWholeFile(file, &bytes, &error)) {
      Log(name + ": cannot read " + file + " (" + error + ")");
      return false;
    }
    RequestFile requests = ReadRequests(bytes);
    if (server_dir_ok_) {
      if (TakeInHere(name, file, requests, &why)) return true;
    }
    std::string target = DirectoryOf(file) + "/" + RequestFileName(name) + ".kept";
    Log(name + ": cannot add " + file + " to " + server_path_ + "/" + RequestFileName(name) + " (" +
        why + ")");
    if (sys_.SameFile(file, target)) {
      Log(name + ": the requests stay in " + file + " until the server directory takes them");
      return true;
    }
    if (sys_.AppendLocked(target, requests.bytes, &error)) {
      sys_.SyncPath(DirectoryOf(target));
      sys_.RemovePath(file);
      Report(name, "kept-out", name + ": request(s) kept in " + RequestFileName(name) + ".kept", "",
             {"Server " + name + " cannot take requests into " + server_path_ + ":", why,
              "They are kept in " + target + ".",
              "Once the server directory is writable, answer them with",
              FeedBackCommand(name, target)});
      return true;
    }
    Report(name, "kept-out", name + ": a request could be kept nowhere", "",
           {"Server " + name + " can neither take requests into " + server_path_ + " (" + why + ")",
            "nor keep them beside " + file + ".", "The BBS keeps the request unanswered."});
    return false;
  }

  bool TakeInHere(const std::string& name, const std::string& file, const RequestFile& requests,
                  std::string* why) {
    const std::string target = RequestFileName(name), kept = RequestFileName(name) + ".kept";
    if (sys_.SameFile(file, target)) {
      *why = file + " and " + target + " are the same file";
      return false;
    }
    std::string address = ServerAddress();
    std::string call = address.substr(0, address.find('@'));
    std::string ours, others, first_other;
    if (address.empty() || requests.messages.empty()) {
      ours = requests.bytes;
    } else {
      for (const RequestMessage& message : requests.messages) {
        std::string_view text =
            std::string_view(requests.bytes).substr(message.begin, message.end - message.begin);
        if (message.addressee.empty() || message.addressee == call) {
          ours += text;
        } else {
          others += text;
          if (first_other.empty()) first_other = message.addressee;
        }
      }
    }
    const bool fed_back_kept = sys_.SameFile(file, kept);
    // The directory is flushed only when a file is new in it: the appends flush the files.
    bool new_entry =
        (!ours.empty() && !sys_.Exists(target)) || (!others.empty() && !sys_.Exists(kept));
    if (!others.empty() && !fed_back_kept && !sys_.AppendLocked(kept, others, why)) return false;
    bool busy = false, queued = false;
    if (!ours.empty() && !AppendToRequests(target, ours, why, &busy)) {
      // talvorin is at work on NAME.IN: the requests wait beside it for the next run.
      const std::string queue = "." + name + ".queue";
      if (busy && !sys_.Exists(queue)) new_entry = true;
      queued = busy && AppendToRequests(queue, ours, why, &busy);
      if (!queued) {
        // What went to NAME.IN.kept stays there; the rest waits in FILE, which is cut to it.
        if (!others.empty() && !fed_back_kept) sys_.WriteAtomic(file, ours);
        return false;
      }
    }
    if (new_entry) sys_.SyncPath(".");
    CrashPoint("after-request-in");
    if (fed_back_kept && !others.empty()) {
      if (!ours.empty()) sys_.WriteAtomic(file, others);
      Log(name + ": a request in " + file + " is still addressed to " + first_other + ", but " +
          sys_.CurrentDirectory() + " answers as " + address + "; it stays there");
      return true;
    }
    sys_.RemovePath(file);
    CrashPoint("after-request-removed");
    if (!others.empty())
      Log(name + ": a request in " + file + " is addressed to " + first_other + ", but " +
          sys_.CurrentDirectory() + " answers as " + address + "; kept in " + kept);
    if (queued)
      Log(name + ": talvorin is at work on " + target + "; the requests wait in ." + name +
          ".queue for the next glue run");
    return true;
  }

  // Appends requests to NAME.IN under its flock, which talvorin holds while it answers the
  // file; a server hook waits for it only within its short budget (`busy` then set).
  bool AppendToRequests(const std::string& request, std::string_view bytes, std::string* error,
                        bool* busy) {
    if (!hook_) return sys_.AppendLocked(request, bytes, error);
    return sys_.AppendLockedWithin(request, bytes, HookWait(), error, busy);
  }

  // Requests that a server hook could not add to NAME.IN while talvorin was at work on it wait
  // in .NAME.queue, appended under its flock. Once NAME.IN is gone (answered), the queue becomes
  // NAME.IN by one rename that never replaces a NAME.IN made meanwhile, under the queue's flock
  // so that no hook writes to it on the way. True when it did.
  bool MergeQueue(const std::string& name) {
    const std::string queue = "." + name + ".queue", request = RequestFileName(name);
    if (sys_.Exists(request) || !sys_.Exists(queue)) return false;
    std::unique_ptr<HeldLock> lock = sys_.TakeLock(queue, hook_ ? HookWait() : 5);
    if (!lock || !sys_.RenameNoReplace(queue, request)) return false;
    sys_.SyncPath(".");
    CrashPoint("after-queue-taken");
    return true;
  }

  // --- Running talvorin.

  std::string FindTalvorin() {
    std::string set = sys_.GetEnv("TALVORIN");
    if (!set.empty()) return set;
    // The glue installed under PREFIX/libexec/talvorin finds PREFIX/bin/talvorin without PATH,
    // which cron keeps short; in the build tree, talvorin stands beside it.
    std::string self = DirectoryOf(sys_.ProgramPath());
    for (const std::string& candidate : {self + "/../../bin/talvorin", self + "/talvorin"}) {
      if (sys_.IsExecutable(candidate)) return sys_.RealPath(candidate);
    }
    return sys_.FindInPath("talvorin");
  }

  // Runs talvorin over NAME.IN in the current directory until NAME.IN is gone. talvorin always
  // exits 0; death by a signal (a kill, the OOM killer, a crash) is met by simply running it
  // again, since it goes on where it stopped. Three deaths in a row without progress set the
  // rest of NAME.IN aside in NAME.IN.crashed, so later requests are still answered. Its screen
  // lines go to the glue log, trimmed. False when NAME.IN is left for a later run.
  bool Answer(const std::string& name) {
    const std::string request = RequestFileName(name), deaths = "." + name + ".deaths";
    for (int runs = 0; sys_.Exists(request) || MergeQueue(name); ++runs) {
      std::string bin = FindTalvorin();
      if (bin.empty()) {
        Report(name, "talvorin", name + ": talvorin not found; requests wait in " + request, "",
               {"The glue cannot find the talvorin program (set TALVORIN in "
                "/etc/talvorin/glue.conf).",
                "Requests wait in " + sys_.CurrentDirectory() + "/" + request +
                    " and are answered by the next glue run."});
        return false;
      }
      if (runs >= 6) {
        Log(name + ": talvorin ran " + std::to_string(runs) + " times in this run; " + request +
            " is left for the next");
        return false;
      }
      std::string ran_on = sys_.Identity(request), output;
      int status = sys_.RunProgram({bin, "/:" + name}, &output);
      LogScreen(name, output);
      CrashPoint("after-talvorin");
      if (!sys_.Exists(request)) continue;  // answered; requests queued meanwhile come next
      // Requests taken in after talvorin had deleted the file it answered.
      if (sys_.Identity(request) != ran_on) continue;
      if (status > 128) {
        if (!CountDeath(name, status - 128)) return false;
        continue;
      }
      sys_.RemovePath(deaths);
      if (status == 126 || status == 127) {
        Report(name, "talvorin", name + ": cannot run " + bin + "; requests wait in " + request, "",
               {"The glue cannot run " + bin + " (exit status " + std::to_string(status) + ").",
                "Requests wait in " + sys_.CurrentDirectory() + "/" + request +
                    " and are answered by the next glue run."});
      } else if (SetupFile().empty()) {
        Report(name, "setup", name + ": no TALVORIN.CFG; requests wait in " + request, "",
               {"Server " + name + " has no setup file TALVORIN.CFG in " + sys_.CurrentDirectory() +
                    ".",
                "Requests wait in " + sys_.CurrentDirectory() + "/" + request +
                    " and are answered by the first",
                "glue run after the setup file is written."});
      } else {
        Report(name, "left", name + ": talvorin left " + request + " unanswered", "",
               {"talvorin ended without answering " + sys_.CurrentDirectory() + "/" + request,
                "(too little memory, or another talvorin run holds it: see the glue log).",
                "The requests are answered by the next glue run."});
      }
      return false;
    }
    sys_.RemovePath(deaths);
    return true;
  }

  // talvorin's screen lines, less the blanks that pad them to the screen's width.
  void LogScreen(const std::string& name, const std::string& output) {
    for (std::string line : SplitLines(output)) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
      if (!line.empty()) Log(name + ": " + line);
    }
  }

  // A death counts against NAME.IN as far as talvorin had got with it: one after progress
  // starts the count again. False when the third could not set the rest aside.
  bool CountDeath(const std::string& name, int signal) {
    const std::string request = RequestFileName(name), deaths = "." + name + ".deaths";
    std::string progress;
    std::string now = sys_.Identity(request) + " " +
                      (sys_.ReadWholeFile(request + std::string(kProgressSuffix), &progress)
                           ? std::to_string(std::hash<std::string>()(progress))
                           : std::string("none"));
    std::vector<std::string> last = Words(FirstLine(sys_.ReadText(deaths)));
    int64_t count = Word(last, 0) + " " + Word(last, 1) == now ? ToNumber(Word(last, 2)) + 1 : 1;
    sys_.WriteAtomic(deaths, now + " " + std::to_string(count) + "\n");
    Log(name + ": talvorin died of signal " + std::to_string(signal) + " on " + request + " (" +
        std::to_string(count) + " time(s) without progress); running it again");
    if (count < 3) return true;
    if (!SetAside(name)) return false;
    sys_.RemovePath(deaths);
    return true;
  }

  // The rest of NAME.IN, from the first request talvorin has not answered, goes to
  // NAME.IN.crashed. The next talvorin run then finds nothing more to read, cuts its files back
  // to what was complete and ends normally.
  bool SetAside(const std::string& name) {
    const std::string request = RequestFileName(name),
                      progress = request + std::string(kProgressSuffix);
    int64_t offset = 0;
    std::string record;
    if (sys_.ReadWholeFile(progress, &record)) {
      PathInfo held = sys_.StatPath(request);
      if (!UnansweredFrom(record, held.device, held.inode, sys_.ReadText(request), &offset)) {
        // Without the place, talvorin's files cannot be cut back to whole replies.
        Report(name, "crashed", name + ": talvorin dies on " + request, "",
               {"talvorin died three times on " + sys_.CurrentDirectory() + "/" + request + ",",
                "and its progress file cannot be read (" + progress +
                    ": no progress record of a known form).",
                "The requests stay in " + request + "; see the glue log."});
        return false;
      }
    }
    std::string error;
    if (!sys_.MoveTail(request, offset, request + ".crashed", &error)) {
      Log(name + ": cannot set the requests talvorin dies on aside in " + request + ".crashed");
      return false;
    }
    sys_.SyncPath(".");
    Log(name + ": talvorin died three times on " + request +
        "; its unanswered requests are set aside in " + request + ".crashed");
    return true;
  }

  const std::string& ImportPath() const { return import_; }
  const std::string& LockError() const { return lock_error_; }
  void ClearLockError() { lock_error_.clear(); }
  const std::string& prog() const { return prog_; }
  System& sys() { return sys_; }

 private:
  // How long a server hook waits in all for locks that other glue runs hold.
  static constexpr double kHookWait = 0.5;
  double hook_deadline_ = 0;

  System& sys_;
  std::string prog_;
  std::unique_ptr<Bbs> bbs_;
  std::string crash_step_;
  bool hook_ = false;
  bool server_dir_ok_ = true;
  std::string server_path_;
  std::string lock_error_;
  std::string import_;
  std::string import_lock_;
  std::unique_ptr<HeldLock> import_dir_lock_;
  std::unique_ptr<HeldLock> server_lock_;
};

// --- talvorin-serve.

const char kServeUsage[] =
    "Usage: talvorin-serve [-n NAME] [FILE...]\n"
    "       talvorin-serve -a\n"
    "Answers the requests in each FILE (as the BBS writes them) as server NAME:\n"
    "adds them to NAME.IN in the server directory, runs talvorin, and appends the\n"
    "replies to the BBS's import file. Without FILE, finishes earlier work only.\n"
    "  -n NAME  the server name (default: the name this runs under, or under\n"
    "           its own name TALVORIN_SERVER, else ZORDAX)\n"
    "  -a       finish earlier work for every server under TALVORIN_DIR\n"
    "  -h, --help  this text\n"
    "Settings come from the environment and /etc/talvorin/glue.conf;\n"
    "see talvorin-serve(8).\n";

// Everything but taking requests in, with the server directory locked.
void ServeFinish(Glue& glue, const std::string& name) {
  glue.CleanTemporaries();
  glue.ClearStaleImportLock();
  glue.CheckRouteForm(name);
  if (glue.DeliverHolds(Mode::kAppend) && glue.DeliverReplies(name, Mode::kAppend)) {
    glue.Answer(name);
    glue.DeliverReplies(name, Mode::kAppend);
  } else {
    glue.Answer(name);
  }
  glue.ReportKept(name);
}

// The server name, upper-cased: -n NAME, else the name this runs under (a link qth serves
// QTH), under its own name TALVORIN_SERVER, else ZORDAX.
std::string ServeName(System& sys, const std::string& given, const std::string& invoked_as) {
  std::string name = given.empty() ? BaseName(invoked_as) : given;
  if (given.empty() && (name == "talvorin-serve" || name.starts_with("talvorin-serve."))) {
    name = sys.GetEnv("TALVORIN_SERVER");
    if (name.empty()) name = kDefaultServer;
  }
  return UpperCase(name);
}

}  // namespace

int ServeMain(System& sys, const std::vector<std::string>& args) {
  Glue glue(sys, "talvorin-serve");
  std::map<char, std::string> options;
  std::vector<std::string> operands;
  int status = 0;
  if (!TakeCommandLine(args, "n:ah", kServeUsage, &options, &operands, &status)) return status;
  const std::string base = sys.CurrentDirectory();
  if (options.count('a')) {
    for (const std::string& name : glue.AllServers()) {
      if (sys.EnterDirectory(base) && glue.EnterServerDir(name) && glue.LockServerDir())
        ServeFinish(glue, name);
      glue.UnlockServerDir();
    }
    return 0;
  }
  const std::string name = ServeName(sys, options['n'], args[0]);
  glue.EnterServerDir(name);
  // The BBS's request files first, before waiting for anything. Files kept in the server
  // directory itself (fed back by the sysop) are taken once no other run works here.
  status = glue.bbs().TakenStatus();
  std::vector<std::string> later;
  for (const std::string& operand : operands) {
    std::string file = Absolute(base, operand);
    if (!sys.IsFile(file)) {
      glue.Log(name + ": no request file " + file);
    } else if (glue.ServerDirOk() && sys.SameFile(DirectoryOf(file), ".")) {
      later.push_back(file);
    } else {
      // The BBS waits for this run: it waits for no lock, and leaves what it cannot deliver
      // now to the next run (cron or the timer).
      glue.SetHook();
      if (!glue.TakeIn(name, file)) status = glue.bbs().KeepStatus();
    }
  }
  if (!glue.ServerDirOk() || !glue.LockServerDir()) return status;
  for (const std::string& file : later)
    if (!glue.TakeIn(name, file)) status = glue.bbs().KeepStatus();
  ServeFinish(glue, name);
  return status;
}

// --- talvorin-batch.

namespace {

const char kBatchUsage[] =
    "Usage: talvorin-batch [-n NAME] [-d DIR] [-e EXPORT] [-i IMPORT] [FILE...]\n"
    "       talvorin-batch -a [-d DIR] [-e EXPORT] [-i IMPORT]\n"
    "Moves the BBS's export file into NAME.IN, runs talvorin, and puts the replies\n"
    "into the BBS's import file. Each FILE (requests kept aside earlier) is added\n"
    "to NAME.IN first.\n"
    "  -n NAME    the server name (default TALVORIN_SERVER, else ZORDAX)\n"
    "  -a         every server under DIR\n"
    "  -d DIR     TALVORIN_DIR: the server directory, or the directory that holds\n"
    "             one directory per server\n"
    "  -e EXPORT  TALVORIN_EXPORT: the BBS's export file; %n stands for the server\n"
    "             name in lower case, %N in upper case\n"
    "  -i IMPORT  TALVORIN_IMPORT: the BBS's import file\n"
    "  -h, --help this text\n"
    "Settings come from the environment and /etc/talvorin/glue.conf;\n"
    "see talvorin-batch(8).\n";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Export file -> .NAME.export (the copy) -> NAME.IN. The copy is made before the export file
// is deleted, with the export file's identity noted in .NAME.export.src, so that a run killed
// in between deletes that same export file instead of taking it twice. The BBS may have added
// messages to it since: then the copy is its beginning, and the copy grows to the whole file.
bool TakeExport(Glue& glue, const std::string& name, const std::string& efile,
                const std::string& lck) {
  System& sys = glue.sys();
  const std::string copy = "." + name + ".export", src = copy + ".src";
  double wait = glue.WaitSetting("TALVORIN_LOCK_WAIT", 30);
  if (efile.empty()) return true;
  if (sys.Exists(copy)) {
    if (!sys.Exists(src)) return true;
    if (sys.Exists(efile) && sys.Identity(efile) == FirstLine(sys.ReadText(src))) {
      if (!lck.empty() && !glue.TakeLock(lck, "-", wait)) {
        glue.Log(name + ": export file " + efile + " not taken: " + glue.LockError());
        return false;
      }
      std::string copied = sys.ReadText(copy), now = sys.ReadText(efile);
      if (copied == now) {
      } else if (now.starts_with(copied)) {
        if (!sys.CopyAtomic(efile, copy)) {
          glue.DropLock(lck);
          return false;
        }
      } else {
        glue.Log(name + ": " + efile + " changed since it was copied; left for the next run");
        sys.RemovePath(src);
        glue.DropLock(lck);
        return true;
      }
      sys.RemovePath(efile);
      sys.SyncPath(DirectoryOf(efile));
      glue.DropLock(lck);
    }
    sys.RemovePath(src);
    return true;
  }
  if (sys.SizeOf(efile) <= 0) return true;
  if (!lck.empty() && !glue.TakeLock(lck, "-", wait)) {
    glue.Log(name + ": export file " + efile + " not taken: " + glue.LockError());
    return false;
  }
  if (!sys.WriteAtomic(src, sys.Identity(efile) + "\n") || !sys.CopyAtomic(efile, copy)) {
    glue.Report(name, "export", name + ": cannot take the export file " + efile, "",
                {"Server " + name + " cannot copy the BBS's export file", efile,
                 "into " + sys.CurrentDirectory() + ". The requests wait in it for the next run."});
    sys.RemovePath(src);
    glue.DropLock(lck);
    return false;
  }
  glue.CrashPoint("after-export-copied");
  sys.RemovePath(efile);
  sys.SyncPath(DirectoryOf(efile));
  sys.RemovePath(src);
  glue.DropLock(lck);
  return true;
}

// .NAME.export onto the end of NAME.IN, in place (talvorin's progress file names NAME.IN by
// its identity), once the export file it copies is gone. .NAME.merge holds NAME.IN's length
// before the merge; a run that finds NAME.IN already that much longer knows the merge happened.
bool MergeExport(Glue& glue, const std::string& name) {
  System& sys = glue.sys();
  const std::string copy = "." + name + ".export", mark = "." + name + ".merge";
  const std::string request = RequestFileName(name);
  if (!sys.Exists(copy)) {
    sys.RemovePath(mark);
    return true;
  }
  if (sys.Exists(copy + ".src")) return true;
  int64_t copy_size = sys.SizeOf(copy), request_size = sys.SizeOf(request);
  if (sys.Exists(mark)) {
    int64_t before = ToNumber(FirstLine(sys.ReadText(mark)));
    if (request_size == before + copy_size) {
      sys.RemovePath(copy);
      sys.RemovePath(mark);
      sys.SyncPath(".");
      return true;
    }
    if (request_size != before) {
      glue.Log(name + ": " + request + " changed under an interrupted merge; " + copy + " kept");
      return false;
    }
  } else if (!sys.WriteAtomic(mark, std::to_string(request_size) + "\n")) {
    return false;
  }
  std::string error;
  if (!sys.AppendLocked(request, sys.ReadText(copy), &error)) return false;
  sys.SyncPath(".");
  glue.CrashPoint("after-merge");
  sys.RemovePath(copy);
  sys.RemovePath(mark);
  sys.SyncPath(".");
  return true;
}

// One server, with its directory the current one.
void BatchOne(Glue& glue, const std::string& name, std::string efile,
              const std::vector<std::string>& files) {
  System& sys = glue.sys();
  if (!glue.LockServerDir()) return;
  efile = ReplaceAll(ReplaceAll(efile, "%n", LowerCase(name)), "%N", name);
  std::string lck = efile.empty()
                        ? std::string()
                        : glue.bbs().LockFileFor(efile, sys.GetEnv("TALVORIN_EXPORT_LOCK"));
  glue.CleanTemporaries();
  glue.ClearStaleImportLock();
  // The export file's lock, when a glue run that died left it.
  if (!lck.empty() && sys.Exists(lck) && glue.LockHolder(lck, nullptr) == Glue::Holder::kDeadGlue) {
    glue.Log("removed the lock " + lck + " left by a glue run that died");
    sys.RemovePath(lck);
  }
  bool delivered = glue.DeliverHolds(Mode::kRename) && glue.DeliverReplies(name, Mode::kRename);
  for (const std::string& file : files) {
    if (sys.IsFile(file))
      glue.TakeIn(name, file);
    else
      glue.Log(name + ": no request file " + file);
  }
  if (MergeExport(glue, name) && TakeExport(glue, name, efile, lck)) MergeExport(glue, name);
  glue.Answer(name);
  if (delivered) glue.DeliverReplies(name, Mode::kRename);
  glue.ReportKept(name);
  glue.UnlockServerDir();
}

}  // namespace

int BatchMain(System& sys, const std::vector<std::string>& args) {
  Glue glue(sys, "talvorin-batch");
  std::map<char, std::string> options;
  std::vector<std::string> operands;
  int status = 0;
  if (!TakeCommandLine(args, "n:d:e:i:ah", kBatchUsage, &options, &operands, &status))
    return status;
  if (options.count('d')) sys.SetEnv("TALVORIN_DIR", options['d']);
  if (options.count('e')) sys.SetEnv("TALVORIN_EXPORT", options['e']);
  if (options.count('i')) sys.SetEnv("TALVORIN_IMPORT", options['i']);
  const std::string base = sys.CurrentDirectory();
  std::vector<std::string> files;
  for (const std::string& operand : operands) files.push_back(Absolute(base, operand));
  std::string export_file = Absolute(base, sys.GetEnv("TALVORIN_EXPORT"));
  for (const char* setting : {"TALVORIN_IMPORT", "TALVORIN_DIR"})
    if (sys.HasEnv(setting)) sys.SetEnv(setting, Absolute(base, sys.GetEnv(setting)));
  if (options.count('a')) {
    for (const std::string& name : glue.AllServers()) {
      if (sys.EnterDirectory(base) && glue.EnterServerDir(name))
        BatchOne(glue, name, export_file, {});
    }
    return 0;
  }
  std::string name = options['n'];
  if (name.empty()) name = sys.GetEnv("TALVORIN_SERVER");
  if (name.empty()) name = kDefaultServer;
  name = UpperCase(name);
  if (glue.EnterServerDir(name)) BatchOne(glue, name, export_file, files);
  return 0;
}

// --- talvorin-deliver.

namespace {

const char kDeliverUsage[] =
    "Usage: talvorin-deliver [-r] [-i IMPORT] HOLD-FILE...\n"
    "Appends each hold file (such as 800.OUT in a server directory) to the BBS's\n"
    "import file under the BBS's lock, and removes it.\n"
    "  -r         write the import file anew and rename it over the old one\n"
    "             (as talvorin-batch does) instead of appending\n"
    "  -i IMPORT  TALVORIN_IMPORT: the BBS's import file\n"
    "  -h, --help this text\n"
    "Settings come from the environment and /etc/talvorin/glue.conf;\n"
    "see talvorin-deliver(8).\n";

// One hold file, in its own directory (which is locked against glue runs): first renamed to
// .hold.FILE.stage, then delivered as replies are, and only then gone.
bool DeliverOne(Glue& glue, const std::string& file, Mode mode) {
  System& sys = glue.sys();
  const std::string stage = ".hold." + file + ".stage";
  const std::string here = sys.CurrentDirectory();
  if (!glue.LockServerDir()) return false;
  std::string unfinished;
  for (const std::string& entry : sys.ListDirectory(".")) {
    std::string upper = UpperCase(entry);
    if (entry[0] != '.' && upper.ends_with(".IN.PROGRESS"))
      unfinished += (unfinished.empty() ? "" : " ") + entry.substr(0, entry.size() - 9);
  }
  if (!unfinished.empty()) {
    glue.Log("a talvorin run over " + unfinished + " in " + here +
             " is unfinished; run talvorin-serve or talvorin-batch for it first");
    return false;
  }
  if (sys.Exists(stage)) {
    if (!glue.Deliver(stage, mode)) {
      glue.Log("earlier hold file " + here + "/" + stage + " not delivered: " + glue.LockError());
      return false;
    }
    if (!sys.Exists(file)) {
      glue.Log("hold file " + here + "/" + file + " delivered to " + glue.ImportPath() +
               " (an interrupted run's)");
      return true;
    }
  }
  if (!sys.IsFile(file)) {
    glue.Log("no hold file " + here + "/" + file);
    return false;
  }
  if (!sys.RenamePath(file, stage)) return false;
  sys.SyncPath(".");
  glue.CrashPoint("after-stage");
  if (!glue.Deliver(stage, mode)) {
    glue.Log("hold file " + here + "/" + file + " not delivered: " + glue.LockError() +
             "; it waits as " + stage + " for the next run");
    return false;
  }
  glue.Log("hold file " + here + "/" + file + " delivered to " + glue.ImportPath());
  return true;
}

}  // namespace

int DeliverMain(System& sys, const std::vector<std::string>& args) {
  Glue glue(sys, "talvorin-deliver");
  Mode mode = sys.GetEnv("TALVORIN_IMPORT_MODE") == "rename" ? Mode::kRename : Mode::kAppend;
  std::map<char, std::string> options;
  std::vector<std::string> operands;
  int status = 0;
  if (!TakeCommandLine(args, "ri:h", kDeliverUsage, &options, &operands, &status)) return status;
  if (options.count('r')) mode = Mode::kRename;
  if (options.count('i')) sys.SetEnv("TALVORIN_IMPORT", options['i']);
  if (operands.empty()) {
    std::fputs(kDeliverUsage, stderr);
    return 2;
  }
  const std::string base = sys.CurrentDirectory();
  if (sys.HasEnv("TALVORIN_IMPORT"))
    sys.SetEnv("TALVORIN_IMPORT", Absolute(base, sys.GetEnv("TALVORIN_IMPORT")));
  for (const std::string& file : operands) {
    bool ok = sys.EnterDirectory(base) && sys.EnterDirectory(DirectoryOf(file)) &&
              DeliverOne(glue, BaseName(file), mode);
    glue.UnlockServerDir();
    if (!ok) status = 1;
  }
  return status;
}

int ServeMain(const std::vector<std::string>& args) { return ServeMain(LinuxSystem(), args); }
int BatchMain(const std::vector<std::string>& args) { return BatchMain(LinuxSystem(), args); }
int DeliverMain(const std::vector<std::string>& args) { return DeliverMain(LinuxSystem(), args); }

}  // namespace talvorin::glue
