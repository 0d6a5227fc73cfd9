#include "rules/gs1_message.h"

namespace scanpipe::rules {

std::string Gs1JsonObject(const std::vector<Gs1Element>& elements) {
  std::string object = "{";
  for (const Gs1Element& element : elements) {
    if (object.size() > 1) object += ',';
    (object += '"') += element.ai + "\":\"";
    // A read element's data is printable ASCII (GS1's character sets); of it only the quote
    // needs escaping in JSON, and a backslash for safety.
    for (const char c : element.data) {
      if (c == '"' || c == '\\') object += '\\';
      object += c;
    }
    object += '"';
  }
  return object + "}";
}

std::function<std::string(const std::string& field)> Gs1ObjectMaker(Gs1Format format) {
  return [format](const std::string& field) {
    const std::optional<std::vector<Gs1Element>> elements = ElementsOfDelivered(format, field);
    return elements ? Gs1JsonObject(*elements) : std::string();
  };
}

}  // namespace scanpipe::rules
