#pragma once
// The collector's command line: scanpipe-collect [OPTIONS] URL FILE.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/host/publish/broker_url.h"

namespace scanpipe::host {

inline constexpr int kCollectStopped = 0;       // stopped by SIGTERM or SIGINT, or --help, --version
inline constexpr int kCollectStartFailed = 1;   // FILE, the password file, libssl or the CA bundle
inline constexpr int kCollectUsage = 2;         // the command line refused
inline constexpr int kCollectStoreFailed = 3;   // FILE refused a write: what it lacks stays with the broker

struct CollectOptions {
  BrokerUrl url;
  std::string file;
  std::optional<std::string> clientId;
  std::optional<std::string> caFile;
  std::optional<std::string> passwordFile;
  bool status = false;  // --status: list the fleet's presences under URL's filter, and end
};

struct CollectInfo {
  enum class Kind : std::uint8_t { kHelp, kVersion } kind;
};

// The options, what -h or -V asked for, or the reason the command is refused (one line).
std::variant<CollectOptions, CollectInfo, std::string> ParseCollectOptions(const std::vector<std::string>& arguments);

extern const char* const kCollectUsageText;

}  // namespace scanpipe::host
