#pragma once
// The ids a collector has stored, in memory that grows with the number of publishers, not with
// the file: a field's id is HOST/PORT/SPOOLID/SEQ, and each spool's seqs come one after another,
// so per spool the runs of seqs stored are kept (most often one run); any other id is kept whole.
// One spool's seq names one entry whatever host or port the id was given under.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace scanpipe::host {

class StoredIds {
 public:
  bool Has(std::string_view id) const;
  void Insert(std::string_view id);
  std::size_t Count() const { return count_; }

 private:
  using Runs = std::map<std::uint64_t, std::uint64_t>;  // first seq of a run: its last
  std::unordered_map<std::string, Runs> spools_;
  std::unordered_set<std::string> others_;
  std::size_t count_ = 0;
};

}  // namespace scanpipe::host
