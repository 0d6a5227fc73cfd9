#pragma once
// The field a back end is typing, and how many of its characters went out, for a signal that
// ends the run before the field's end (a second stop, a hang-up): the line it leaves on standard
// error says how far the field got and that the rest was not typed, as a first stop's does.

#include <cstddef>

namespace scanpipe::host {

class FieldUnderWay {
 public:
  // `characters`: the field's, without its line end's key.
  explicit FieldUnderWay(std::size_t characters);
  ~FieldUnderWay();
  FieldUnderWay(const FieldUnderWay&) = delete;
  FieldUnderWay& operator=(const FieldUnderWay&) = delete;

  // Once the keys of the first `keys` strokes are out (the line end's key may be among them).
  void Sent(std::size_t keys);
};

}  // namespace scanpipe::host
