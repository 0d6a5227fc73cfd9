#include "collect/fleet_listing.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/host/process/failure_cause.h"
#include "platform/host/process/first_line.h"
#include "platform/host/publish/mqtt_session.h"

namespace scanpipe::host {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The retained messages come right after the subscription is granted; once none has come for
// this long, all have.
constexpr auto kQuiet = 300ms;
constexpr auto kLongest = 10s;

// A value of our own presence messages: the text after "KEY": up to its end, quotes taken off.
// The messages are scanpipe's, written with JSON's escapes, so a key's quoted name followed by
// its colon appears nowhere else in them.
std::string ValueOf(const std::string& message, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const std::size_t at = message.find(marker);
  if (at == std::string::npos) return {};
  std::size_t from = at + marker.size();
  if (from < message.size() && message[from] == '"') {
    const std::size_t end = message.find('"', from + 1);
    return end == std::string::npos ? std::string() : message.substr(from + 1, end - from - 1);
  }
  const std::size_t end = message.find_first_of(",}", from);
  return message.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

int Digits(const std::string& text, std::size_t at, std::size_t count, bool& good) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
      good = false;
      return 0;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

double IsoSeconds(const std::string& text) {
  // 2026-12-24T10:15:03.123+01:00
  if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != '.' || (text[23] != '+' && text[23] != '-') || text[26] != ':') {
    return -1;
  }
  bool good = true;
  const int year = Digits(text, 0, 4, good), month = Digits(text, 5, 2, good), day = Digits(text, 8, 2, good);
  const int hour = Digits(text, 11, 2, good), minute = Digits(text, 14, 2, good), second = Digits(text, 17, 2, good);
  const int milli = Digits(text, 20, 3, good);
  const int offset = (Digits(text, 24, 2, good) * 60 + Digits(text, 27, 2, good)) * (text[23] == '-' ? -1 : 1);
  if (!good || month < 1 || month > 12 || day < 1 || day > 31) return -1;
  using namespace std::chrono;
  const sys_days date{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                      std::chrono::day{static_cast<unsigned>(day)}};
  const auto at = date + hours{hour} + minutes{minute - offset} + seconds{second} + milliseconds{milli};
  return static_cast<double>(duration_cast<milliseconds>(at.time_since_epoch()).count()) / 1000.0;
}

std::string AgoText(double seconds) {
  const long long whole = seconds < 0 ? 0 : static_cast<long long>(seconds);
  const auto two = [](long long big, const char* bigUnit, long long small, const char* smallUnit) {
    // Appended piece by piece: g++ 12 at -O3 takes the chain of + for overlapping copies.
    std::string text = std::to_string(big);
    text.append(" ").append(bigUnit);
    if (small != 0) text.append(" ").append(std::to_string(small)).append(" ").append(smallUnit);
    return text;
  };
  if (whole < 60) return std::to_string(whole).append(" s");
  if (whole < 3600) return two(whole / 60, "min", whole % 60, "s");
  if (whole < 86400) return two(whole / 3600, "h", whole % 3600 / 60, "min");
  return two(whole / 86400, "d", whole % 86400 / 3600, "h");
}

std::string FleetLines(const std::map<std::string, std::string>& statuses, double nowSeconds) {
  std::size_t nameWidth = 0;
  for (const auto& [name, message] : statuses) nameWidth = std::max(nameWidth, EscapedControls(name).size());
  std::string text;
  for (const auto& [name, message] : statuses) {
    std::string line = EscapedControls(name);
    line.resize(nameWidth + 2, ' ');
    std::string state = ValueOf(message, "state");
    if (state.empty()) state = "unknown";
    line += EscapedControls(state);
    line.resize(nameWidth + 2 + 9, ' ');
    if (const std::string spool = ValueOf(message, "spool"); !spool.empty()) line += "spool " + EscapedControls(spool) + "  ";
    const double last = IsoSeconds(ValueOf(message, "last_field"));
    line += last < 0 ? std::string("no field yet") : "last field " + AgoText(nowSeconds - last) + " ago";
    text += line + "\n";
  }
  return text;
}

int ListFleet(const CollectOptions& options) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  MqttSessionSettings settings;
  settings.host = options.url.host;
  settings.port = options.url.port;
  settings.tls = options.url.tls;
  settings.caFile = options.caFile;
  settings.clientId = options.clientId.value_or("scanpipe-status-" + std::string(host) + "-" + std::to_string(::getpid()));
  settings.cleanSession = true;  // a look, leaving nothing at the broker
  settings.user = options.url.user;
  if (options.url.user && options.passwordFile) settings.password = FirstLineOf(*options.passwordFile);
  else if (const char* value = std::getenv("SCANPIPE_MQTT_PASSWORD"); options.url.user && value != nullptr && *value != '\0') settings.password = value;
  settings.subscriptions = {options.url.topic};
  settings.firstPause = kLongest;  // one attempt
  MqttSession session(settings);

  // The filter's fixed part is left off every name: scanpipe-status/# lists till-3/COM1.
  const std::string& filter = options.url.topic;
  const std::size_t wildcard = filter.find_first_of("+#");
  const std::string fixed = filter.substr(0, wildcard == std::string::npos ? filter.size() : wildcard);

  std::map<std::string, std::string> statuses;
  bool subscribed = false;
  std::string down;
  const Clock::time_point deadline = Clock::now() + kLongest;
  Clock::time_point quietUntil = Clock::time_point::max();
  while (Clock::now() < std::min(deadline, quietUntil)) {
    pollfd watched{session.Descriptor(), 0, 0};
    if (watched.fd >= 0) watched.events = static_cast<short>(POLLIN | (session.WantsWrite() ? POLLOUT : 0));
    const Clock::time_point due = std::min({session.NextTick(), deadline, quietUntil});
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    const int ready = ::poll(&watched, watched.fd >= 0 ? 1 : 0, static_cast<int>(std::max<long long>(wait, 0) + 1));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (watched.revents & (POLLIN | POLLERR | POLLHUP)) != 0) session.Readable();
    if (ready > 0 && (watched.revents & POLLOUT) != 0 && session.Descriptor() == watched.fd) session.Writable();
    if (Clock::now() >= session.NextTick()) session.Tick();
    for (const SessionNotice& notice : session.TakeNotices()) {
      if (notice.kind == SessionNotice::Kind::kSubscribed) subscribed = true;
      if (notice.kind == SessionNotice::Kind::kDown) down = notice.text;
      if (notice.kind == SessionNotice::Kind::kSubscriptionRefused) down = notice.text;
    }
    if (!down.empty()) break;
    bool fresh = false;
    for (ReceivedMessage& message : session.TakeReceived()) {
      const std::string name = message.topic.starts_with(fixed) ? message.topic.substr(fixed.size()) : message.topic;
      statuses[name] = std::move(message.payload);
      fresh = true;
    }
    if (subscribed && (fresh || quietUntil == Clock::time_point::max())) quietUntil = Clock::now() + kQuiet;
  }
  session.Disconnect();
  if (!subscribed) {
    std::fprintf(stderr, "scanpipe-collect: %s\n", EscapedControls(down.empty() ? "the broker did not answer" : down).c_str());
    return kCollectStartFailed;
  }
  const double now =
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count()) /
      1000.0;
  const std::string text = FleetLines(statuses, now);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kCollectStopped;
}

}  // namespace scanpipe::host
