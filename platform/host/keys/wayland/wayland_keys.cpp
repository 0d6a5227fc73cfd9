// Typing through a Wayland compositor's virtual keyboard. The keyboard brings its own keymap,
// one key for each character the fields need, so what the seat's layout is plays no part and
// every character has a key: a field is refused only for what the settings say of its control
// characters.

#include <algorithm>

#include "platform/host/keys/wayland/character_keymap.h"
#include "platform/host/keys/field_under_way.h"
#include "platform/host/keys/key_back_ends.h"
#include "platform/host/keys/key_pause.h"
#include "platform/host/keys/wayland/symbol_planner.h"
#include "platform/host/keys/wayland/toplevel_watch.h"
#include "platform/host/keys/wayland/wayland_connection.h"
#include "platform/host/keys/wayland/wayland_virtual_keyboard.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

// Keys sent together, and how often a batch goes once the first kUnpaced keys are out: about
// 3,000 keys a second, which a window busy for half a second survives (its compositor keeps some
// 200 KB for it).
constexpr std::size_t kBatch = 32;
constexpr std::size_t kUnpaced = 512;
constexpr std::chrono::milliseconds kBatchPeriod{11};

class WaylandKeys final : public KeyBackEnd {
 public:
  WaylandKeys(std::unique_ptr<WaylandConnection> connection, std::unique_ptr<SymbolPlanner> planner,
              std::chrono::milliseconds delayAfterKey)
      : connection_(std::move(connection)), planner_(std::move(planner)), keymap_(planner_->AlwaysNeeded()),
        delayAfterKey_(delayAfterKey) {}
  // Apart from the constructor: it can fail, and says in `offered` whether for want of the protocol.
  bool MakeKeyboard(bool& offered) {
    keyboard_ = WaylandVirtualKeyboard::Create(*connection_, offered);
    if (keyboard_ == nullptr) return false;
    windows_ = ToplevelWatch::Create(*connection_);
    return keyboard_->UseKeymap(keymap_.Text());
  }
  // The keyboard is taken away on the compositor before the connection goes.
  ~WaylandKeys() override {
    windows_.reset();
    keyboard_.reset();
  }

  Watch WhatToWatch() const override {
    if (connection_->lost()) return {};
    return {connection_->descriptor(), static_cast<short>(POLLIN | (connection_->flushPending() ? POLLOUT : 0)),
            std::nullopt};
  }
  void Serve(short revents) override { static_cast<void>(connection_->Serve(revents)); }
  std::string_view Name() const override { return "Wayland"; }

  Typed TypeField(std::string_view bytes) override {
    if (connection_->lost()) {
      NoteFailureCause(std::string("the Wayland compositor at ").append(connection_->where()).append(" is gone"));
      return Typed::kFailed;
    }
    const auto plan = planner_->PlanField(bytes);
    if (!plan) return Typed::kRefused;
    std::vector<xkb_keysym_t> needed;
    needed.reserve(plan->size());
    for (const SymbolStroke& stroke : *plan) needed.push_back(stroke.keysym);
    switch (keymap_.Take(needed)) {
      case CharacterKeymap::Change::kTooMany:
        NoteFailureCause(std::string("the field holds more than ")
                             .append(std::to_string(CharacterKeymap::kMostKeys - planner_->AlwaysNeeded().size()))
                             .append(" different characters, more than one Wayland keymap has keys for: nothing of "
                                     "the field was typed"));
        return Typed::kRefused;
      case CharacterKeymap::Change::kChanged:
        if (!keyboard_->UseKeymap(keymap_.Text())) return Typed::kFailed;
        break;
      case CharacterKeymap::Change::kNone:
        break;
    }
    // The plan ends with the line end's key, when there is one.
    const std::size_t characters = plan->size() - (planner_->EndsWithLineEnd() ? 1 : 0);
    FieldUnderWay field(characters);
    const ToplevelWatch::Window* window = windows_ ? windows_->Focused() : nullptr;
    const TypingStop stop;
    std::size_t typed = 0;
    // Without a delay the keys go in batches, each in one send, paced after the first few: a
    // compositor keeps what a busy window has not read yet only up to its socket's buffer, which
    // counts each send it makes whole (a key sent alone costs it a few hundred bytes), and drops
    // the window once it is full.
    const bool batched = delayAfterKey_.count() == 0;
    auto nextBatch = std::chrono::steady_clock::now();
    for (const SymbolStroke& stroke : *plan) {
      ++typed;
      const bool send = !batched || typed % kBatch == 0 || typed == plan->size();
      if (!keyboard_->Tap(*keymap_.KeyOf(stroke.keysym), stroke.modifiers, send)) return Typed::kFailed;
      if (send) field.Sent(typed);
      if (batched && send && typed >= kUnpaced && typed < plan->size()) {
        nextBatch += kBatchPeriod;
        const auto now = std::chrono::steady_clock::now();
        if (nextBatch > now) {
          PauseBetweenKeys(std::chrono::ceil<std::chrono::milliseconds>(nextBatch - now));
        } else {
          nextBatch = now;
        }
      } else if (!batched) {
        PauseBetweenKeys(delayAfterKey_);
      }
      if (send && typed < plan->size() && stop.Came()) break;
    }
    // A compositor drops what it has not read yet of a client that hangs up: a run that ends
    // right after its field would lose the field's last keys. The answer says it has them all.
    if (!connection_->RoundTrip()) return Typed::kFailed;
    // A window dropped while the last keys were handled is told of after the answer to them.
    if (window != nullptr && !connection_->RoundTrip()) return Typed::kFailed;
    if (window != nullptr && window->closed) {
      NoteFailureCause(std::string("the window that had the focus")
                           .append(window->appId.empty() ? "" : " (" + window->appId + ")")
                           .append(" went away while the field was typed (a compositor drops a window that reads "
                                   "nothing for too long): the keys after that reached no window, and the field was "
                                   "not typed whole"));
      return Typed::kFailed;
    }
    if (typed == plan->size()) return Typed::kWhole;
    stoppedAt_ = {std::min(typed, characters), characters};
    return Typed::kStopped;
  }

 private:
  std::unique_ptr<WaylandConnection> connection_;
  std::unique_ptr<SymbolPlanner> planner_;
  CharacterKeymap keymap_;
  std::chrono::milliseconds delayAfterKey_;
  std::unique_ptr<WaylandVirtualKeyboard> keyboard_;
  std::unique_ptr<ToplevelWatch> windows_;  // null where the compositor lists no windows
};

}  // namespace

std::unique_ptr<KeyBackEnd> OpenWaylandKeys(const KeyTypingSettings& settings, bool& offered) {
  offered = true;
  auto planner = SymbolPlanner::Make(settings.plan);
  if (!planner) return nullptr;
  if (!WaylandSessionNamed()) return nullptr;
  auto library = LoadWaylandClientLibrary();
  if (!library) return nullptr;
  auto connection = WaylandConnection::Connect(std::move(library));
  if (!connection) return nullptr;
  // Every character is on a key of the keyboard's own keymap: no key needs a pause of its own.
  auto keys = std::make_unique<WaylandKeys>(std::move(connection), std::move(planner),
                                            settings.delayAfterKey.value_or(std::chrono::milliseconds(0)));
  if (!keys->MakeKeyboard(offered)) return nullptr;
  return keys;
}

}  // namespace scanpipe::host
