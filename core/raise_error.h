#pragma once
// Raising a run-time error. RaiseError unwinds to the start-up frame and nowhere else; whatever a
// service took is released by its destructors on the way.

#include <cstdint>

namespace scanpipe {

struct RunTime;

// Unwinds from a failing service to the frame, which reports the error in raisedError.
struct RaisedError {};
[[noreturn]] void RaiseError(RunTime& runTime, std::uint8_t number);

// Every call of the program into a run-time service stands inside one of these, which names the
// call's fixed location number for the report of an error raised during it.
class CallSite {
 public:
  CallSite(RunTime& runTime, std::uint16_t location);
  ~CallSite();
  CallSite(const CallSite&) = delete;
  CallSite& operator=(const CallSite&) = delete;

 private:
  RunTime& runTime_;
  std::uint16_t outer_;
};

// The exit status the host reports. The original always returned 0, so a failed run looked like
// success; these keep the screen the same and tell the caller what happened.
namespace exit_status {
inline constexpr std::uint8_t kSuccess = 0;
inline constexpr std::uint8_t kStartupRefused = 1;
inline constexpr std::uint8_t kInvalidCommand = 2;
// A capture that refused a field alone and went on, with nothing else gone wrong.
inline constexpr std::uint8_t kFieldRefused = 4;
}  // namespace exit_status

}  // namespace scanpipe
