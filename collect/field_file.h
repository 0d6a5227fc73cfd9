#pragma once
// The collector's file: one line per field, the message as it came (on one line), appended and
// made durable before the broker hears that the collector has it. One collector a file: a lock
// held while it is open. The ids in the file are read at the open, a piece at a time, so that a
// field sent again, even to a later run, is known for what it is.

#include <memory>
#include <string>
#include <vector>

#include "collect/stored_ids.h"
#include "collect/field_store.h"

namespace scanpipe::host {

class FieldFile final : public FieldStore {
 public:
  // The file, created if missing, locked and read; or null with `cause` set (one line naming it).
  // A last line cut off without its line end (a crash while it was written, so never
  // acknowledged) is cut away, and `notice` says so.
  static std::unique_ptr<FieldFile> Open(const std::string& path, std::string& cause, std::string& notice);
  ~FieldFile();
  FieldFile(const FieldFile&) = delete;
  FieldFile& operator=(const FieldFile&) = delete;

  bool Has(const std::string& id) const override { return ids_.Has(id); }
  std::size_t Count() const { return ids_.Count(); }

  // One write of all the lines, then fsync; only then are their ids known. False with `cause`
  // set when that fails: the file is cut back to where it was, as far as it lets itself be.
  [[nodiscard]] bool Append(const std::vector<StoredField>& fields, std::string& cause);
  StoreResult Store(const std::vector<StoredField>& fields, std::string& cause) override {
    return Append(fields, cause) ? StoreResult::kStored : StoreResult::kFailed;
  }

 private:
  FieldFile(std::string path, int descriptor, off_t size);

  std::string path_;
  int descriptor_;
  off_t size_;  // what is durable
  bool stream_ = false;  // standard output ("-"): written in turn, not read back
  StoredIds ids_;
};

}  // namespace scanpipe::host
