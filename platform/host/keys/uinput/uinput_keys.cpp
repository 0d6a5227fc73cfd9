#include "platform/host/keys/uinput/uinput_keys.h"

#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/host/keys/field_under_way.h"
#include "platform/host/keys/key_back_ends.h"
#include "platform/host/keys/uinput/key_event_writer.h"
#include "platform/host/keys/key_pause.h"
#include "platform/host/keys/key_planner.h"
#include "platform/host/keys/xkb_library.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

namespace {

constexpr std::chrono::milliseconds kNodePollPeriod{10};

bool HoldsEventNode(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().starts_with("event")) return true;
  }
  return false;
}

// Until the kernel has given the new device its event node (bounded), then the readers' grace.
void WaitForReaders(int fd) {
  std::array<char, 64> name{};
  if (::ioctl(fd, UI_GET_SYSNAME(name.size() - 1), name.data()) >= 0) {
    const std::filesystem::path folder = std::filesystem::path("/sys/devices/virtual/input") / name.data();
    for (auto waited = std::chrono::milliseconds(0); waited < kUinputNodeWait && !HoldsEventNode(folder);
         waited += kNodePollPeriod) {
      PauseBetweenKeys(kNodePollPeriod);
    }
  }
  PauseBetweenKeys(kUinputReadersSettle);
}

class UinputKeys : public KeyBackEnd {
 public:
  UinputKeys(int fd, std::string device, std::unique_ptr<UinputKeyboard> keyboard, std::unique_ptr<XkbLibrary> xkb,
             std::unique_ptr<KeyPlanner> planner, std::chrono::milliseconds delay, std::chrono::milliseconds settleGrace)
      : keyboard_(std::move(keyboard)),
        xkb_(std::move(xkb)),
        planner_(std::move(planner)),
        writer_(fd, std::move(device), delay),
        settleGrace_(settleGrace) {}
  ~UinputKeys() override {
    if (typed_) PauseBetweenKeys(settleGrace_);
  }

  std::string_view Name() const override { return "uinput"; }
  Watch WhatToWatch() const override { return {}; }
  void Serve(short) override {}

  // The lock states where the keys arrive are the reader's, which a uinput keyboard cannot see:
  // the keys are planned as with none locked.
  Typed TypeField(std::string_view bytes) override {
    std::optional<KeyPlan> plan = planner_->PlanField(bytes, {});
    if (!plan) return Typed::kRefused;
    const std::size_t characters = plan->size();
    const KeyPlan lineEnd = planner_->PlanLineEnd({});
    plan->insert(plan->end(), lineEnd.begin(), lineEnd.end());
    typed_ = typed_ || !plan->empty();
    FieldUnderWay field(characters);
    const TypingStop stop;
    for (std::size_t at = 0; at < plan->size(); ++at) {
      if (!writer_.Type({(*plan)[at]})) return Typed::kFailed;
      field.Sent(at + 1);
      if (at + 1 < plan->size() && stop.Came()) {
        stoppedAt_ = {std::min(at + 1, characters), characters};
        return Typed::kStopped;
      }
    }
    return Typed::kWhole;
  }

 private:
  // Destroyed last: the keyboard outlives the writes to it.
  std::unique_ptr<UinputKeyboard> keyboard_;
  std::unique_ptr<XkbLibrary> xkb_;
  std::unique_ptr<KeyPlanner> planner_;
  KeyEventWriter writer_;
  std::chrono::milliseconds settleGrace_;
  bool typed_ = false;
};

// The layout's planner, with the library it stands on; none, with the cause noted.
struct Planned {
  std::unique_ptr<XkbLibrary> xkb;
  std::unique_ptr<KeyPlanner> planner;
};
std::optional<Planned> Plan(const KeyTypingSettings& settings, const KeyboardLayoutName& layout) {
  Planned planned{LoadXkbLibrary(), nullptr};
  if (!planned.xkb) return std::nullopt;
  planned.planner = KeyPlanner::Make(*planned.xkb, layout, settings.plan);
  if (!planned.planner) return std::nullopt;
  return planned;
}

std::unique_ptr<KeyBackEnd> Make(int fd, std::string device, std::unique_ptr<UinputKeyboard> keyboard, Planned planned,
                                 const KeyTypingSettings& settings, std::chrono::milliseconds settleGrace) {
  // Every character is a key of the layout: no key is remapped, so none needs a pause after it.
  const std::chrono::milliseconds delay = settings.delayAfterKey.value_or(std::chrono::milliseconds(0));
  return std::make_unique<UinputKeys>(fd, std::move(device), std::move(keyboard), std::move(planned.xkb),
                                      std::move(planned.planner), delay, settleGrace);
}

}  // namespace

std::unique_ptr<KeyBackEnd> MakeUinputKeys(int fd, std::string device, std::unique_ptr<UinputKeyboard> keyboard,
                                           const KeyTypingSettings& settings, const KeyboardLayoutName& layout,
                                           std::chrono::milliseconds settleGrace) {
  std::optional<Planned> planned = Plan(settings, layout);
  if (!planned) return nullptr;
  return Make(fd, std::move(device), std::move(keyboard), std::move(*planned), settings, settleGrace);
}

std::unique_ptr<KeyBackEnd> OpenUinputKeys(const KeyTypingSettings& settings, const KeyboardLayoutName& layout) {
  // The layout first: a name the keyboard data does not know makes no device.
  std::optional<Planned> planned = Plan(settings, layout);
  if (!planned) return nullptr;
  std::unique_ptr<UinputKeyboard> keyboard = UinputKeyboard::Create();
  if (!keyboard) return nullptr;
  WaitForReaders(keyboard->descriptor());
  const int fd = keyboard->descriptor();
  return Make(fd, kUinputPath, std::move(keyboard), std::move(*planned), settings, kUinputReadersCatchUp);
}

}  // namespace scanpipe::host
