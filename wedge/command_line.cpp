/*
 * Turns the command tail into a port name and a destination name. ReadCommandTail and
 * UpperCaseText prepare commandText, and ParseCommandLine splits it at its last comma.
 * Upper-casing has to come first, since ports and keywords are compared byte for byte with
 * capitals. A port outside the table ends in the usage screen, while a destination that is no
 * keyword stays as typed, in capitals, as a file name.
 */
#include "wedge/command_line.h"

#include <array>
#include <string_view>

#include "core/raise_error.h"
#include "core/run_time.h"
#include "wedge/call_sites.h"
#include "wedge/usage_screen.h"

namespace scanpipe {

namespace {

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kComma = 0x2C;

// The code page 437 letters with an upper-case form, beside a to z.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 7> kCodePageCapitals = {{
    {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90}, {0xA4, 0xA5}, {0x86, 0x8F}, {0x87, 0x80},
}};

constexpr std::array<std::string_view, 4> kPortNames = {"COM1", "COM2", "COM3", "COM4"};

struct DestinationKeyword {
  std::string_view keyword;
  std::string_view appended;  // the letters that make it a device name, before the colon
};
// Compared in this order. PAR is accepted though the usage line does not list it.
constexpr std::array<DestinationKeyword, 6> kDestinationKeywords = {{
    {"CON", "S"}, {"LPT1", ""}, {"LPT2", ""}, {"KYB", "D"}, {"SCR", "N"}, {"PAR", ""},
}};

}  // namespace

// Only the blank 20h is skipped, and only in front: a leading tab or a trailing blank stays. A
// tail of blanks alone gives an empty text.
Text ReadCommandTail(RunTime& runTime) {
  const std::vector<std::uint8_t> tail = runTime.pc.dos.CommandTail();
  std::size_t start = 0;
  while (start < tail.size() && tail[start] == kBlank) ++start;
  Text text;
  AppendText(runTime, text, tail.data() + start, tail.size() - start);
  return text;
}

Text UpperCaseText(const Text& text) {
  Text upper = text;
  for (std::uint8_t& byte : upper) {
    if (byte >= 'a' && byte <= 'z') {
      byte = static_cast<std::uint8_t>(byte - 0x20);
      continue;
    }
    for (const auto& [small, capital] : kCodePageCapitals) {
      if (byte == small) {
        byte = capital;
        break;
      }
    }
  }
  return upper;
}

void ParseCommandLine(RunTime& runTime, ProgramVariables& variables) {
  const Text& command = variables.commandText;
  std::int32_t length = 0;
  {
    CallSite site(runTime, call_site::kCommandLength);
    length = static_cast<std::int32_t>(command.size());
  }
  // Positions count from 1, which leaves 0 free to mean that no comma was found.
  std::int32_t commaPosition = 0;
  for (std::int32_t position = 1; position <= length; ++position) {
    Text byte;
    {
      CallSite site(runTime, call_site::kByteAtPosition);
      byte = ByteAt(runTime, command, position);
    }
    CallSite site(runTime, call_site::kCompareComma);
    if (byte == Text{kComma}) commaPosition = position;  // every position: the last comma wins
  }

  if (commaPosition == 0) {
    {
      CallSite site(runTime, call_site::kWholeCommandAsPort);
      variables.portName = command;
    }
    CallSite site(runTime, call_site::kDefaultDestination);
    variables.destinationName = TextOf("SCR");
  } else {
    {
      CallSite site(runTime, call_site::kPortPart);
      // "COM1,CON" has length 8 and its comma at 5: the first 4 bytes are the port, the last 8 - 5
      // = 3 the destination. With "COM1,A,B" the comma at 7 counts, so the port part is "COM1,A"
      // and is refused below.
      variables.portName = FirstBytes(runTime, command, commaPosition - 1);
    }
    CallSite site(runTime, call_site::kDestinationPart);
    variables.destinationName = LastBytes(runTime, command, length - commaPosition);
  }

  bool validPort = false;
  {
    CallSite site(runTime, call_site::kComparePort);
    for (const std::string_view port : kPortNames) validPort = validPort || variables.portName == TextOf(port);
  }
  if (!validPort) {
    // Set before the call because ShowUsage does not return.
    runTime.errors.exitCode = exit_status::kInvalidCommand;
    ShowUsage(runTime);
  }

  // The first match returns, so a name already extended is not compared again. "CON" becomes
  // "CONS" and then "CONS:", "LPT1" gains only the colon, and the default "SCR" ends as "SCRN:".
  for (const DestinationKeyword& entry : kDestinationKeywords) {
    bool matches = false;
    {
      CallSite site(runTime, call_site::kCompareKeyword);
      matches = variables.destinationName == TextOf(entry.keyword);
    }
    if (!matches) continue;
    {
      CallSite site(runTime, call_site::kAppendKeywordLetter);
      variables.destinationName = Concatenate(runTime, variables.destinationName, TextOf(entry.appended));
    }
    CallSite site(runTime, call_site::kAppendColon);
    variables.destinationName = Concatenate(runTime, variables.destinationName, TextOf(":"));
    return;
  }
}

}  // namespace scanpipe
