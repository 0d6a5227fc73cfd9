/*
 * Turns a serial port's option text into UART register bits, time-outs and flags in PortSettings.
 * ParsePortOptions moves one cursor through four positional fields (speed, parity, data bits, stop
 * bits) and then through two-letter options until the text ends. A field parser takes just the
 * characters it understands, and FinishField then insists on the end or a comma, so a leftover
 * such as the X in "9600X" becomes a fault. Values are stored as they are read, so after a false
 * return the settings may be partly changed.
 */
#include "serial/port_options.h"

#include <cstddef>

#include "platform/uart8250_registers.h"
#include "serial/serial_port.h"

namespace scanpipe {

namespace uart = platform::uart;

const std::array<std::uint16_t, 14> speedTable = {15,  22,  30,   60,   120,  240,   360,
                                                  480, 960, 1920, 3840, 7680, 11520, 23040};

const std::array<ParityEntry, 5> parityTable = {{
    {'S', uart::lcr::kParitySpace},
    {'O', uart::lcr::kParityOdd},
    {'M', uart::lcr::kParityMark},
    {'E', uart::lcr::kParityEven},
    {'N', uart::lcr::kParityNone},
}};

namespace {

constexpr std::uint16_t kSpeedUnit = 5;
constexpr std::uint16_t kDivisorBase = 23040;  // 115200 / kSpeedUnit
constexpr std::uint32_t kLargestNumber = 65535;
constexpr std::uint32_t kHighestOneStopBitSpeed = 110;

// A position in the option text; the end reads as no character at all.
class OptionCursor {
 public:
  // Keeps a reference, so the text must outlive the cursor.
  explicit OptionCursor(const Text& text) : text_(text) {}

  bool AtEnd() const { return at_ >= text_.size(); }
  std::size_t Remaining() const { return text_.size() - at_; }
  // Neither Peek nor Take tests for the end; the caller must know that a character is left.
  std::uint8_t Peek() const { return text_[at_]; }
  std::uint8_t Take() { return text_[at_++]; }
  bool TakeIf(std::uint8_t c) {
    if (AtEnd() || Peek() != c) return false;
    ++at_;
    return true;
  }
  bool AtDigit() const { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; }

  void SkipBlanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n')) ++at_;
  }

  // Digits from here on; stops after the digit that takes the value past 65535, so that the
  // digits after it stay for the check after the field.
  std::uint32_t TakeNumber() {
    // Stays 0 when no digit follows. The last step starts from at most 65535, so the value cannot
    // pass 655359 or overflow. "700000" stops at 70000 and leaves a 0 behind, which FinishField
    // refuses.
    std::uint32_t value = 0;
    while (AtDigit() && value <= kLargestNumber) value = value * 10 + (Take() - '0');
    return value;
  }

