#pragma once
// The keyboard destination when the machine types keys: each field typed into the application
// that has the focus, with the line end's key. It is opened before the port, so that a machine
// that cannot type fails before anything is scanned, and the keys are given back on every way
// out, an error included.

#include <cstdint>

#include "core/text.h"

namespace scanpipe {

struct RunTime;

// True when `destination` (the name the program opens) is the keyboard and the machine types
// keys; otherwise the keyboard refuses output as it always has.
bool TypesKeys(const RunTime& runTime, const Text& destination);

class TypedDestination {
 public:
  // Raises the keystroke service's error, at the call site `site`.
  TypedDestination(RunTime& runTime, std::uint16_t site);
  ~TypedDestination();
  TypedDestination(const TypedDestination&) = delete;
  TypedDestination& operator=(const TypedDestination&) = delete;

  // The field whole, then the line end's key; or the service's error, with nothing typed for a
  // character it cannot type.
  void Type(const Text& field, std::uint16_t site);
  // As Type, but a field the keyboard cannot type is refused alone: false, with a diagnostic
  // line naming the field and why, and nothing of it typed. Other errors are raised.
  bool TypeUnlessRefused(const Text& field, std::uint16_t site);

 private:
  RunTime& runTime_;
};

}  // namespace scanpipe
