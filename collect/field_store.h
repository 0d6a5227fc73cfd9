#pragma once
// Where the collector's round puts its fields before anything is acknowledged: the file, or a
// database table. Each round's fields are stored whole and durably, or the store says why not.

#include <string>
#include <vector>

namespace scanpipe::host {

struct StoredField {
  std::string id;
  std::string line;  // the message on one line, without a line end
};

enum class StoreResult {
  kStored,  // durable: the round may be acknowledged
  kAway,    // not now (a database not reachable): the round is kept and tried again
  kFailed,  // refused for good: the run ends, what was not stored stays with the broker
};

class FieldStore {
 public:
  virtual ~FieldStore() = default;
  // Whether the id is stored already, as far as the store knows before it is asked to store it
  // (a database finds that out itself as it stores).
  virtual bool Has(const std::string& id) const = 0;
  // `cause` is one line when the result is not kStored.
  [[nodiscard]] virtual StoreResult Store(const std::vector<StoredField>& fields, std::string& cause) = 0;
};

}  // namespace scanpipe::host
