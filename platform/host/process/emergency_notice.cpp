#include "platform/host/process/emergency_notice.h"

#include <atomic>

namespace scanpipe::host {

namespace {

std::atomic<void (*)()> notice{nullptr};

static_assert(std::atomic<void (*)()>::is_always_lock_free, "read from a signal handler");

}  // namespace

void SetEmergencyNotice(void (*say)()) { notice.store(say, std::memory_order_release); }

void RunEmergencyNotice() {
  if (void (*say)() = notice.load(std::memory_order_acquire); say != nullptr) say();
}

}  // namespace scanpipe::host
