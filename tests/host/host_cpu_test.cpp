// The host's halt on its one thread: a caught stop signal always ends it, even one that came
// while the program was busy just before it, and a run that reads the tick count wakes at the
// next tick. Each case runs in a child with an alarm, so a halt that never returns fails it.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "platform/host/machine/host_cpu.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {
namespace {

constexpr unsigned kAlarmSeconds = 10;
volatile sig_atomic_t stopAsked = 0;

void AskToStop(int) { stopAsked = 1; }

// A stop handler of the kind a continuous run installs: it only sets a flag for the program.
void CatchStop(int signal = SIGTERM) {
  struct sigaction action = {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::alarm(kAlarmSeconds);
}

// After the program's last look at its flag, before it sleeps: the signal must wait for the
// sleep and end it, whichever of the stop signals it is.
[[noreturn]] void SignalJustBeforeTheHalt(int signal) {
  CatchStop(signal);
  HostCpu cpu;
  ::kill(::getpid(), signal);
  if (stopAsked) std::_Exit(2);  // delivered outside the sleep: the flag could be missed
  cpu.WaitForInterrupt();
  std::_Exit(stopAsked ? 0 : 1);
}

// A send waiting on its device, say: the signal ends that sleep, which goes on; the halt after it
// must not sleep as if nothing had come.
[[noreturn]] void SignalCaughtInAnotherSleep() {
  CatchStop();
  HostCpu cpu;
  ::kill(::getpid(), SIGTERM);
  pollfd none{-1, 0, 0};
  const timespec brief{0, 1'000'000};
  SleepInPoll(&none, 1, &brief);
  if (!stopAsked) std::_Exit(2);
  cpu.WaitForInterrupt();
  std::_Exit(0);
}

[[noreturn]] void TickWaitOnTheHalt() {
  ::alarm(kAlarmSeconds);
  HostCpu cpu;
  const std::uint32_t start = cpu.TickCount();
  while (cpu.TickCount() == start) cpu.WaitForInterrupt();
  std::_Exit(0);
}

// A signal held while the machine was busy still reaches its handler once the machine is gone.
[[noreturn]] void SignalHeldUntilTheEnd() {
  CatchStop();
  {
    HostCpu cpu;
    ::kill(::getpid(), SIGTERM);
  }
  std::_Exit(stopAsked ? 0 : 1);
}

// A connection the halt keeps going: served when its descriptor is ready or its deadline has
// passed, as often as that happens, without ending the halt.
class PipeConnection : public PollSource {
 public:
  explicit PipeConnection(std::optional<Clock::time_point> deadline, bool stopWhenDue)
      : deadline_(deadline), stopWhenDue_(stopWhenDue) {
    if (::pipe(ends_) != 0) std::_Exit(3);
  }
  ~PipeConnection() override {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  void Feed() const {
    if (::write(ends_[1], "x", 1) != 1) std::_Exit(3);
  }
  Watch WhatToWatch() const override {
    ++looks;
    return {ends_[0], POLLIN, deadline_};
  }
  void Serve(short revents) override {
    if ((revents & POLLIN) != 0) {
      char byte;
      if (::read(ends_[0], &byte, 1) == 1) ++reads;
      // As a line written to a terminal does: the stop signals come through while it is written.
      if (stopWhileRead) WithStopSignalsLetThrough([] { return ::kill(::getpid(), SIGTERM); });
      return;
    }
    ++deadlinesServed;
    deadline_.reset();
    if (stopWhenDue_) ::kill(::getpid(), SIGTERM);
  }
  bool stopWhileRead = false;
  int reads = 0;
  int deadlinesServed = 0;
  mutable int looks = 0;  // polls it was part of: a halt spinning on a deadline makes many

 private:
  int ends_[2];
  std::optional<Clock::time_point> deadline_;
  bool stopWhenDue_;
};

[[noreturn]] void ConnectionsServedInTheHalt() {
  CatchStop();
  HostCpu cpu;
  PipeConnection ready(std::nullopt, false);
  PipeConnection due(PollSource::Clock::now() + std::chrono::milliseconds(30), true);
  cpu.AddPollSource(ready);
  cpu.AddPollSource(due);
  ready.Feed();
  // Untimed: only the signal that the deadline's service sends may end it.
  cpu.WaitForInterrupt();
  if (ready.reads != 1 || due.deadlinesServed != 1 || !stopAsked) std::_Exit(1);
  if (due.looks > 10) std::_Exit(5);  // the halt spun while it waited for the deadline
  cpu.RemovePollSource(due);
  ready.Feed();
  if (!cpu.ServeConnections(std::chrono::seconds(5)) || ready.reads != 2) std::_Exit(2);
  // Nothing comes: the limit ends the wait.
  if (!cpu.ServeConnections(std::chrono::milliseconds(20)) || ready.reads != 2) std::_Exit(4);
  std::_Exit(0);
}

// A signal caught while a connection is served, not in the poll, ends the untimed halt too: the
// program must look at what it set, not sleep until a device speaks.
[[noreturn]] void SignalCaughtWhileAConnectionIsServed() {
  CatchStop();
  HostCpu cpu;
  PipeConnection talking(std::nullopt, false);
  talking.stopWhileRead = true;
  cpu.AddPollSource(talking);
  talking.Feed();
  cpu.WaitForInterrupt();
  std::_Exit(stopAsked && talking.reads == 1 ? 0 : 1);
}

// A run timing something still wakes at the next tick while a connection keeps being served.
[[noreturn]] void TickWhileAConnectionIsBusy() {
  ::alarm(kAlarmSeconds);
  HostCpu cpu;
  PipeConnection busy(std::nullopt, false);
  cpu.AddPollSource(busy);
  const std::uint32_t start = cpu.TickCount();
  while (cpu.TickCount() == start) {
    busy.Feed();
    cpu.WaitForInterrupt();
  }
  std::_Exit(busy.reads > 0 ? 0 : 1);
}

TEST(HostCpuHaltTest, ConnectionsAreServedInTheHaltWithoutEndingIt) {
  EXPECT_EXIT(ConnectionsServedInTheHalt(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(TickWhileAConnectionIsBusy(), ::testing::ExitedWithCode(0), "");
}

TEST(HostCpuHaltTest, CaughtStopSignalsEndTheHaltWhenEverTheyCome) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    EXPECT_EXIT(SignalJustBeforeTheHalt(signal), ::testing::ExitedWithCode(0), "") << "signal " << signal;
  }
  EXPECT_EXIT(SignalCaughtInAnotherSleep(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(SignalHeldUntilTheEnd(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(SignalCaughtWhileAConnectionIsServed(), ::testing::ExitedWithCode(0), "");
}

TEST(HostCpuHaltTest, AHaltAfterTheTickCountWasReadEndsAtTheNextTick) {
  EXPECT_EXIT(TickWaitOnTheHalt(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace scanpipe::host
