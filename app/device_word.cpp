#include "app/device_word.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "app/port_device.h"

namespace scanpipe::app {

namespace {

// A scheme as URLs spell it: a letter, then letters, digits, "+", "-" or ".", then "://".
bool StartsWithScheme(std::string_view word) {
  const std::size_t end = word.find("://");
  // The tests run in this order so that word[0] is read only when something stands before ://.
  if (end == std::string_view::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(word[0]))) return false;
  for (const char c : word.substr(0, end)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string UpperCased(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The DOS form's command, COMn with or without a destination or anything with a comma, which the
// program reads (and shows its usage screen for when the port is wrong).
bool DosCommand(std::string_view word) {
  return UpperCased(word.substr(0, 3)) == "COM" || word.find(',') != std::string_view::npos;
}

bool DeviceNode(const std::string& word) {
  struct stat found {};
  return ::stat(word.c_str(), &found) == 0 && (S_ISCHR(found.st_mode) || S_ISFIFO(found.st_mode) || S_ISSOCK(found.st_mode));
}

// Destinations that keep their DOS meaning in the device form, as whole words only: the
// program's keywords, DOS's own device names and the run time's device names.
bool DeviceDestination(std::string_view destination) {
  static constexpr std::string_view kWords[] = {"CON",  "LPT1", "LPT2", "LPT3", "KYB",  "SCR",  "PAR",
                                                "NUL",  "PRN",  "AUX",  "COM1", "COM2", "COM3", "COM4"};
  const std::string upper = UpperCased(destination);
  for (const std::string_view word : kWords) {
    if (upper == word || upper == std::string(word) + ":") return true;
  }
  static constexpr std::string_view kRunTimeNames[] = {"NULL:", "KYBD:", "SCRN:", "CONS:"};
  for (const std::string_view name : kRunTimeNames) {
    if (upper == name) return true;
  }
  return false;
}

// The name the program is given for a destination it must not read by DOS's rules: the typed
// name with what the command line could not carry whole (a comma, which would split it, a
// wildcard, a blank's neighbours beyond ASCII, a control byte) as "_", one for each character.
std::string StandInName(std::string_view typed) {
  std::string name;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto c = static_cast<unsigned char>(typed[i]);
    if (c >= 0x80) {
      while (i + 1 < typed.size() && (static_cast<unsigned char>(typed[i + 1]) & 0xC0) == 0x80) ++i;
      name += '_';
    } else if (c < 0x20 || c == 0x7F || c == ',' || c == '*' || c == '?') {
      name += '_';
    } else {
      name += static_cast<char>(c);
    }
  }
  return name;
}

}  // namespace

bool NamesDevice(std::string_view word) {
  if (word.starts_with('/') || word.starts_with("./") || StartsWithScheme(word)) return true;
  return !DosCommand(word) && DeviceNode(std::string(word));
}

std::string TakeDeviceWord(CommandOptions& options) {
  std::vector<std::string>& words = options.commandWords;
  if (words.empty()) return {};
  if (!NamesDevice(words.front())) {
    // A word that is no path is the program's too, as DOS gave it.
    if (DosCommand(words.front()) || words.front().find('/') == std::string::npos) return {};
    const std::string& word = words.front();
    struct stat found {};
    const std::string why = ::stat(word.c_str(), &found) != 0 ? std::strerror(errno) : "not a serial device";
    return "\"" + word + "\" (" + why + ") is neither DEVICE, " + std::string(kDeviceForms) +
           ", nor COMn[,destination]";
  }
  if (std::string problem = PortDeviceProblem(words.front()); !problem.empty()) return problem;
  options.portDevices[1] = words.front();
  options.deviceForm = true;
  options.deviceWord = words.front();
  words.erase(words.begin());
  if (words.empty()) {
    words.emplace_back("COM1");
    return {};
  }
  // The words after the device are its destination, blank and all, as after COM1,destination.
  std::string destination;
  for (const std::string& word : words) (destination.empty() ? destination : destination += ' ') += word;
  if (DeviceDestination(destination)) {
    words.front().insert(0, "COM1,");
    return {};
  }
  // Any other name is a Linux one: opened as typed, by a name for the program that the host
  // knows for it.
  const std::string standIn = StandInName(destination);
  options.typedDestination = destination;
  options.typedDestinationDosName = UpperCased(standIn);
  words.assign({"COM1," + standIn});
  return {};
}

int CommandPort(const CommandOptions& options) {
  // COM1 is the shortest form, so four characters are needed before word[3] is read.
  if (options.commandWords.empty() || options.commandWords.front().size() < 4) return 0;
  const std::string& word = options.commandWords.front();
  const bool com = std::toupper(static_cast<unsigned char>(word[0])) == 'C' &&
                   std::toupper(static_cast<unsigned char>(word[1])) == 'O' &&
                   std::toupper(static_cast<unsigned char>(word[2])) == 'M';
  return com && word[3] >= '1' && word[3] <= '4' ? word[3] - '0' : 0;
}

}  // namespace scanpipe::app
