#pragma once
// Where a run publishes once its options and environment are read: the broker, the spool's
// folder and the password (from its file or the environment only; no error text shows it).

#include <functional>
#include <optional>
#include <string>

#include "platform/host/publish/broker_url.h"
#include "platform/host/spool/field_text.h"

namespace scanpipe::publishing {

struct PublishSettings {
  host::BrokerUrl broker;
  std::string spoolFolder;
  std::optional<std::string> password;
  bool flush = false;
  std::optional<std::string> caFile;  // mqtts:// only; none: the system's CA store
  host::FieldCharset charset = host::FieldCharset::kAuto;
  bool raw = false;  // the field's bytes as the payload: no id, so acknowledged by the broker only
  // The gs1 object of a field's message (its JSON text), made from the field; none: no object.
  std::function<std::string(const std::string& field)> gs1Object;
};

}  // namespace scanpipe::publishing
