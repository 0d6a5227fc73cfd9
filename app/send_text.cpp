#include "app/send_text.h"

#include "rules/rule_text.h"

namespace scanpipe::app {

// The field rules' texts take the same escapes, and read them in one place.
std::optional<std::string> UnescapeSendText(std::string_view text) { return rules::UnescapedRuleText(text); }

}  // namespace scanpipe::app
