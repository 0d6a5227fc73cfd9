#pragma once
// Load for timing-sensitive host tests: one process per core spinning for as long as this lives,
// so that a run and the test's device side are preempted at awkward moments.

#include <sys/types.h>

#include <vector>

namespace scanpipe::testing {

class BusyCores {
 public:
  BusyCores();
  ~BusyCores();  // kills and reaps every spinner
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> spinners_;
};

}  // namespace scanpipe::testing
