// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The split table: every rule as a run parses it, the rules that never match, and the limits a
// given sender gets.

#include <algorithm>
#include <string>
#include <vector>

#include "check/station.h"
#include "check/station_files.h"
#include "context/execution_error.h"
#include "files/file_names.h"
#include "files/text_reader.h"
#include "intake/split_policy.h"
#include "platform/file_system.h"
#include "text/text.h"

namespace talvorin {

namespace {

constexpr size_t kLargestSplitTable = 4 * 1024 * 1024;
constexpr float kLeastSizeLimit = 500;  // what a run raises a smaller base size limit to

struct RuleLine {
  long number;
  std::string text;
  SplitRule rule;
};

// Addresses that a pattern may match, among them enough of the kinds of address it matches
// that any one pattern matching all of those it matches matches every address it matches: the
// pattern itself, with text before or after it, a bare call, addresses with and without ".".
std::vector<std::string> WitnessAddresses(const std::string& pattern) {
  std::vector<std::string> witnesses;
  for (const std::string& address :
       {pattern, "X.Y" + pattern, pattern + "Y", pattern + "Z", std::string("X"), std::string("Y"),
        std::string("X.Y"), std::string("X.LOCAL"), std::string()}) {
    if (PatternMatches(pattern, address)) witnesses.push_back(address);
  }
  return witnesses;
}

// True when `word` stands in the line, upper-cased, as a blank-separated word of its own.
bool HasWord(std::string_view line, std::string_view word) {
  const std::string upper = UpperCase(line);
  std::string_view rest = upper;
  while (!rest.empty()) {
    rest = TrimLeft(rest);
    const size_t end = std::min(rest.find(' '), rest.size());
    if (rest.substr(0, end) == word) return true;
    rest.remove_prefix(end);
  }
  return false;
}

std::string PatternText(const std::string& pattern) {
  return pattern.empty() ? "(every sender)" : pattern;
}

// The limits a run gives `address`: the policy and where the split-table search stopped.
SplitPolicy PolicyFor(RunContext& run, const std::string& address, SplitSearch* search) {
  RequestMessage message;
  message.sender_address = address;
  return ChooseSplitPolicy(run, message, search);
}

std::string PolicyText(const SplitPolicy& policy) {
  return "split size " + ValueText(policy.split_size) + ", size limit " +
         ValueText(policy.size_limit) +
         (policy.hold ? ", information replies held in " + HoldFileName(policy.split_size) : "");
}

// What of a rule is too large for the 32-bit numbers a run holds it in: its split size, its
// multiplier, or (once the setup file is read) the size limit the multiplier gives; empty when
// nothing is.
std::string TooLarge(const RuleLine& line, const SetupConfig& setup, bool setup_read) {
  const SplitRule& rule = line.rule;
  try {
    ToSingle(rule.split_size);
  } catch (const ExecutionError&) {
    return "the split size is too large";
  }
  if (!rule.has_star) return "";
  try {
    // Without the setup file, the least base size limit a run may have: too large for it is
    // too large for any.
    ToSingle(static_cast<double>(setup_read ? setup.base_size_limit : kLeastSizeLimit) *
             ToSingle(rule.multiplier));
  } catch (const ExecutionError&) {
    const std::string_view written =
        TrimLeft(std::string_view(line.text).substr(line.text.find('*') + 1));
    return setup_read ? "the multiplier *" + std::string(written.substr(0, written.find(' '))) +
                            " times the base size limit " + ValueText(setup.base_size_limit) +
                            " is too large"
                      : "the multiplier is too large for any base size limit";
  }
  return "";
}

}  // namespace

bool PatternCovers(const std::string& earlier, const std::string& later) {
  for (const std::string& address : WitnessAddresses(later)) {
    if (!PatternMatches(earlier, address)) return false;
  }
  return true;
}

namespace {

// Reads the split table's rules as a run parses them, with a row that counts them (none when
// there is no table); false when the table cannot be read, with a row that says so.
bool ReadRules(Section& section, const Station& station, bool setup_read,
               std::vector<RuleLine>* rules) {
  const RunContext& run = station.run;
  const SetupConfig& setup = run.setup;
  if (!FindFile(*run.files, kSplitTableFile)) {
    section.AddRow(setup_read ? "no split table: every sender gets split size " +
                                    ValueText(setup.default_split_size) + " and size limit " +
                                    ValueText(setup.base_size_limit)
                              : "no split table: every sender gets the setup file's "
                                "default split size and base size limit");
    return true;
  }
  std::string bytes;
  int error = 0;
  if (!ReadStationFile(*run.files, kSplitTableFile, kLargestSplitTable, &bytes, &error)) {
    section.AddRow("cannot be read (error " + ValueText(error) + "): see the files above");
    return false;
  }
  TextReader reader(TextReader::InMemory{}, bytes);
  reader.SkipByteOrderMark();  // as a run does; the files section tells of it
  std::string_view line;
  long number = 0;
  long comments = 0;
  while (reader.NextLine(&line)) {
    ++number;
    SplitRule rule = ParseSplitRule(line);
    if (rule.comment) {
      ++comments;
      continue;
    }
    rules->push_back({number, std::string(line), rule});
  }
  section.AddRow(std::to_string(rules->size()) + " rules, " + std::to_string(comments) +
                 (comments == 1 ? " comment line" : " comment lines") +
                 "; the first rule that matches a sender's address wins");
  return true;
}

// The row of a rule, as a run takes it.
void DescribeRule(Section& section, const RuleLine& line_rule, const SetupConfig& setup) {
  const SplitRule& rule = line_rule.rule;
  std::string text = LineLabel(line_rule.number);
  std::string pattern = PatternText(rule.pattern);
  pattern.resize(std::max<size_t>(pattern.size(), 16), ' ');
  text += pattern + " split size " +
          (rule.split_size == 0 ? "(default " + ValueText(setup.default_split_size) + ")"
                                : ValueText(ToSingle(rule.split_size)));
  if (rule.hold) text += ", HOLD";
  if (rule.has_star) text += ", size limit *" + ValueText(ToSingle(rule.multiplier));
  section.AddRow(text, {{"line", std::to_string(line_rule.number), true},
                        {"pattern", rule.pattern},
                        {"split_size", ValueText(ToSingle(rule.split_size)), true},
                        {"hold", rule.hold ? "yes" : "no"},
                        {"multiplier", rule.has_star ? ValueText(ToSingle(rule.multiplier)) : ""}});
}

// What the sysop wrote that a run reads otherwise in the rule `i`: HOLD inside a word, a tab
// after the pattern, a line that matches everyone.
void FindWritingProblems(Section& section, const std::vector<RuleLine>& rules, size_t i) {
  const RuleLine& line_rule = rules[i];
  const SplitRule& rule = line_rule.rule;
  const std::string where = LineOf(kSplitTableFile, line_rule.number);
  if (rule.hold && !HasWord(line_rule.text, "HOLD")) {
    section.AddProblem("split.hold-in-word", where,
                       "HOLD stands inside another word of the line, which holds information "
                       "replies to these senders all the same",
                       "write HOLD as a word of its own only where replies are to be held");
  }
  // The split size, the word after the pattern's blank.
  const std::string_view after_pattern =
      TrimLeft(std::string_view(line_rule.text)
                   .substr(std::min(line_rule.text.size(), rule.pattern.size() + 1)));
  if (const std::string meant = WithoutSeparators(after_pattern);
      !rule.pattern.empty() && !meant.empty()) {
    section.AddProblem("split.number-separator", where,
                       "the split size " +
                           std::string(after_pattern.substr(0, after_pattern.find(' '))) +
                           " holds a thousands separator: a run reads the number as far as it "
                           "goes and takes " +
                           ValueText(ToSingle(rule.split_size)) +
                           ", so these senders' replies are split into messages of a line or two",
                       "write " + meant);
  }
  const bool tab = Contains(rule.pattern.empty() ? line_rule.text : rule.pattern, "\t");
  if (tab && !rule.pattern.empty()) {
    section.AddProblem("split.tab-after-pattern", where,
                       "a tab, not a blank, follows the pattern: a run takes '" + rule.pattern +
                           "' for the pattern, which no address ends with, "
                           "so the rule never matches",
                       "put a blank between the pattern and the split size");
  }
  if (rule.pattern.empty() && i + 1 < rules.size()) {
    const std::string why = line_rule.text.empty()     ? "is empty"
                            : line_rule.text[0] == ' ' ? "begins with a blank"
                            : tab                      ? "has a tab, not a blank, after the pattern"
                                                       : "holds no blank";
    section.AddProblem("split.matches-everyone", where,
                       "the line " + why +
                           ", so its pattern is empty and it matches every "
                           "sender: no rule after it is ever used",
                       "write the pattern in the first column followed by a blank, or "
                       "remove the line");
  }
}

// The first earlier rule that matches every address rule `i` matches, which leaves it dead.
void FindShadowingRule(Section& section, const std::vector<RuleLine>& rules, size_t i) {
  const SplitRule& rule = rules[i].rule;
  for (size_t j = 0; j < i; ++j) {
    if (!PatternCovers(rules[j].rule.pattern, rule.pattern)) continue;
    // A line that matches every sender is reported once, with it, for all the rules after it.
    if (!rules[j].rule.pattern.empty()) {
      section.AddProblem(
          "split.shadowed", LineOf(kSplitTableFile, rules[i].number),
          "never matches: line " + std::to_string(rules[j].number) + " (" + rules[j].rule.pattern +
              ") matches every address that " + PatternText(rule.pattern) + " matches",
          "move it above line " + std::to_string(rules[j].number) + ", or remove it");
    }
    return;
  }
}

// Every rule: its row and its problems; the last line's multiplier, which every sender that
// no rule matches gets.
void CheckRules(Section& section, const std::vector<RuleLine>& rules, const Station& station,
                bool setup_read) {
  const SetupConfig& setup = station.run.setup;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (const std::string too_large = TooLarge(rules[i], setup, setup_read); !too_large.empty()) {
      section.AddProblem("split.number-too-large", LineOf(kSplitTableFile, rules[i].number),
                         too_large +
                             ": a run ends with error 6 (Overflow) at the first request "
                             "whose search stops at this line",
                         "write a smaller number");
      continue;
    }
    DescribeRule(section, rules[i], setup);
    FindWritingProblems(section, rules, i);
    FindShadowingRule(section, rules, i);
  }
  // The limit it gives is known only with the setup file's base size limit.
  if (setup_read && !rules.empty() && rules.back().rule.has_star &&
      !rules.back().rule.pattern.empty() && TooLarge(rules.back(), setup, setup_read).empty()) {
    section.AddNote("split.last-multiplier", LineOf(kSplitTableFile, rules.back().number),
                    "senders that no rule matches get this last line's multiplier too: size "
                    "limit " +
                        ValueText(ToSingle(static_cast<double>(setup.base_size_limit) *
                                           ToSingle(rules.back().rule.multiplier))));
  }
}

// The hold files: the split size of a sender that each HOLD rule is the first to match.
std::vector<std::string> HoldFiles(RunContext& run, const std::vector<RuleLine>& rules) {
  std::vector<std::string> names;
  for (const RuleLine& line_rule : rules) {
    if (!line_rule.rule.hold) continue;
    for (const std::string& address : WitnessAddresses(line_rule.rule.pattern)) {
      SplitSearch search;
      SplitPolicy policy;
      try {
        policy = PolicyFor(run, address, &search);
      } catch (const ExecutionError&) {
        break;  // reported with the rule
      }
      if (search.matched && search.line == line_rule.number && policy.hold) {
        const std::string name = HoldFileName(policy.split_size);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        break;
      }
    }
  }
  return names;
}

// The rule and limits that `sender` gets.
void DescribeSender(Section& section, RunContext& run, const std::string& sender) {
  SplitSearch search;
  SplitPolicy policy;
  try {
    policy = PolicyFor(run, sender, &search);
  } catch (const ExecutionError& failure) {
    section.AddProblem(
        "split.sender-error", "",
        "choosing the limits for " + sender + " ends a run with error " + ValueText(failure.number),
        "see the rules above");
    return;
  }
  std::string rule =
      search.matched ? "line " + std::to_string(search.line) : std::string("no rule");
  section.AddRow("sender " + sender + ": " + rule + ": " + PolicyText(policy),
                 {{"sender", sender},
                  {"rule_line", search.matched ? std::to_string(search.line) : "0", true},
                  {"split_size", ValueText(policy.split_size), true},
                  {"size_limit", ValueText(policy.size_limit), true},
                  {"hold", policy.hold ? "yes" : "no"}});
}

}  // namespace

Section BuildSplitTableSection(Station& station, const SetupFacts& setup, SplitTableFacts* facts) {
  Section section{"split_table", std::string("Split table ") + kSplitTableFile, {}, {}};
  std::vector<RuleLine> rules;
  if (!ReadRules(section, station, setup.read, &rules)) return section;
  CheckRules(section, rules, station, setup.read);
  facts->hold_files = HoldFiles(station.run, rules);
  if (!station.options.sender.empty()) DescribeSender(section, station.run, station.options.sender);
  return section;
}

}  // namespace talvorin
