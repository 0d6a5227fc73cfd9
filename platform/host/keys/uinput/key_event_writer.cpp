#include "platform/host/keys/uinput/key_event_writer.h"

#include <linux/input.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/host/keys/key_pause.h"
#include "platform/host/process/emergency_write.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/retry_interrupted.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

namespace {

enum KeyValue : int { kReleased = 0, kPressed = 1 };

// The kernel stamps each event as it arrives; the time written is not read.
input_event Event(std::uint16_t type, std::uint16_t code, int value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}

input_event Report() { return Event(EV_SYN, SYN_REPORT, 0); }

// One key's change and its report.
std::array<input_event, 2> KeyChange(std::uint16_t key, KeyValue value) { return {Event(EV_KEY, key, value), Report()}; }

std::span<const std::uint8_t> BytesOf(std::span<const input_event> events) {
  return {reinterpret_cast<const std::uint8_t*>(events.data()), events.size_bytes()};
}

static_assert(sizeof(std::array<input_event, 2>) <= kMostEmergencyWriteBytes, "a release fits an emergency write");

// All of `bytes`, short writes continued; the errno when the device refused them.
int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = RetryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written < 0) return errno;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

// A key down from its press until this ends: the release is registered for a signal before the
// press goes out, and written when the key is let go or, failing that, when this is destroyed.
class HeldKey {
 public:
  HeldKey(int fd, std::uint16_t key)
      : fd_(fd), key_(key), release_(KeyChange(key, kReleased)), emergency_(RegisterEmergencyWrite(fd, BytesOf(release_))) {}
  ~HeldKey() {
    if (!released_) WriteAll(fd_, BytesOf(release_));
    UnregisterEmergencyWrite(emergency_);
  }
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;

  [[nodiscard]] int Press() const { return WriteAll(fd_, BytesOf(KeyChange(key_, kPressed))); }
  [[nodiscard]] int Release() {
    const int error = WriteAll(fd_, BytesOf(release_));
    released_ = error == 0;
    return error;
  }
  // The key's press and release in one write: it is down only while the write is under way.
  [[nodiscard]] int Tap() {
    const auto down = KeyChange(key_, kPressed);
    const std::array<input_event, 4> events = {down[0], down[1], release_[0], release_[1]};
    const int error = WriteAll(fd_, BytesOf(events));
    released_ = error == 0;
    return error;
  }

 private:
  int fd_;
  std::uint16_t key_;
  std::array<input_event, 2> release_;
  int emergency_;
  bool released_ = false;
};

}  // namespace

KeyEventWriter::KeyEventWriter(int fd, std::string device, std::chrono::milliseconds delayAfterKey)
    : fd_(fd), device_(std::move(device)), delayAfterKey_(delayAfterKey) {}

bool KeyEventWriter::Type(const KeyPlan& plan) {
  for (const KeyStroke& stroke : plan) {
    if (!TypeStroke(stroke)) return false;
  }
  return true;
}

bool KeyEventWriter::TypeStroke(const KeyStroke& stroke) {
  const auto failed = [&](int error) {
    NoteFailureCause(std::string("the keys typed into ").append(device_), error);
    return false;
  };
  std::vector<std::unique_ptr<HeldKey>> modifiers;
  // On a way out the modifiers still down come up last pressed first, as a typist lets go.
  struct ReleaseInReverse {
    std::vector<std::unique_ptr<HeldKey>>& keys;
    ~ReleaseInReverse() {
      while (!keys.empty()) keys.pop_back();
    }
  } releaseInReverse{modifiers};
  for (const std::uint16_t modifier : stroke.modifiers) {
    modifiers.push_back(std::make_unique<HeldKey>(fd_, modifier));
    if (const int error = modifiers.back()->Press()) return failed(error);
    Pause();
  }
  if (const int error = HeldKey(fd_, stroke.key).Tap()) return failed(error);
  Pause();
  while (!modifiers.empty()) {
    if (const int error = modifiers.back()->Release()) return failed(error);
    modifiers.pop_back();
    Pause();
  }
  return true;
}

// The stop signals come through while it waits: a stop or a kill ends the run here with every
// held key released.
void KeyEventWriter::Pause() const { PauseBetweenKeys(delayAfterKey_); }

}  // namespace scanpipe::host
