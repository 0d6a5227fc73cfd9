#pragma once
// A system call that a signal handler interrupted (EINTR) before it did anything is made again;
// only calls that are safe to repeat go through here.

#include <cerrno>

namespace scanpipe::host {

template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace scanpipe::host
