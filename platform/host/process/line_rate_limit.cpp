#include "platform/host/process/line_rate_limit.h"

namespace scanpipe::host {

std::optional<std::string> LineRateLimit::Pass(std::string line, Clock::time_point now) {
  if (lastSaid_ && now - *lastSaid_ < span_) {
    ++heldBack_;
    return std::nullopt;
  }
  lastSaid_ = now;
  if (heldBack_ != 0) {
    line.append(" (").append(std::to_string(heldBack_)).append(" more like it not shown)");
    heldBack_ = 0;
  }
  return line;
}

}  // namespace scanpipe::host
