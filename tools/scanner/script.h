#pragma once
// What the scanner sends, step by step, in the order the command line gave.

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace scanpipe::scanner {

// Constructors, so that a step is built in its place in the script (std::in_place_type) by
// compilers without C++20's parenthesised aggregate initialisation.
struct SendBytes {
  explicit SendBytes(std::string sent) : bytes(std::move(sent)) {}
  std::string bytes;
};
struct Pause {
  explicit Pause(std::chrono::milliseconds wait) : length(wait) {}
  std::chrono::milliseconds length;
};
struct SendBreak {};
// A scale's turn: waits for the poll, then sends the reply (a weighing and its line end); an
// empty reply is a scale that stays silent.
struct AnswerPoll {
  AnswerPoll(std::string awaited, std::string sent) : poll(std::move(awaited)), reply(std::move(sent)) {}
  std::string poll;
  std::string reply;
};

using Step = std::variant<SendBytes, Pause, SendBreak, AnswerPoll>;
using Script = std::vector<Step>;

}  // namespace scanpipe::scanner
