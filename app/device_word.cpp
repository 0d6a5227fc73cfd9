#include "app/device_word.h"

#include <cctype>

#include "app/port_device.h"

namespace scanpipe::app {

namespace {

// A scheme as URLs spell it: a letter, then letters, digits, "+", "-" or ".", then "://".
bool StartsWithScheme(std::string_view word) {
  const std::size_t end = word.find("://");
  if (end == std::string_view::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(word[0]))) return false;
  for (const char c : word.substr(0, end)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

bool NamesDevice(std::string_view word) {
  return word.starts_with('/') || word.starts_with("./") || StartsWithScheme(word);
}

std::string TakeDeviceWord(CommandOptions& options) {
  std::vector<std::string>& words = options.commandWords;
  if (words.empty() || !NamesDevice(words.front())) return {};
  if (std::string problem = PortDeviceProblem(words.front()); !problem.empty()) return problem;
  options.portDevices[1] = words.front();
  options.deviceForm = true;
  words.erase(words.begin());
  // The words after the destination stay part of it, blank and all, as after COM1,destination.
  if (words.empty()) {
    words.emplace_back("COM1");
  } else {
    words.front().insert(0, "COM1,");
  }
  return {};
}

int CommandPort(const CommandOptions& options) {
  if (options.commandWords.empty() || options.commandWords.front().size() < 4) return 0;
  const std::string& word = options.commandWords.front();
  const bool com = std::toupper(static_cast<unsigned char>(word[0])) == 'C' &&
                   std::toupper(static_cast<unsigned char>(word[1])) == 'O' &&
                   std::toupper(static_cast<unsigned char>(word[2])) == 'M';
  return com && word[3] >= '1' && word[3] <= '4' ? word[3] - '0' : 0;
}

}  // namespace scanpipe::app
