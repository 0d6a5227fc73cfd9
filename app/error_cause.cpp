#include "app/error_cause.h"

#include <cctype>
#include <cstdio>

namespace scanpipe::app {

namespace {

constexpr std::size_t kLongestName = 255;  // the run time's name buffer, in bytes

// The destination as the program read it: the command tail after its last comma, upper-cased.
std::optional<std::string> Destination(const CommandOptions& options) {
  std::string tail;
  // Puts a blank between words but none in front: COM1,x.txt and old give COM1,x.txt old, and so
  // the name X.TXT OLD.
  for (const std::string& word : options.commandWords) (tail.empty() ? tail : tail += ' ') += word;
  const std::size_t comma = tail.rfind(',');
  if (comma == std::string::npos) return std::nullopt;
  std::string name = tail.substr(comma + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

bool IsBiosPrinter(const std::optional<std::string>& name) {
  return name && (*name == "LPT1" || *name == "LPT2" || *name == "LPT3:");
}

std::string Seconds(double seconds) {
  // %g drops trailing zeros, so a time-out of 0.5 reads 0.5 and one of 30 reads 30.
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string BadName(const std::optional<std::string>& name) {
  // Tested first, because the later tests read *name.
  if (!name || name->empty()) return "the destination is empty (nothing after the comma)";
  if (name->find_first_of("*?") != std::string::npos) return "\"" + *name + "\" holds a wildcard (* or ?)";
  if (name->size() > kLongestName) return "the destination's name is longer than 255 bytes";
  return "\"" + *name + "\" is not a name a file can have";
}

}  // namespace

std::optional<std::string> FallbackCause(int error, const CommandOptions& options) {
  const std::optional<std::string> destination = Destination(options);
  switch (error) {
    case 5: return "an internal limit was broken";
    case 7: return "out of memory";
    case 15: return "the field is longer than 32,750 bytes";
    case 24:
      if (options.timeoutSeconds) {
        const std::string waited = "no field within " + Seconds(*options.timeoutSeconds) + " s";
        return IsBiosPrinter(destination) ? waited + ", or the printer did not answer" : waited;
      }
      if (IsBiosPrinter(destination)) return "the printer did not answer";
      return "the modem lines the port requires did not come on";
    case 27: return "the printer is out of paper";
    case 54:
      if (destination && (*destination == "KYB" || destination->starts_with("KYBD:"))) {
        return "the destination takes no output (KYB is the keyboard): add --keys to type the field";
      }
      return "the destination takes no output";
    case 57:
      return "a line error on the port (framing, parity with pe, overrun, break), the device gone, or a write "
             "the device refused";
    case 61: return "the disk is full";
    case 62: return "the field starts with a 1Ah byte (end of file)";
    case 64: return BadName(destination);
    case 67: return "too many open files";
    case 69: return "more than 256 bytes were waiting to be read";
    case 76: return destination && *destination == "PAR" ? "PAR names no device on Linux"
                                                          : "the destination's folder does not exist";
    default: return std::nullopt;
  }
}

}  // namespace scanpipe::app
