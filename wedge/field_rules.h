#pragma once
// What is done to each field between the device and its destination: kept or refused,
// rewritten. The program is handed the rules; how they read a field, and the words of a
// refusal, are theirs.

#include "core/text.h"

namespace scanpipe {

class FieldRules {
 public:
  virtual ~FieldRules() = default;
  // The field as it was framed (no line end), rewritten in place; false when it is not to be
  // delivered at all.
  virtual bool Apply(Text& field) = 0;
};

}  // namespace scanpipe
