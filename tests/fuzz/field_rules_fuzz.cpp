// Any rule text either compiles or is refused with words, and a compiled rule turns any field into
// a delivered field of bounded length or a refusal; any field either reads as GS1 elements, which
// every format then delivers and reads back, or is refused with words. Never a crash.
//
// The input: one byte choosing the rule, its text up to a NUL, then the field. The text is cut at
// 16 bytes: the C library's regcomp expands nested repetitions ("a++++...", "(a{255}){255}") into
// as much memory as the user's own pattern asks for, which is no fault of the rules.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/text.h"
#include "rules/field_rules.h"
#include "rules/gs1_element_string.h"
#include "rules/gs1_formats.h"

namespace {

constexpr std::array<const char*, 6> kRules = {"match", "replace", "prefix", "suffix", "dedupe", "gs1"};

void ReadAsGs1(std::string_view field) {
  using namespace scanpipe::rules;
  const Gs1Reading reading = ReadGs1ElementString(field);
  if (reading.problem.empty() == reading.elements.empty()) std::abort();
  if (!reading.problem.empty()) return;
  // What --gs1 delivers always reads back as the same elements.
  if (ElementsOfDelivered(Gs1Format::kHuman, HumanText(reading.elements)) != reading.elements) std::abort();
  if (ElementsOfDelivered(Gs1Format::kBracketedRaw, field) != reading.elements) std::abort();
  if (const auto link = DigitalLinkText(reading.elements)) {
    const auto back = ElementsOfDelivered(Gs1Format::kDigitalLink, *link);
    if (!back || back->size() != reading.elements.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scanpipe::rules;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t end = std::min(input.find('\0'), input.size());
  const FieldRuleOption option{kRules[data[0] % kRules.size()], std::string(input.substr(0, std::min<std::size_t>(end, 16)))};
  const std::string field(input.substr(std::min(end + 1, input.size())));
  ReadAsGs1(field);
  const Gs1Format format = static_cast<Gs1Format>(data[0] / kRules.size() % 3);
  auto chain = FieldRuleChain::Compile({option, option}, format);
  if (auto* problem = std::get_if<std::string>(&chain)) {
    if (problem->empty()) std::abort();
    return 0;
  }
  std::string text = field;
  const FieldOutcome outcome = std::get<FieldRuleChain>(chain).Apply(text);
  if (outcome.verdict == FieldVerdict::kDelivered && text.size() > scanpipe::kLongestText) std::abort();
  if (outcome.verdict != FieldVerdict::kDelivered && outcome.reason.empty()) std::abort();
  return 0;
}
