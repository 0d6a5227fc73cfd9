#pragma once
// The simulated I/O port space: devices claim port ranges; every access is logged in order.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/io_ports.h"

namespace scanpipe::sim {

struct IoAccess {
  enum class Kind : std::uint8_t { kIn, kOut };
  Kind kind;
  std::uint16_t port;
  std::uint8_t value;
  bool operator==(const IoAccess&) const = default;
};

inline IoAccess In(std::uint16_t port, std::uint8_t value) { return {IoAccess::Kind::kIn, port, value}; }
inline IoAccess Out(std::uint16_t port, std::uint8_t value) { return {IoAccess::Kind::kOut, port, value}; }

class SimIoBus : public platform::IoPorts {
 public:
  using Reader = std::function<std::uint8_t(std::uint16_t port)>;
  using Writer = std::function<void(std::uint16_t port, std::uint8_t value)>;

  // Claims ports first to first + count - 1.
  void Attach(std::uint16_t first, std::uint16_t count, Reader reader, Writer writer);

  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;

  const std::vector<IoAccess>& log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // The logged accesses to ports first to first + count - 1, in order.
  std::vector<IoAccess> LogOf(std::uint16_t first, std::uint16_t count) const;

 private:
  struct Range {
    std::uint16_t first;
    std::uint16_t count;
    Reader reader;
    Writer writer;
  };
  const Range* Find(std::uint16_t port) const;

  std::vector<Range> ranges_;
  std::vector<IoAccess> log_;
};

}  // namespace scanpipe::sim
