// A server's COM-PORT-OPTION sub-negotiation: a message or nothing; a message is the request it
// answers with the server's offset, and its SET-CONTROL value falls in one group.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/host/network/com_port_option.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace com_port = scanpipe::host::com_port;
  const std::span<const std::uint8_t> payload(data, size);
  const auto message = com_port::ParseServerMessage(payload);
  if (!message) return 0;
  std::vector<std::uint8_t> request = com_port::Request(message->command, message->value);
  request[0] = static_cast<std::uint8_t>(request[0] + com_port::kServerOffset);
  if (request.size() > size || !std::equal(request.begin(), request.end(), data)) std::abort();
  if (message->command == com_port::Command::kSetControl) {
    (void)com_port::control::IsSetting(com_port::control::GroupOf(message->value), message->value);
  }
  return 0;
}
