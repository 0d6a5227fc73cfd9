#include "app/publish_options.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <variant>

#include "platform/host/spool/default_spool_folder.h"

namespace scanpipe::app {

namespace {

// A password file is a line or two, never a log; more is the wrong file.
constexpr std::size_t kLongestPasswordFile = 4096;

std::string ErrnoText(int errnoValue) { return ::strerror(errnoValue); }

// The file's text without its last line end, or the reason it cannot be the password.
std::variant<std::string, std::string> ReadPasswordFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::variant<std::string, std::string>(std::in_place_index<1>, ErrnoText(errno));
  std::string text;
  char buffer[512];
  int readError = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readError = errno;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kLongestPasswordFile) break;
  }
  ::close(fd);
  if (readError != 0) return std::variant<std::string, std::string>(std::in_place_index<1>, ErrnoText(readError));
  if (text.size() > kLongestPasswordFile) {
    return std::variant<std::string, std::string>(std::in_place_index<1>, "longer than a password file can be");
  }
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  if (text.empty()) return std::variant<std::string, std::string>(std::in_place_index<1>, "it is empty");
  if (text.find('\n') != std::string::npos) {
    return std::variant<std::string, std::string>(std::in_place_index<1>, "it holds more than one line");
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(text));
}

}  // namespace

ResolvedPublish ResolvePublishOptions(const CommandOptions& options, const PublishEnvironment& environment) {
  ResolvedPublish resolved;
  std::optional<std::string> url = options.publish;
  const char* from = "--publish";
  if (!url && environment.publish != nullptr && environment.publish[0] != '\0') {
    url = environment.publish;
    from = "SCANPIPE_PUBLISH";
  }
  if (!url) {
    for (const auto& [given, name] : {std::pair{options.spool.has_value(), "--spool"},
                                      std::pair{options.passwordFile.has_value(), "--password-file"},
                                      std::pair{options.caFile.has_value(), "--cafile"},
                                      std::pair{options.flush, "--flush"},
                                      std::pair{options.charset.has_value(), "--charset"},
                                      std::pair{options.rawPayload.has_value(), "--publish-format"}}) {
      if (given) {
        resolved.error = std::string(name).append(" is for publishing: give --publish mqtt://HOST/TOPIC too");
        return resolved;
      }
    }
    return resolved;
  }
  const std::variant<host::BrokerUrl, std::string> parsed = host::ParseBrokerUrl(*url);
  if (const std::string* reason = std::get_if<std::string>(&parsed)) {
    resolved.error = std::string(from).append(": ").append(*reason);
    return resolved;
  }
  PublishSettings settings{std::get<host::BrokerUrl>(parsed), options.spool.value_or(environment.defaultSpool),
                           std::nullopt, options.flush, std::nullopt, host::FieldCharset::kAuto, false, {}};
  if (options.caFile && !settings.broker.tls) {
    resolved.error = "--cafile is for a broker reached over TLS (mqtts://)";
    return resolved;
  }
  settings.caFile = options.caFile;
  settings.charset = options.charset.value_or(host::FieldCharset::kAuto);
  settings.raw = options.rawPayload.value_or(false);
  // A raw payload carries no id for a collector to name.
  if (settings.raw && settings.broker.ack == host::BrokerAck::kEndToEnd) {
    resolved.error = "--publish-format raw carries no id to acknowledge: not with ?ack=end-to-end";
    return resolved;
  }
  if (settings.spoolFolder.empty()) {
    resolved.error = "no place for the spool is known (no home folder): give --spool DIR";
    return resolved;
  }
  if (options.passwordFile) {
    std::variant<std::string, std::string> password = ReadPasswordFile(*options.passwordFile);
    if (password.index() == 1) {
      resolved.error = std::string("--password-file ").append(*options.passwordFile).append(": ").append(std::get<1>(password));
      return resolved;
    }
    settings.password = std::move(std::get<0>(password));
  } else if (environment.password != nullptr && environment.password[0] != '\0') {
    settings.password = environment.password;
  }
  // MQTT sends a password only with a user name.
  if (settings.password && !settings.broker.user) {
    resolved.error = "a broker password wants a user name in the URL: mqtt://USER@HOST/TOPIC";
    return resolved;
  }
  resolved.settings = std::move(settings);
  return resolved;
}

PublishEnvironment ProcessPublishEnvironment() {
  return {::getenv("SCANPIPE_PUBLISH"), ::getenv("SCANPIPE_MQTT_PASSWORD"), host::DefaultSpoolFolder()};
}

}  // namespace scanpipe::app
