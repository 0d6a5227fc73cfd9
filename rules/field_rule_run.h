#pragma once
// The field rules as a run applies them: each field through the chain, and a line for each
// field that is not delivered, naming it with its bytes escaped, so that none is lost unseen.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rules/field_rules.h"
#include "wedge/field_rules.h"

namespace scanpipe::rules {

class FieldRuleRun final : public FieldRules {
 public:
  using LineWriter = std::function<void(std::string_view line)>;
  FieldRuleRun(FieldRuleChain chain, LineWriter writeLine) : chain_(std::move(chain)), writeLine_(std::move(writeLine)) {}

  bool Apply(Text& field) override;
  // Fields --match, --gs1 or their length refused (a repeat --dedupe dropped is not one).
  std::uint32_t refused() const { return refused_; }
  std::optional<Gs1Format> gs1Format() const { return chain_.gs1Format(); }

 private:
  FieldRuleChain chain_;
  LineWriter writeLine_;
  std::uint32_t refused_ = 0;
};

// The field's bytes for a line a terminal shows: controls and bytes from 80h up as \xHH.
std::string EscapedField(std::string_view field);

}  // namespace scanpipe::rules
