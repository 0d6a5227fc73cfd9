#pragma once
// What the scanner sends, step by step, in the order the command line gave.

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace scanpipe::scanner {

struct SendBytes {
  std::string bytes;
};
struct Pause {
  std::chrono::milliseconds length;
};
struct SendBreak {};

using Step = std::variant<SendBytes, Pause, SendBreak>;
using Script = std::vector<Step>;

}  // namespace scanpipe::scanner
