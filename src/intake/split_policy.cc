// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/split_policy.h"

#include <memory>
#include <utility>

#include "files/file_names.h"
#include "files/text_reader.h"
#include "platform/file_system.h"
#include "text/text.h"

namespace talvorin {

namespace {

// An empty or all-blank line is no comment: it reaches the pattern test with an empty pattern,
// which matches every address, so the search ends there.
bool IsComment(std::string_view line) {
  std::string_view rest = TrimLeft(line);
  return !rest.empty() && rest.front() == ';';
}

// The pattern of a rule line into `pattern`, reusing its storage: the table is gone through
// for every request, and most lines only have their pattern tried.
void CutPattern(std::string_view line, std::string* pattern) {
  pattern->clear();
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return;
  pattern->assign(Trim(line.substr(0, blank)));
  UpperCaseInPlace(pattern);
}

}  // namespace

SplitRule ParseSplitRule(std::string_view line) {
  SplitRule rule;
  rule.comment = IsComment(line);
  CutPattern(line, &rule.pattern);
  // The pattern starts at the line's first byte, so its length is also the offset of what follows:
  // in "LOCAL 3000 HOLD *2" five bytes are skipped and the number is read from "3000 HOLD *2".
  rule.split_size = NumberValue(TrimLeft(line.substr(rule.pattern.size())));
  rule.hold = Contains(UpperCase(line), "HOLD");
  size_t star = line.find('*');
  rule.has_star = star != std::string_view::npos;
  if (rule.has_star) rule.multiplier = NumberValue(line.substr(star + 1));
  return rule;
}

// The comparison is by exact bytes, so the pattern must come upper-cased, as CutPattern leaves it.
// For an address ending in ".GBR.EU", "GBR." matches but "GBR" does not. LOCAL against an address
// with a "." is tried like any other pattern.
bool PatternMatches(std::string_view pattern, std::string_view address) {
  if (pattern == "LOCAL" && !Contains(address, ".")) return true;
  if (pattern.empty()) return true;
  if (!Contains(address, pattern)) return false;
  return pattern.back() == '.' || (address.size() >= pattern.size() &&
                                   address.substr(address.size() - pattern.size()) == pattern);
}

SplitPolicy ChooseSplitPolicy(RunContext& run, const RequestMessage& message, SplitSearch* search) {
  SplitPolicy policy;
  const SetupConfig& setup = run.setup;
  policy.size_limit = setup.base_size_limit;
  policy.hold = false;
  policy.split_size = 0;
  if (search != nullptr) *search = SplitSearch{};
  if (std::unique_ptr<ReadableFile> file = run.files->OpenIfFound(kSplitTableFile)) {
    TextReader table(std::move(file));
    table.SkipByteOrderMark();
    std::string line;
    std::string pattern;
    SplitRule stop_rule;
    bool any_line = false;
    bool matched = false;
    int line_number = 0;
    while (!table.AtEnd()) {
      table.ReadLine(&line);
      any_line = true;
      ++line_number;
      // Skipped comments still count in the line number.
      if (IsComment(line)) continue;
      CutPattern(line, &pattern);
      if (PatternMatches(pattern, message.sender_address)) {
        stop_rule = ParseSplitRule(line);
        policy.split_size = ToSingle(stop_rule.split_size);
        policy.hold = stop_rule.hold;
        matched = true;
        break;
      }
    }
    // Without a match, `line` still holds the last line read, even a comment. Only its multiplier
    // is used; split size and hold keep their defaults.
    if (any_line && !matched) stop_rule = ParseSplitRule(line);
    if (search != nullptr) *search = SplitSearch{line_number, matched};
    // The line the search stopped at, matching or the table's last, may carry a multiplier.
    if (any_line && stop_rule.has_star) {
      policy.size_limit =
          ToSingle(static_cast<double>(setup.base_size_limit) * ToSingle(stop_rule.multiplier));
    }
    table.Close();
  }
  // Zero stands for "not set", whether no rule matched or the matching one gave 0.
  if (policy.split_size == 0) policy.split_size = setup.default_split_size;
  if (policy.size_limit == 0) policy.size_limit = setup.base_size_limit;
  // The floor comes last so that it also bounds a multiplied limit: a base of 1000 with "*0.25"
  // gives 250, raised to 500.
  if (policy.size_limit < 500) policy.size_limit = 500;
  return policy;
}

}  // namespace talvorin
