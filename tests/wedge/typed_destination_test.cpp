// The keyboard destination on a machine that types keys: each field the device completed typed
// whole, the keyboard reached before the port opens and given back on every way out; without
// keys the keyboard refuses output as before.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/raise_error.h"
#include "frame/startup.h"
#include "tests/support/sim_fixture.h"
#include "wedge/capture_program.h"
#include "wedge/program.h"

namespace scanpipe {
namespace {

using Log = std::vector<std::string>;
constexpr sim::SimClock::Nanoseconds kAfterTheOpen = 4 * sim::SimClock::kTickPeriod;
constexpr sim::SimClock::Nanoseconds kMillisecond = 1'000'000;

struct TypedRun {
  sim::SimPc machine;
  std::string screen;

  explicit TypedRun(bool withKeys = true) {
    if (withKeys) machine.pc().keystrokes = &machine.keyboard;
  }
  void DeviceSendsEach(std::initializer_list<std::string> chunks) {
    sim::SimClock::Nanoseconds at = kAfterTheOpen;
    for (const std::string& chunk : chunks) {
      machine.clock.Schedule(at, [this, chunk] { machine.uart(1).Send(chunk); });
      at += kMillisecond;
    }
  }
  // The one-field program without a count, the capture with one.
  void Run(std::string_view tail, std::optional<std::uint32_t> count = std::nullopt) {
    machine.dos.SetCommandTail(tail);
    if (count) {
      CaptureSettings settings;
      settings.count = *count;
      StartProgram(machine.pc(), [&settings](RunTime& runTime) { CaptureProgram(runTime, settings); });
    } else {
      StartProgram(machine.pc(), ScanPipeProgram);
    }
    for (int row = 1; row <= 25; ++row) {
      const auto cells = machine.video.RowText(row);
      screen.append(cells.begin(), cells.end()).push_back('\n');
    }
  }
};

TEST(TypedDestinationTest, EachCompletedFieldIsTypedAndTheKeyboardGivenBack) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> count;
    std::initializer_list<std::string> chunks;
    Log log;
  };
  const Case cases[] = {
      {"one field", std::nullopt, {"ab12\r"}, {"open", "typed: ab12", "close"}},
      {"the run's destination as DOS names it", std::nullopt, {"  \"x,y\"\r"}, {"open", "typed: x,y", "close"}},
      {"a capture", 3u, {"A1\r", "B2,C3\r"}, {"open", "typed: A1", "typed: B2", "typed: C3", "close"}},
      {"no empty field from a CR LF", 2u, {"A1\r\n", "B2\r\n"}, {"open", "typed: A1", "typed: B2", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypedRun run;
    run.DeviceSendsEach(c.chunks);
    run.Run(" COM1,kyb", c.count);
    EXPECT_EQ(run.machine.dos.returnCode(), 0) << run.screen;
    EXPECT_EQ(run.machine.keyboard.log, c.log);
    EXPECT_EQ(run.machine.uart(1).modemControl(), 0x00) << "the port was closed";
    EXPECT_TRUE(run.machine.dos.files.requests().empty()) << "nothing went through DOS";
  }
}

// A stop types what the device completed before it and not the field it cut off.
TEST(TypedDestinationTest, AStopTypesNoFieldItCutOff) {
  TypedRun run;
  run.DeviceSendsEach({"A1\r", "B"});
  run.machine.clock.Schedule(kAfterTheOpen + 2 * kMillisecond, [&run] { run.machine.stopRequest.Request(); });
  run.Run(" COM1,KYB", 0u);
  EXPECT_EQ(run.machine.dos.returnCode(), 0) << run.screen;
  EXPECT_EQ(run.machine.keyboard.log, (Log{"open", "typed: A1", "close"}));
}

// The keyboard's error ends the run with its number and the call that met it; a keyboard that
// cannot be reached is met before the port opens, and one that was reached is given back.
TEST(TypedDestinationTest, TheKeyboardsErrorsEndTheRunWithTheKeysGivenBack) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> count;
    std::uint8_t openError;
    std::optional<std::size_t> failAt;
    std::uint8_t failWith;
    const char* report;
    Log log;
    int claims;
  };
  const Case cases[] = {
      {"no way to type", std::nullopt, 68, std::nullopt, 0, "Error 68 at pgm-ctr: 677", {"open refused"}, 0},
      {"no way to type, capture", 0u, 68, std::nullopt, 0, "Error 68 at pgm-ctr: 677", {"open refused"}, 0},
      {"a character it cannot type", std::nullopt, 0, 0, 5, "Error 5 at pgm-ctr: 688", {"open", "failed: A1", "close"}, 1},
      {"a write that fails", std::nullopt, 0, 0, 57, "Error 57 at pgm-ctr: 688", {"open", "failed: A1", "close"}, 1},
      {"the capture's second field fails to go out", 0u, 0, 1, 57, "Error 57 at pgm-ctr: 688",
       {"open", "typed: A1", "failed: B2", "close"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TypedRun run;
    run.machine.keyboard.openError = c.openError;
    run.machine.keyboard.failAt = c.failAt;
    run.machine.keyboard.failWith = c.failWith;
    run.DeviceSendsEach({"A1\r", "B2\r", "C3\r"});
    run.Run(" COM1,KYB", c.count);
    EXPECT_NE(run.screen.find(c.report), std::string::npos) << run.screen;
    EXPECT_EQ(run.machine.dos.returnCode(), c.openError != 0 ? c.openError : c.failWith);
    EXPECT_EQ(run.machine.keyboard.log, c.log);
    EXPECT_EQ(run.machine.serialDevices.claims, c.claims);
    EXPECT_EQ(run.machine.uart(1).modemControl(), 0x00) << "the port was closed";
  }
}

// In a capture a field the keyboard cannot type is refused alone: a line names it with its
// bytes, the fields after it are typed, and the end's status says a field was refused.
TEST(TypedDestinationTest, ACaptureRefusesAnUntypableFieldAloneAndGoesOn) {
  for (const std::uint32_t count : {0u, 3u}) {
    SCOPED_TRACE(count);
    TypedRun run;
    run.machine.keyboard.failAt = 1;
    run.machine.keyboard.failWith = 5;
    run.DeviceSendsEach({"good1\r", "bad\x1D\r", "good2\r"});
    if (count == 0) {
      run.machine.clock.Schedule(kAfterTheOpen + 5 * kMillisecond, [&run] { run.machine.stopRequest.Request(); });
    }
    run.Run(" COM1,KYB", count);
    EXPECT_EQ(run.machine.dos.returnCode(), exit_status::kFieldRefused) << run.screen;
    EXPECT_EQ(run.screen.find("Error"), std::string::npos) << run.screen;
    EXPECT_EQ(run.machine.keyboard.log, (Log{"open", "typed: good1", "failed: bad\x1D", "typed: good2", "close"}));
    EXPECT_EQ(run.machine.diagnostics.lines(),
              std::vector<std::string>{"a field was not typed, \"bad\x1D\": the keyboard cannot type it"});
  }
}

// Only the keyboard is typed into; a machine without keys keeps the keyboard's refusal.
TEST(TypedDestinationTest, OtherDestinationsAndMachinesWithoutKeysAreAsBefore) {
  {
    TypedRun run;
    run.DeviceSendsEach({"ab12\r"});
    run.Run(" COM1,scan.txt");
    EXPECT_EQ(run.machine.dos.returnCode(), 0);
    std::ifstream in(run.machine.disk() / "SCAN.TXT", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ab12\r\n");
    EXPECT_TRUE(run.machine.keyboard.log.empty());
  }
  for (const std::optional<std::uint32_t> count : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{2}}) {
    TypedRun run(/*withKeys=*/false);
    run.DeviceSendsEach({"ab12\r", "cd\r"});
    run.Run(" COM1,KYB", count);
    EXPECT_EQ(run.machine.dos.returnCode(), 54);
    EXPECT_EQ(run.machine.serialDevices.claims, count ? 0 : 1) << "a capture opens its destination first";
  }
}

}  // namespace
}  // namespace scanpipe
