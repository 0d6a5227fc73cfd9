#pragma once
// A key plan sent through XTest: modifiers pressed before their key and released after it, each
// key's press and release in one flush. A pause follows each key (the delay asked for, at least
// 1 ms after a key lent for the field, which its reader must look up before the keymap changes
// again); the stop signals come through only there, after a flush, so that a signal's handler
// writes its releases between whole requests. Every modifier held is released on every way out:
// the end of its stroke, a failure, an exception, and a signal that ends the run.

#include <chrono>
#include <functional>

#include "platform/host/keys/key_plan.h"
#include "platform/host/keys/x11/x11_connection.h"

namespace scanpipe::host {

class X11KeySender {
 public:
  // `delayAfterKey`: none given, 0 after a key of the layout.
  X11KeySender(X11Connection& connection, std::optional<std::chrono::milliseconds> delayAfterKey);

  // False, with the cause noted, when the connection failed; `isLent` tells the keys lent for
  // the field.
  [[nodiscard]] bool Type(const KeyPlan& plan, const std::function<bool(std::uint16_t key)>& isLent);

 private:
  [[nodiscard]] bool TypeStroke(const KeyStroke& stroke, bool lent);

  X11Connection& connection_;
  std::chrono::milliseconds delay_;
};

}  // namespace scanpipe::host
