#pragma once
// A device that speaks only when asked (a scale): the poll sent every interval, whatever the
// answers, rather than once before each field; a poll left unanswered for the time-out is said
// once and polled again, not the capture's end.

#include <cstdint>
#include <optional>
#include <string>

#include "serial/field_reader.h"

namespace scanpipe {

struct RunTime;

class ScalePoll {
 public:
  // `timeoutTicks`: how long polls may go unanswered before it is said; 0: never said.
  ScalePoll(const std::string& poll, std::uint32_t intervalTicks, std::uint32_t timeoutTicks)
      : poll_(poll), intervalTicks_(intervalTicks), timeoutTicks_(timeoutTicks) {}

  // Polls as they fall due until an answer begins (or a fault or a stop is there for the reader).
  void AwaitAnswer(RunTime& runTime, FieldReader& reader, std::uint16_t fileNumber);
  // An answer came whole: the polls since are answered.
  void Answered();

 private:
  std::string poll_;
  std::uint32_t intervalTicks_;
  std::uint32_t timeoutTicks_;
  std::optional<std::uint32_t> lastPollTick_;
  std::optional<std::uint32_t> unansweredSince_;  // the first poll since the last answer
  bool saidUnanswered_ = false;                   // once for each silence
};

}  // namespace scanpipe
