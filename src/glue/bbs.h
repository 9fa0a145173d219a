// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// What the glue needs to know of the BBS it serves: where its import file and the import
// file's lock file are, who its sysop is, and what exit status tells it that a request was
// taken or must be kept. A second BBS family is one more implementation of this.

#ifndef TALVORIN_GLUE_BBS_H_
#define TALVORIN_GLUE_BBS_H_

#include <memory>
#include <string>

namespace talvorin::glue {

class Files;
class Processes;
struct RunSettings;

class Bbs {
 public:
  virtual ~Bbs() = default;
  // The BBS's import file: the import setting, else what the BBS reports; empty when unknown.
  virtual std::string ImportFile() = 0;
  // What the sysop must do when no import file is known, for the log.
  virtual std::string NoImportFileHint() const = 0;
  // The lock file of a BBS file, which the BBS honours while it exists: `override` when set
  // ("none": no lock file, the empty string), else the BBS's own rule.
  virtual std::string LockFileFor(const std::string& file, const std::string& override) const = 0;
  // How long another program's lock file may stand before it counts as abandoned, in seconds.
  virtual int AbandonedLockAge() const = 0;
  // The sysop's call: the sysop setting, else the BBS's own setting; empty when unknown.
  virtual std::string Sysop() = 0;
  // The exit status of a server run whose requests were taken (the BBS deletes the message)
  // and of one whose request could be kept nowhere (the BBS keeps it).
  virtual int TakenStatus() const = 0;
  virtual int KeepStatus() const = 0;
};

// Debian's fbb: its settings through fbbgetconf (in PATH, else /usr/sbin), lock files named as
// the file with the extension "lck" (mail.in: mail.lck), abandoned after an hour, status 10 to
// keep a request.
std::unique_ptr<Bbs> MakeFbbBbs(Files& files, Processes& processes, const RunSettings& settings);

}  // namespace talvorin::glue

#endif  // TALVORIN_GLUE_BBS_H_
