// Any option text either gives settings the UART can take or a fault; never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/com_port.h"
#include "serial/serial_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The option text is what follows "COMn:" in a name cut at 255 characters.
  if (size > 250) size = 250;
  const scanpipe::Text text(data, data + size);
  scanpipe::PortSettings settings;
  if (scanpipe::ParsePortOptions(text, settings)) {
    // A parse that succeeds always leaves a divisor from the speed table and a sane data mask.
    if (settings.divisor == 0) std::abort();
    const std::uint8_t masks[] = {0x1F, 0x3F, 0x7F, 0xFF};
    if (settings.dataMask != masks[settings.lineControl & 0x03]) std::abort();
  }
  return 0;
}
