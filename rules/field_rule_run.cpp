#include "rules/field_rule_run.h"

#include <cstdio>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::rules {

namespace {

constexpr unsigned char kFirstHigh = 0x80;

}  // namespace

std::string EscapedField(std::string_view field) {
  // A field is in code page 437, whose high bytes a UTF-8 terminal could take for controls.
  std::string low;
  for (const char c : field) {
    if (static_cast<unsigned char>(c) >= kFirstHigh) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      low += escaped;
    } else {
      low += c;
    }
  }
  return host::EscapedControls(low);
}

bool FieldRuleRun::Apply(Text& field) {
  std::string text(AsChars(field));
  const FieldOutcome outcome = chain_.Apply(text);
  if (outcome.verdict == FieldVerdict::kDelivered) {
    field = TextOf(text);
    return true;
  }
  const bool refused = outcome.verdict == FieldVerdict::kRefused;
  if (refused) ++refused_;
  writeLine_("scanpipe: field \"" + EscapedField(AsChars(field)) + (refused ? "\" refused: " : "\" dropped: ") +
             EscapedField(outcome.reason) + "\n");
  return false;
}

}  // namespace scanpipe::rules