 private:
  const Text& text_;
  std::size_t at_ = 0;
};

std::uint8_t UpperCase(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c; }

void SetBits(std::uint8_t& value, std::uint8_t bits, bool on) {
  value = static_cast<std::uint8_t>(on ? (value | bits) : (value & ~bits));
}

bool ParseSpeed(OptionCursor& cursor, PortSettings& settings) {
  if (!cursor.AtDigit()) return false;
  const std::uint32_t speed = cursor.TakeNumber();
  for (const std::uint16_t entry : speedTable) {
    if (std::uint32_t{entry} * kSpeedUnit != speed) continue;
    // 9600 matches the entry 1920 and gives 12; 110 matches 22 and gives 1047, the remainder
    // dropped.
    settings.divisor = static_cast<std::uint16_t>(kDivisorBase / entry);
    // Without a stop-bit field a fast line gets 2 stop bits, 75 and 110 baud get 1.
    SetBits(settings.lineControl, uart::lcr::kTwoStopBits, speed > kHighestOneStopBitSpeed);
    return true;
  }
  return false;
}

bool ParseParity(OptionCursor& cursor, PortSettings& settings) {
  const std::uint8_t letter = UpperCase(cursor.Take());
  for (const ParityEntry& entry : parityTable) {
    if (entry.letter != letter) continue;
    // The old parity bits are cleared first, since an OR onto them would mix two parities.
    settings.lineControl =
        static_cast<std::uint8_t>((settings.lineControl & ~uart::lcr::kParityMask) | entry.lineControlBits);
    return true;
  }
  return false;
}

bool ParseDataBits(OptionCursor& cursor, PortSettings& settings) {
  const std::uint8_t digit = cursor.Take();
  if (digit < '5' || digit > '8') return false;
  const int bits = digit - '0';
  // '7' gives the length code 2 and the mask 0x7F, which the receive handler applies to the bytes
  // it stores.
  settings.lineControl = static_cast<std::uint8_t>((settings.lineControl & ~uart::lcr::kWordLengthMask) | (bits - 5));
  settings.dataMask = static_cast<std::uint8_t>(0xFF >> (8 - bits));
  return true;
}

bool ParseStopBits(OptionCursor& cursor, PortSettings& settings) {
  const std::uint8_t digit = cursor.Take();
  if (digit != '1' && digit != '2') return false;
  // Replaces the stop bits ParseSpeed derived from the speed, which is why the speed has to be
  // parsed first.
  SetBits(settings.lineControl, uart::lcr::kTwoStopBits, digit == '2');
  return true;
}

// "CS", "DS" and "CD": the time-out in milliseconds; 0 (or none) drops the line from the checks.
void SetLineTimeout(OptionCursor& cursor, std::uint16_t& timeout, std::uint8_t line, PortSettings& settings) {
  const std::uint32_t value = cursor.TakeNumber();
  // A five-digit number can still be too large for a word: "99999" is accepted and held at 65535.
  timeout = static_cast<std::uint16_t>(value > kLargestNumber ? kLargestNumber : value);
  SetBits(settings.requiredLines, line, timeout != 0);
}

bool ParseOption(OptionCursor& cursor, PortSettings& settings) {
  // Both Takes below need a character, so a single leftover letter is refused here.
  if (cursor.Remaining() < 2) return false;
  const std::uint8_t first = cursor.Take();
  const std::uint8_t second = cursor.Take();
  const auto is = [&](const char (&name)[3]) { return first == name[0] && second == name[1]; };
  // Options act in text order: RS after CS500 drops the CTS check, while CS500 after RS brings it
  // back.
  if (is("RS")) {
    SetBits(settings.modemControl, uart::mcr::kRts, false);
    SetBits(settings.requiredLines, uart::msr::kCts, false);
    settings.ctsTimeout = 0;
  } else if (is("CS")) {
    SetLineTimeout(cursor, settings.ctsTimeout, uart::msr::kCts, settings);
  } else if (is("DS")) {
    SetLineTimeout(cursor, settings.dsrTimeout, uart::msr::kDsr, settings);
  } else if (is("CD")) {
    SetLineTimeout(cursor, settings.cdTimeout, uart::msr::kDcd, settings);
  } else if (is("LF")) {
    settings.portOptions |= port_option::kLineFeed;
  } else if (is("PE")) {
    settings.portOptions |= port_option::kParityErrors;
  } else if (is("TD")) {
    settings.portOptions |= port_option::kKeepDtr;
  } else {
    return false;
  }
  return true;
}

using FieldParser = bool (*)(OptionCursor&, PortSettings&);
// The order here is the order of the fields in the text.
constexpr std::array<FieldParser, 4> kPositionalFields = {ParseSpeed, ParseParity, ParseDataBits, ParseStopBits};

enum class AfterField { kEnd, kNext, kFault };

// After a field: the end, or a comma with something after it.
AfterField FinishField(OptionCursor& cursor) {
  cursor.SkipBlanks();
  if (cursor.AtEnd()) return AfterField::kEnd;
  if (!cursor.TakeIf(',')) return AfterField::kFault;
  cursor.SkipBlanks();
  // A trailing comma is a fault. kNext therefore promises a character, which lets the loops in
  // ParsePortOptions call Peek and the parsers call Take without a test.
  return cursor.AtEnd() ? AfterField::kFault : AfterField::kNext;
}

}  // namespace

bool ParsePortOptions(const Text& optionText, PortSettings& settings) {
  OptionCursor cursor(optionText);
  cursor.SkipBlanks();
  // Blank text is accepted, and the settings keep what the caller put in them.
  if (cursor.AtEnd()) return true;
  for (const FieldParser parse : kPositionalFields) {
    // A comma where the field would be leaves it at its default.
    if (cursor.Peek() != ',' && !parse(cursor, settings)) return false;
    switch (FinishField(cursor)) {
      case AfterField::kEnd: return true;
      case AfterField::kFault: return false;
      case AfterField::kNext: break;
    }
  }
  // Options start after the fourth comma: "9600,,,,CS500" leaves parity, data bits and stop bits
  // at their defaults. From here on an empty place is a fault.
  for (;;) {
    if (cursor.Peek() == ',' || !ParseOption(cursor, settings)) return false;
    switch (FinishField(cursor)) {
      case AfterField::kEnd: return true;
      case AfterField::kFault: return false;
      case AfterField::kNext: break;
    }
  }
}

}  // namespace scanpipe
