#pragma once
// The real scanpipe-collect in a test: started with its arguments, standard error kept in a file
// for the test to read; stopped as systemd stops it (SIGTERM) or killed as a crash would be.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace scanpipe::testing {

class CollectorProcess {
 public:
  // `environment`: NAME=value over the test's own, from which SCANPIPE_ variables are taken out.
  // `wrapper`: words put before the binary (a tracer, say), the first a program's full path.
  explicit CollectorProcess(std::vector<std::string> arguments, std::vector<std::string> environment = {},
                            std::vector<std::string> wrapper = {});
  ~CollectorProcess();  // kills a collector still running
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  // SIGTERM, then its exit status (128 + signal for one that killed it); nothing when it did not
  // end within the bound.
  std::optional<int> Stop(std::chrono::milliseconds bound = std::chrono::seconds(10));
  void Kill();  // SIGKILL, and reaped
  // Its exit status once it has ended by itself within the bound.
  std::optional<int> WaitForExit(std::chrono::milliseconds bound);
  std::string Errors() const;  // what it wrote on standard error so far
  // True once a line of standard error holds `text`, within the bound.
  bool ErrorsContain(const std::string& text, std::chrono::milliseconds bound) const;

 private:
  std::filesystem::path errors_;
  pid_t child_ = -1;
};

}  // namespace scanpipe::testing
