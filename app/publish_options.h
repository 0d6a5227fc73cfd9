#pragma once
// What --publish, --spool, --password-file and --flush come to once the environment is read:
// the broker (from the option, else SCANPIPE_PUBLISH), the spool's folder and the password. A
// password comes from its file or SCANPIPE_MQTT_PASSWORD only, and no error text shows it.

#include <optional>
#include <string>

#include "app/command_options.h"
#include "platform/host/publish/broker_url.h"
#include "publishing/publish_settings.h"

namespace scanpipe::app {

struct PublishEnvironment {
  const char* publish = nullptr;   // $SCANPIPE_PUBLISH
  const char* password = nullptr;  // $SCANPIPE_MQTT_PASSWORD
  std::string defaultSpool;        // where the spool is when --spool does not say; empty: nowhere
};

using publishing::PublishSettings;

struct ResolvedPublish {
  std::optional<PublishSettings> settings;  // none: the run publishes nothing
  std::string error;                        // not empty: a line for standard error, exit status 2
};

ResolvedPublish ResolvePublishOptions(const CommandOptions& options, const PublishEnvironment& environment);
// This process's environment, and the default spool of its user.
PublishEnvironment ProcessPublishEnvironment();

}  // namespace scanpipe::app
