// A broker URL as a user may type it: an address or a reason. An address, written out again in
// its plain form, reads back as the same address, for publishing and for subscribing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "platform/host/publish/broker_url.h"

namespace {
using scanpipe::host::BrokerUrl;

std::string Written(const BrokerUrl& url) {
  std::string text = url.tls ? "mqtts://" : "mqtt://";
  if (url.user) text.append(*url.user).append("@");
  if (url.host.find(':') != std::string::npos) text.append("[").append(url.host).append("]");
  else text.append(url.host);
  text.append(":").append(std::to_string(url.port)).append("/").append(url.topic);
  switch (url.ack) {
    case scanpipe::host::BrokerAck::kEndToEnd: return text.append("?ack=end-to-end");
    case scanpipe::host::BrokerAck::kBroker: return text.append("?ack=broker");
    case scanpipe::host::BrokerAck::kAuto: break;
  }
  return text.append("?ack=auto");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto use : {scanpipe::host::TopicUse::kPublish, scanpipe::host::TopicUse::kSubscribe}) {
    const auto parsed = scanpipe::host::ParseBrokerUrl(text, use);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
      if (reason->empty()) std::abort();
      continue;
    }
    const BrokerUrl& url = std::get<BrokerUrl>(parsed);
    if (url.host.empty() || url.topic.empty() || url.port == 0) std::abort();
    const auto again = scanpipe::host::ParseBrokerUrl(Written(url), use);
    if (!std::holds_alternative<BrokerUrl>(again) || std::get<BrokerUrl>(again) != url) std::abort();
    (void)scanpipe::host::ExpandTopic(url.topic, url.host, std::to_string(url.port));
  }
  return 0;
}
