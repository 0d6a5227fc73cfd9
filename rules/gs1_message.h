#pragma once
// The gs1 object a published message carries beside its field: {"01":"09506000134352",...},
// each element's AI and data in the order read.

#include <functional>
#include <string>

#include "rules/gs1_formats.h"

namespace scanpipe::rules {

std::string Gs1JsonObject(const std::vector<Gs1Element>& elements);

// The object of a field --gs1 delivered in `format`; empty when the field does not read as one
// (a later rule changed it past reading).
std::function<std::string(const std::string& field)> Gs1ObjectMaker(Gs1Format format);

}  // namespace scanpipe::rules
