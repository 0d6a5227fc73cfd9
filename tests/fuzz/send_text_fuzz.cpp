// The text of --send: any bytes written with its escapes read back as those bytes; any text is
// its bytes or refused, and text without a backslash is itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/send_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto taken = scanpipe::app::UnescapeSendText(bytes);
  if (taken && bytes.find('\\') == std::string::npos && *taken != bytes) std::abort();
  if (taken && taken->size() > bytes.size()) std::abort();

  // Written as a user would: the named escapes, \xHH in either case for the rest of what is not
  // printable, the printable as it is.
  std::string written;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = data[i];
    static constexpr char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
    const char* digits = i % 2 ? kUpper : kLower;
    if (c == '\\') written += "\\\\";
    else if (c == '\r') written += "\\r";
    else if (c == '\n') written += "\\n";
    else if (c == '\t') written += "\\t";
    else if (c < 0x20 || c >= 0x7F) written.append("\\x").append(1, digits[c >> 4]).append(1, digits[c & 0x0F]);
    else written.push_back(static_cast<char>(c));
  }
  if (scanpipe::app::UnescapeSendText(written) != bytes) std::abort();
  return 0;
}
