#pragma once
// What a capture tells whoever watches it as it goes: that its port is open and fields are
// awaited, and at its end how many records went to the destination. The words, and whether
// anyone is told, are the caller's.

#include <cstdint>

#include "core/text.h"

namespace scanpipe {

struct RunTime;

class CaptureProgress {
 public:
  virtual ~CaptureProgress() = default;
  // The port is open; nothing has been read from it yet.
  virtual void Waiting(RunTime& runTime) = 0;
  // The capture ended as asked (its count reached, or a stop): `records` records were written
  // to `destination`, the name the program opened. Not called when an error ends it.
  virtual void Ended(RunTime& runTime, std::uint32_t records, const Text& destination) = 0;
  // A field came whole from the device, before any rule or filter had it.
  virtual void FieldRead() {}
  // The keyboard refused a field alone (the field rules count their own).
  virtual void FieldNotTyped() {}
};

}  // namespace scanpipe
