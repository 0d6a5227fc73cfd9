#pragma once
// Which of a scale's answers become records: with `stable`, only one that the last `stable`
// answers in a row agree on (a scale in motion answers with a different weight each time); with
// `changed`, only one that differs from the last record kept.

#include <cstdint>
#include <optional>

#include "core/text.h"

namespace scanpipe {

class WeighingFilter {
 public:
  WeighingFilter(std::uint32_t stable, bool changed) : stable_(stable), changed_(changed) {}

  // Whether this answer is kept; every answer counts, kept or not.
  bool Keep(const Text& answer);

 private:
  std::uint32_t stable_;  // 0 or 1: every answer is stable
  bool changed_;
  std::optional<Text> last_;  // the answer before
  std::uint32_t agreeing_ = 0;  // answers in a row equal to last_
  std::optional<Text> kept_;
};

}  // namespace scanpipe
