// The host processor's device side: a device thread that waits for the main line to halt must
// also be released when its device closes, or every port close waits out that device's wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/host/host_cpu.h"

namespace scanpipe::host {
namespace {

TEST(HostCpuTest, WakeDevicesEndsAWaitForTheHaltLongBeforeItsDeadline) {
  HostCpu cpu;
  const auto deadline = HostCpu::Clock::now() + std::chrono::seconds(30);
  std::atomic<bool> done{false};
  bool halted = true;
  std::thread device([&] {
    halted = cpu.WaitUntilHalted(deadline);
    done.store(true);
  });
  // The device may not be asleep yet when the first wake comes; any wake after that ends it.
  while (!done.load()) {
    cpu.WakeDevices();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  device.join();
  EXPECT_FALSE(halted) << "the main line never halted";
  EXPECT_LT(HostCpu::Clock::now(), deadline) << "the wait ran to its deadline: the wake was missed";
}

}  // namespace
}  // namespace scanpipe::host
