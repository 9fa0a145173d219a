// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
#include "intake/split_policy.h"

#include "platform/files.h"
#include "text/text.h"

namespace talvorin {

SplitRule ParseSplitRule(std::string_view line) {
  SplitRule rule;
  std::string_view rest = TrimLeft(line);
  rule.comment = !rest.empty() && rest.front() == ';';
  size_t blank = line.find(' ');
  if (blank != std::string_view::npos) rule.pattern = UpperCase(Trim(line.substr(0, blank)));
  rule.split_size = NumberValue(TrimLeft(line.substr(rule.pattern.size())));
  rule.hold = Contains(UpperCase(line), "HOLD");
  size_t star = line.find('*');
  rule.has_star = star != std::string_view::npos;
  if (rule.has_star) rule.multiplier = NumberValue(line.substr(star + 1));
  return rule;
}

bool PatternMatches(std::string_view pattern, std::string_view address) {
  if (pattern == "LOCAL" && !Contains(address, ".")) return true;
  if (pattern.empty()) return true;
  if (!Contains(address, pattern)) return false;
  return pattern.back() == '.' ||
         (address.size() >= pattern.size() &&
          address.substr(address.size() - pattern.size()) == pattern);
}

void ChooseSplitPolicy(ServerContext& ctx) {
  SplitPolicy& policy = ctx.policy;
  const SetupConfig& setup = ctx.setup;
  policy.size_limit = setup.base_size_limit;
  policy.hold = false;
  policy.split_size = 0;
  if (FindFile(kSplitTableFile)) {
    TextReader table(kSplitTableFile);
    std::string line;
    SplitRule stop_rule;
    bool any_line = false;
    while (!table.AtEnd()) {
      table.ReadLine(&line);
      any_line = true;
      stop_rule = ParseSplitRule(line);
      if (stop_rule.comment) continue;
      if (PatternMatches(stop_rule.pattern, ctx.request.sender_address)) {
        policy.split_size = ToSingle(stop_rule.split_size);
        policy.hold = stop_rule.hold;
        break;
      }
    }
    // The line the search stopped at, matching or the table's last, may carry a multiplier.
    if (any_line && stop_rule.has_star) {
      policy.size_limit = ToSingle(static_cast<double>(setup.base_size_limit) *
                                   ToSingle(stop_rule.multiplier));
    }
    table.Close();
  }
  if (policy.split_size == 0) policy.split_size = setup.default_split_size;
  if (policy.size_limit == 0) policy.size_limit = setup.base_size_limit;
  if (policy.size_limit < 500) policy.size_limit = 500;
}

}  // namespace talvorin
