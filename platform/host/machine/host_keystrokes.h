#pragma once
// The host's keystrokes: the back end the user asked for (or the one the session has) opened
// for the run, kept going by the halt as one more of its connections, and typing each field
// through it. Whatever happens, every key is up when it closes; a signal that ends the run
// releases the keys still held through the emergency writes.

#include <memory>
#include <optional>

#include "platform/host/keys/key_back_end_choice.h"
#include "platform/host/machine/host_cpu.h"
#include "platform/keystrokes.h"

namespace scanpipe::host {

struct KeystrokeSettings {
  KeyBackEndKind kind = KeyBackEndKind::kAuto;
  KeyTypingSettings typing;
  std::optional<KeyboardLayoutName> layout;  // for uinput; none: the system's, else us
};

class HostKeystrokes : public platform::Keystrokes {
 public:
  HostKeystrokes(HostCpu& cpu, KeystrokeSettings settings, KeyBackEndOpeners openers = RealKeyBackEnds());
  ~HostKeystrokes() override { Close(); }
  HostKeystrokes(const HostKeystrokes&) = delete;
  HostKeystrokes& operator=(const HostKeystrokes&) = delete;

  std::uint8_t Open() override;
  std::uint8_t TypeField(std::span<const std::uint8_t> field) override;
  std::string RefusalCause() override;
  void Close() override;

 private:
  HostCpu& cpu_;
  KeystrokeSettings settings_;
  KeyBackEndOpeners openers_;
  std::unique_ptr<KeyBackEnd> backEnd_;
};

}  // namespace scanpipe::host
