// The capture on the simulated PC: several fields with the port kept open, each written and made
// durable as it arrives, the destination opened before the first, a stop that loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "frame/startup.h"
#include "platform/sim/sim_pc.h"
#include "wedge/capture_program.h"

namespace scanpipe {
namespace {

using sim::DosFunction;
constexpr sim::SimClock::Nanoseconds kTick = sim::SimClock::kTickPeriod;
constexpr sim::SimClock::Nanoseconds kMillisecond = 1'000'000;
constexpr sim::SimClock::Nanoseconds kAfterTheOpen = 4 * kTick;

// The capture's settings with the changes a case makes to the defaults.
template <typename Change>
CaptureSettings With(Change&& change) {
  CaptureSettings settings;
  change(settings);
  return settings;
}

struct CaptureTest : ::testing::Test {
  void Run(std::string_view tail, const CaptureSettings& settings) {
    machine.dos.SetCommandTail(tail);
    StartProgram(machine.pc(), [&settings](RunTime& runTime) { CaptureProgram(runTime, settings); });
  }
  // One field each millisecond once the port is open.
  void DeviceSendsEach(std::initializer_list<std::string> chunks, sim::SimClock::Nanoseconds start = kAfterTheOpen) {
    sim::SimClock::Nanoseconds at = start;
    for (const std::string& chunk : chunks) {
      machine.clock.Schedule(at, [this, chunk] { machine.uart(1).Send(chunk); });
      at += kMillisecond;
    }
  }
  std::string DiskFile(const char* name) const {
    std::ifstream in(machine.disk() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool ScreenShows(std::string_view text) {
    for (int row = 1; row <= 25; ++row) {
      const auto cells = machine.video.RowText(row);
      if (std::string(cells.begin(), cells.end()).find(text) != std::string::npos) return true;
    }
    return false;
  }

  sim::SimPc machine;
};

TEST_F(CaptureTest, CountFieldsReachTheFileEachCommittedAsItArrives) {
  DeviceSendsEach({"A1\r", "B2,C3\r", "D4\r"});
  Run(" COM1,scan.txt", With([](CaptureSettings& s) { s.count = 4; }));
  EXPECT_EQ(machine.dos.returnCode(), 0);
  EXPECT_EQ(DiskFile("SCAN.TXT"), "A1\r\nB2\r\nC3\r\nD4\r\n");
  // Each field: one write with its line end, then the commit before the next field is awaited;
  // B2 and C3 came together and share theirs.
  std::string order;
  for (const sim::DosRequest& request : machine.dos.files.requests()) {
    if (request.function == DosFunction::kWrite && request.value != 0) order += 'W';
    if (request.function == DosFunction::kCommitFile) order += 'C';
  }
  EXPECT_EQ(order, "WCWWCWC");
  EXPECT_EQ(machine.uart(1).modemControl(), 0x00) << "the port was closed at the end";
}

// Writes (W) and commits (C) of a capture of `count` fields sent as `chunks`, a millisecond apart.
std::string WritesAndCommits(const std::vector<std::string>& chunks, std::uint32_t count, bool wholeLine) {
  auto pc = std::make_unique<sim::SimPc>();
  sim::SimClock::Nanoseconds at = kAfterTheOpen;
  for (const std::string& chunk : chunks) {
    pc->clock.Schedule(at, [&pc, chunk] { pc->uart(1).Send(chunk); });
    at += kMillisecond;
  }
  pc->dos.SetCommandTail(" COM1,scan.txt");
  CaptureSettings settings;
  settings.count = count;
  settings.reading.wholeLine = wholeLine;
  StartProgram(pc->pc(), [&settings](RunTime& runTime) { CaptureProgram(runTime, settings); });
  std::string order;
  for (const sim::DosRequest& request : pc->dos.files.requests()) {
    if (request.function == DosFunction::kWrite && request.value != 0) order += 'W';
    if (request.function == DosFunction::kCommitFile) order += 'C';
  }
  return order;
}

// Each record is durable before the next field is awaited; records already received share the
// commit, and none waits for a field still to come.
TEST_F(CaptureTest, FieldsThatCameTogetherShareACommitAndNoneWaitsForOneToCome) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::uint32_t count;
    const char* order;
    bool wholeLine = false;
  };
  const Case cases[] = {
      {"apart", {"A1\r", "B2\r", "C3\r"}, 3, "WCWCWC"},
      {"in one burst", {"A1\rB2\rC3\r"}, 3, "WWWC"},
      {"a burst ending mid-field", {"A1\rB2\rC", "3\r"}, 3, "WWCWC"},
      {"a quote may hold a line end", {"A1\r\"B\r2\"\r"}, 2, "WCWC"},
      {"the LF of a CR LF ends no field", {"A1\r\nB", "2\r\n"}, 2, "WCWC"},
      {"the count reached", {"A1\rB2\rC3\r"}, 2, "WWC"},
      {"in a whole line a quote holds nothing", {"A\"1\rB\"2\r"}, 2, "WWC", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WritesAndCommits(c.chunks, c.count, c.wholeLine), c.order);
  }
}

TEST_F(CaptureTest, TheDestinationIsOpenedBeforeAnyFieldIsTaken) {
  // A folder that does not exist: error 76 at once, and the port was never opened.
  Run(" COM1,nowhere\\scan.txt", With([](CaptureSettings& s) { s.count = 0; }));
  EXPECT_EQ(machine.dos.returnCode(), 76);
  EXPECT_EQ(machine.serialDevices.claims, 0);
  EXPECT_TRUE(ScreenShows("Error 76 at pgm-ctr: 523"));
}

TEST_F(CaptureTest, AReconnectWaitsOnlyForADeviceThatIsNotThere) {
  // A port another program holds is there: error 55 at once, not a wait for it to come.
  machine.serialDevices.answers[0] = platform::PortClaim::kInUse;
  Run(" COM1,scan.txt", With([](CaptureSettings& s) {
        s.reconnect = true;
        s.count = 0;
      }));
  EXPECT_EQ(machine.dos.returnCode(), 55);
  EXPECT_EQ(machine.serialDevices.claims, 1);
  EXPECT_TRUE(machine.diagnostics.lines().empty());
}

// An error the capture dealt with (the device not there yet, or gone and back) leaves nothing
// behind: a later error that has no location of its own (242, from DOS error 7) is reported
// without the old one's.
TEST_F(CaptureTest, AnErrorDealtWithLeavesNoLocationForALaterOne) {
  struct Case {
    const char* what;
    void (*before)(sim::SimPc&);
  };
  const Case cases[] = {
      {"not there yet",
       [](sim::SimPc& pc) {
         pc.serialDevices.answers[0] = platform::PortClaim::kUnavailable;
         pc.serialDevices.arrivesAtWait = 1;
         pc.clock.Schedule(kAfterTheOpen, [&pc] { pc.uart(1).Send("A1\r"); });
       }},
      {"gone and back",
       [](sim::SimPc& pc) {
         pc.clock.Schedule(kAfterTheOpen, [&pc] {
           pc.serialDevices.gone[0] = true;
           pc.uart(1).SendBreak();
         });
         pc.clock.Schedule(kAfterTheOpen + 4 * kTick, [&pc] {
           pc.serialDevices.gone[0] = false;
           pc.uart(1).Send("A1\r");
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc pc;
    c.before(pc);
    pc.dos.files.FailCall(DosFunction::kWrite, 1, 0x07);
    pc.dos.SetCommandTail(" COM1,scan.txt");
    CaptureSettings settings;
    settings.reconnect = true;
    settings.count = 1;
    StartProgram(pc.pc(), [&settings](RunTime& runTime) { CaptureProgram(runTime, settings); });
    EXPECT_EQ(pc.dos.returnCode(), 242);
    std::string screen;
    for (int row = 1; row <= 25; ++row) {
      const auto cells = pc.video.RowText(row);
      screen.append(cells.begin(), cells.end()).append("\n");
    }
    EXPECT_NE(screen.find("Error 242"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("pgm-ctr"), std::string::npos) << screen;
  }
}

TEST_F(CaptureTest, AppendGrowsTheFileWhileDevicesAreWrittenAsUsual) {
  std::ofstream(machine.disk() / "SCAN.TXT", std::ios::binary) << "old\r\n";
  DeviceSendsEach({"new\r"});
  Run(" COM1,SCAN.TXT", With([](CaptureSettings& s) { s.append = true; }));
  EXPECT_EQ(DiskFile("SCAN.TXT"), "old\r\nnew\r\n");

  // A line an earlier run left without its end keeps a line of its own, a single byte too.
  std::ofstream(machine.disk() / "ONE.TXT", std::ios::binary) << "x";
  DeviceSendsEach({"new\r"}, machine.clock.now() + kAfterTheOpen);
  Run(" COM1,ONE.TXT", With([](CaptureSettings& s) { s.append = true; }));
  EXPECT_EQ(DiskFile("ONE.TXT"), "x\r\nnew\r\n");

  // A name that only begins as a device's does is a file: appended, its end-of-text mark replaced.
  std::ofstream(machine.disk() / "CONSOLE.TXT", std::ios::binary) << "old\r\n\x1A";
  DeviceSendsEach({"new\r"}, machine.clock.now() + kAfterTheOpen);
  Run(" COM1,CONSOLE.TXT", With([](CaptureSettings& s) { s.append = true; }));
  EXPECT_EQ(DiskFile("CONSOLE.TXT"), "old\r\nnew\r\n");

  // The run time's devices take no append mode; the field still reaches the console.
  DeviceSendsEach({"7\r"}, machine.clock.now() + kAfterTheOpen);
  Run(" COM1,CON", With([](CaptureSettings& s) { s.append = true; }));
  EXPECT_EQ(machine.dos.returnCode(), 0);
  EXPECT_EQ(machine.dos.standardOutput(), "7\r\n");
}

// A hang-up noticed at a record's write, the file moved away meanwhile and another by its name
// made with a line left unended (as another program may).
struct RotationAtWrite : platform::StopRequest {
  void Arm() override {}
  bool Requested() override { return false; }
  bool ReopenRequested() override {
    if (++looks != rotateAt) return false;
    std::filesystem::rename(disk / "SCAN.TXT", disk / "SCAN.OLD");
    std::ofstream(disk / "SCAN.TXT", std::ios::binary) << "XYZ 0123456789";
    return true;
  }
  std::filesystem::path disk;
  int rotateAt = 0;
  int looks = 0;
};

// The records before the hang-up are durable in the moved file before it is closed, and the one
// by the name is started afresh as at the run's start: emptied, or with -a its unended line ended.
TEST_F(CaptureTest, AHangUpMidGroupCommitsTheMovedFileAndStartsTheNewOneAsAtTheStart) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "-a" : "no -a");
    sim::SimPc pc;
    RotationAtWrite rotation;
    rotation.disk = pc.disk();
    rotation.rotateAt = 2;  // at the second record of the burst: the first is not committed yet
    pc.pc().stopRequest = &rotation;
    pc.clock.Schedule(kAfterTheOpen, [&pc] { pc.uart(1).Send("A1\rB2\rC3\r"); });
    pc.dos.SetCommandTail(" COM1,SCAN.TXT");
    CaptureSettings settings;
    settings.count = 3;
    settings.append = append;
    settings.reopenOnHangUp = true;
    StartProgram(pc.pc(), [&settings](RunTime& runTime) { CaptureProgram(runTime, settings); });
    EXPECT_EQ(pc.dos.returnCode(), 0);
    std::ifstream moved(pc.disk() / "SCAN.OLD", std::ios::binary), named(pc.disk() / "SCAN.TXT", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "A1\r\n");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(named), {}), append ? "XYZ 0123456789\r\nB2\r\nC3\r\n" : "B2\r\nC3\r\n");
    // The first file's handle: its write, then its commit, then its close.
    std::string first;
    std::uint16_t handle = 0;
    for (const sim::DosRequest& request : pc.dos.files.requests()) {
      if (handle == 0 && request.function == DosFunction::kWrite && request.value != 0) handle = request.handle;
      if (handle == 0 || request.handle != handle) continue;
      if (request.function == DosFunction::kWrite && request.value != 0) first += 'W';
      if (request.function == DosFunction::kCommitFile) first += 'C';
      if (request.function == DosFunction::kClose) {
        first += 'X';
        break;
      }
    }
    EXPECT_EQ(first, "WCX");
  }
}

// A full disk leaves the file at its last whole line: what of a record, or of the line end an
// append puts after a line left without one, got through is taken off again before the 61.
TEST_F(CaptureTest, AFullDiskLeavesNoPartOfALineBehind) {
  struct Case {
    const char* found;
    std::uint32_t room;
    const char* left;
  };
  const Case cases[] = {{"old\r\n", 3, "old\r\n"}, {"x", 1, "x"}, {"x", 4, "x\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.found) + " with room for " + std::to_string(c.room));
    std::ofstream(machine.disk() / "SCAN.TXT", std::ios::binary) << c.found;
    machine.dos.files.FillDiskAfter(c.room);
    DeviceSendsEach({"new\r"}, machine.clock.now() + kAfterTheOpen);
    Run(" COM1,SCAN.TXT", With([](CaptureSettings& s) { s.append = true; }));
    EXPECT_EQ(machine.dos.returnCode(), 61);
    EXPECT_EQ(DiskFile("SCAN.TXT"), c.left);
  }
}

// A scale polled on an interval: the poll goes every interval whether or not answers come, a
// silence as long as the time-out is said once and polled through, and only the answers the
// filter keeps become records.
TEST_F(CaptureTest, APolledScaleIsAskedEveryIntervalAndASilenceIsNoEnd) {
  const auto polls = [this] {
    const std::vector<std::uint8_t>& sent = machine.uart(1).Transmitted();
    return std::count(sent.begin(), sent.end(), std::uint8_t{'P'});
  };
  // Answers at once and 1.5 s later; between them a silence of more than the 1 s time-out. The
  // LF of the first answer's CR LF starts no answer: the polls go on after it.
  DeviceSendsEach({"US,+0.95kg\r\n"});
  DeviceSendsEach({"ST,+1.00kg\r\n"}, kAfterTheOpen + 1500 * kMillisecond);
  // A pause shorter than the time-out after that: counted from the poll after the answer, no silence.
  DeviceSendsEach({"ST,+1.01kg\r\n"}, kAfterTheOpen + 1650 * kMillisecond);
  Run(" COM1,scale.txt", With([](CaptureSettings& s) {
        s.count = 3;
        s.send = "P\r";
        s.pollTicks = 2;  // about 0.11 s
        s.reading.timeoutTicks = TicksOfSeconds(1.0);
        s.reading.skipFaultyFields = true;
        s.reading.wholeLine = true;
      }));
  EXPECT_EQ(machine.dos.returnCode(), 0);
  EXPECT_EQ(DiskFile("SCALE.TXT"), "US,+0.95kg\r\nST,+1.00kg\r\nST,+1.01kg\r\n");
  // One poll every two ticks for about 1.65 s, not one per answer.
  EXPECT_GE(polls(), 14);
  EXPECT_LE(polls(), 18);
  const std::vector<std::string>& said = machine.diagnostics.lines();
  EXPECT_EQ(std::count(said.begin(), said.end(), "the device has not answered the poll within the time-out: polling on"), 1)
      << ::testing::PrintToString(said);
}

TEST_F(CaptureTest, OnlyStableOrChangedWeighingsBecomeRecords) {
  struct Case {
    std::uint32_t stable;
    bool changed;
    const char* written;
  };
  // A scale in motion, then at rest, then at rest again on a new load.
  const Case cases[] = {
      {0, false, "1.1\r\n1.0\r\n1.0\r\n1.0\r\n2.0\r\n2.0\r\n"},
      {3, false, "1.0\r\n"},
      {2, false, "1.0\r\n1.0\r\n2.0\r\n"},
      {2, true, "1.0\r\n2.0\r\n"},
      {0, true, "1.1\r\n1.0\r\n2.0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stable) + (c.changed ? " changed" : ""));
    sim::SimPc pc;  // a stop asked for stays asked for: each case has a machine of its own
    int i = 0;
    for (const char* answer : {"1.1\r", "1.0\r", "1.0\r", "1.0\r", "2.0\r", "2.0\r"}) {
      pc.clock.Schedule(kAfterTheOpen + i++ * kMillisecond, [&pc, answer] { pc.uart(1).Send(answer); });
    }
    pc.clock.Schedule(kAfterTheOpen + 10 * kMillisecond, [&pc] { pc.stopRequest.Request(); });
    CaptureSettings settings;
    settings.count = 0;
    settings.stableAnswers = c.stable;
    settings.changedOnly = c.changed;
    pc.dos.SetCommandTail(" COM1,w.txt");
    StartProgram(pc.pc(), [&settings](RunTime& runTime) { CaptureProgram(runTime, settings); });
    EXPECT_EQ(pc.dos.returnCode(), 0);
    std::ifstream in(pc.disk() / "W.TXT", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.written);
  }
  // A record followed at once by an answer that is left out is durable before the next wait.
  DeviceSendsEach({"7.5\r7.5\r"});
  std::size_t commitsWhileWaiting = 0;
  machine.clock.Schedule(kAfterTheOpen + 5 * kMillisecond, [&] {
    for (const sim::DosRequest& request : machine.dos.files.requests()) {
      commitsWhileWaiting += request.function == DosFunction::kCommitFile;
    }
  });
  machine.clock.Schedule(kAfterTheOpen + 10 * kMillisecond, [this] { machine.stopRequest.Request(); });
  Run(" COM1,w.txt", With([](CaptureSettings& s) {
        s.count = 0;
        s.changedOnly = true;
      }));
  EXPECT_EQ(DiskFile("W.TXT"), "7.5\r\n");
  EXPECT_EQ(commitsWhileWaiting, 1u);
}

TEST_F(CaptureTest, LineSettingsWholeLinesAndLfEnds) {
  DeviceSendsEach({"ST,GS,+0012.50kg\r\n", "US,GS,+0000.10kg\r\n"});
  Run(" COM1,scale.txt", With([](CaptureSettings& s) {
        s.portOptions = "4800,e,7,1,rs,cs,ds,cd";
        s.count = 2;
        s.reading.wholeLine = true;
        s.lineEnd = LineEnd::kLineFeed;
      }));
  EXPECT_EQ(machine.dos.returnCode(), 0);
  EXPECT_EQ(DiskFile("SCALE.TXT"), "ST,GS,+0012.50kg\nUS,GS,+0000.10kg\n");
  EXPECT_EQ(machine.uart(1).registers().lcr & 0x7F, 0x1A) << "7 data bits, even parity, 1 stop bit";
  EXPECT_EQ(machine.uart(1).divisor(), 24);
}

TEST_F(CaptureTest, AStopEndsTheRunWithStatus0AfterEveryFieldSentBeforeIt) {
  DeviceSendsEach({"A1\r", "B2\r", "C3"});
  // The stop comes while the rest is still on its way in: it is read before the line is quiet.
  machine.clock.Schedule(kAfterTheOpen + 2 * kMillisecond + kMillisecond / 2, [this] { machine.stopRequest.Request(); });
  machine.clock.Schedule(kAfterTheOpen + 4 * kMillisecond, [this] { machine.uart(1).Send("\rD4\r"); });
  Run(" COM1,scan.txt", With([](CaptureSettings& s) { s.count = 0; }));
  EXPECT_TRUE(machine.stopRequest.armed());
  EXPECT_EQ(machine.dos.returnCode(), 0);
  EXPECT_EQ(DiskFile("SCAN.TXT"), "A1\r\nB2\r\nC3\r\nD4\r\n");
}

TEST_F(CaptureTest, ATimestampBeginsEachRecordWithTheTimeItsFieldCame) {
  DeviceSendsEach({"A1\r", "B2\r"});
  machine.clock.Schedule(kAfterTheOpen + kMillisecond / 2, [this] { machine.dos.localTime.millisecond = 124; });
  Run(" COM1,scan.txt", With([](CaptureSettings& s) {
        s.count = 2;
        s.timestamp = true;
        s.lineEnd = LineEnd::kLineFeed;
      }));
  EXPECT_EQ(machine.dos.returnCode(), 0);
  EXPECT_EQ(DiskFile("SCAN.TXT"), "2026-12-24T10:15:03.123+01:00\tA1\n2026-12-24T10:15:03.124+01:00\tB2\n");

  // A delta counts from the record before, the first from nothing.
  DeviceSendsEach({"C3\r", "D4\r"}, machine.clock.now() + kAfterTheOpen);
  machine.clock.Schedule(machine.clock.now() + kAfterTheOpen + kMillisecond / 2,
                         [this] { machine.dos.localTime.millisecond = 374; });
  Run(" COM1,delta.txt", With([](CaptureSettings& s) {
        s.count = 2;
        s.timestamp = true;
        s.timestampForm = TimestampForm::kDelta;
      }));
  EXPECT_EQ(DiskFile("DELTA.TXT"), "0.000\tC3\r\n0.250\tD4\r\n");
}

TEST_F(CaptureTest, ATimeOutEndsTheRunWith24AndKeepsTheFieldsBeforeIt) {
  DeviceSendsEach({"A1\r"});
  Run(" COM1,scan.txt", With([](CaptureSettings& s) {
        s.count = 0;
        s.reading.timeoutTicks = TicksOfSeconds(0.5);
      }));
  EXPECT_EQ(machine.dos.returnCode(), 24);
  EXPECT_EQ(DiskFile("SCAN.TXT"), "A1\r\n");
  EXPECT_TRUE(ScreenShows("Error 24 at pgm-ctr: 545"));
  EXPECT_EQ(machine.uart(1).modemControl(), 0x00);
}

// What a capture told its watcher, each with what the machine had done by then.
struct RecordingProgress final : CaptureProgress {
  explicit RecordingProgress(sim::SimPc& pc) : pc(pc) {}
  void Waiting(RunTime&) override {
    told.push_back("waiting after " + std::to_string(pc.serialDevices.claims) + " claim, " + std::to_string(Writes()) +
                   " writes");
  }
  void Ended(RunTime&, std::uint32_t records, const Text& destination) override {
    told.push_back(std::to_string(records) + " records to " + std::string(destination.begin(), destination.end()) +
                   " after " + std::to_string(Writes()) + " writes");
  }
  int Writes() const {
    int writes = 0;
    for (const sim::DosRequest& request : pc.dos.files.requests()) {
      writes += request.function == DosFunction::kWrite && request.value != 0;
    }
    return writes;
  }
  sim::SimPc& pc;
  std::vector<std::string> told;
};

TEST_F(CaptureTest, TheWatcherIsToldOnceThePortIsOpenAndWhenTheCaptureEndsAsAsked) {
  struct Case {
    const char* what;
    const char* tail;
    std::uint32_t count;
    bool stop;
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      {"the count reached", " COM1,scan.txt", 2, false,
       {"waiting after 1 claim, 0 writes", "2 records to SCAN.TXT after 2 writes"}},
      {"a stop", " COM2,codes.txt", 0, true,
       {"waiting after 1 claim, 0 writes", "3 records to CODES.TXT after 3 writes"}},
      // The destination's open fails before the port is opened: nothing to tell.
      {"an error before the port", " COM1,nowhere\\scan.txt", 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimPc pc;
    const int port = c.tail[4] - '0';
    pc.clock.Schedule(kAfterTheOpen, [&pc, port] { pc.uart(port).Send("A1\rB2\r"); });
    if (c.stop) {
      // What comes while the line is still busy after the stop is a record too.
      pc.clock.Schedule(kAfterTheOpen + kMillisecond, [&pc] { pc.stopRequest.Request(); });
      pc.clock.Schedule(kAfterTheOpen + 2 * kMillisecond, [&pc, port] { pc.uart(port).Send("C3\r"); });
    }
    RecordingProgress progress(pc);
    pc.dos.SetCommandTail(c.tail);
    const CaptureSettings settings = With([&](CaptureSettings& s) {
      s.count = c.count;
      s.progress = &progress;
    });
    StartProgram(pc.pc(), [&settings](RunTime& runTime) { CaptureProgram(runTime, settings); });
    EXPECT_EQ(progress.told, c.told);
  }
}

TEST_F(CaptureTest, AnErrorThatEndsTheCaptureTellsNoEnd) {
  RecordingProgress progress(machine);
  DeviceSendsEach({"A1\r"});
  Run(" COM1,scan.txt", With([&](CaptureSettings& s) {
        s.count = 0;
        s.reading.timeoutTicks = TicksOfSeconds(0.5);
        s.progress = &progress;
      }));
  EXPECT_EQ(machine.dos.returnCode(), 24);
  EXPECT_EQ(progress.told, std::vector<std::string>{"waiting after 1 claim, 0 writes"});
}

// A journal that notes each call with how many writes and commits the destination had by then,
// and refuses the group numbered `refuseAt` (from 1) with `refusal`.
struct RecordingJournal : CaptureJournal {
  explicit RecordingJournal(sim::SimPc& pc) : machine(pc) {}
  std::string Destination() const {
    std::size_t writes = 0, commits = 0;
    for (const sim::DosRequest& request : machine.dos.files.requests()) {
      writes += request.function == DosFunction::kWrite && request.value > 0;  // not the emptying
      commits += request.function == DosFunction::kCommitFile;
    }
    return std::to_string(writes) + " writes, " + std::to_string(commits) + " commits";
  }
  std::uint8_t Keep(const std::vector<JournalRecord>& group, std::optional<std::uint16_t> diskFile) override {
    if (++offered == refuseAt) return refusal;
    std::string note = "keep";
    for (const JournalRecord& record : group) {
      note.append(" ").append(record.field.begin(), record.field.end()).append("@").append(std::to_string(record.completed.millisecond));
      lines.emplace_back(record.line.begin(), record.line.end());
    }
    calls.push_back(note.append(diskFile ? " to a file" : " to no file").append(" after ").append(Destination()));
    return 0;
  }
  void Confirm() override { calls.push_back("confirm after " + Destination()); }
  void Drop() override { calls.push_back("drop after " + Destination()); }
  sim::SimPc& machine;
  std::vector<std::string> calls;
  std::vector<std::string> lines;
  unsigned offered = 0;
  unsigned refuseAt = 0;
  std::uint8_t refusal = 0;
};

TEST_F(CaptureTest, EachGroupIsKeptByTheJournalBeforeTheDestinationHasItAndConfirmedOnceItIsDurable) {
  RecordingJournal journal(machine);
  DeviceSendsEach({"A1\r", "B2,C3\r", "D4\r"});
  machine.clock.Schedule(kAfterTheOpen + kMillisecond / 2, [this] { machine.dos.localTime.millisecond = 124; });
  Run(" COM1,scan.txt", With([&](CaptureSettings& s) {
        s.count = 4;
        s.timestamp = true;
        s.journal = &journal;
      }));
  EXPECT_EQ(machine.dos.returnCode(), 0);
  // The field alone, with the time it was completed; B2 and C3 came together and share a keep,
  // a commit and a confirmation.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{
                               "keep A1@123 to a file after 0 writes, 0 commits", "confirm after 1 writes, 1 commits",
                               "keep B2@124 C3@124 to a file after 1 writes, 1 commits", "confirm after 3 writes, 2 commits",
                               "keep D4@124 to a file after 3 writes, 2 commits", "confirm after 4 writes, 3 commits"}));
  // Each line as the destination has it, timestamp and line end included.
  std::string lines;
  for (const std::string& line : journal.lines) lines += line;
  EXPECT_EQ(lines, DiskFile("SCAN.TXT"));
}

// A line fault after a field, then the device gone or a stop: the field is kept, written and
// confirmed at once, not when the device is back (perhaps hours later), nor never.
TEST_F(CaptureTest, AGroupCutShortByADeviceGoneOrAStopIsKeptAtOnce) {
  for (const bool gone : {true, false}) {
    SCOPED_TRACE(gone ? "the device gone" : "a stop");
    sim::SimPc pc;
    RecordingJournal journal(pc);
    pc.clock.Schedule(kAfterTheOpen, [&pc, gone] {
      pc.uart(1).Send("A1\r");
      pc.uart(1).SendFramingError('x');  // as a line that goes leaves it
      pc.uart(1).Send("B2\r");
      pc.serialDevices.gone[0] = gone;
      if (!gone) pc.stopRequest.Request();
    });
    pc.clock.Schedule(kAfterTheOpen + 20 * kMillisecond, [&pc, &journal] {
      journal.calls.push_back("back");
      pc.serialDevices.gone[0] = false;
      pc.uart(1).Send("C3\r");
    });
    CaptureSettings settings;
    settings.count = gone ? 2 : 0;
    settings.reconnect = true;
    settings.reading.skipFaultyFields = true;
    settings.journal = &journal;
    pc.dos.SetCommandTail(" COM1,scan.txt");
    StartProgram(pc.pc(), [&settings](RunTime& runTime) { CaptureProgram(runTime, settings); });
    EXPECT_EQ(pc.dos.returnCode(), 0);
    ASSERT_GE(journal.calls.size(), 2u);
    EXPECT_EQ(journal.calls[0], "keep A1@123 to a file after 0 writes, 0 commits");
    EXPECT_EQ(journal.calls[1], "confirm after 1 writes, 1 commits");
  }
}

TEST_F(CaptureTest, AGroupTheJournalRefusesEndsTheCaptureWithItsErrorAndNeverReachesTheDestination) {
  for (const std::uint8_t refusal : {std::uint8_t{61}, std::uint8_t{57}}) {
    SCOPED_TRACE(int{refusal});
    sim::SimPc pc;
    RecordingJournal journal(pc);
    journal.refuseAt = 2;
    journal.refusal = refusal;
    for (int i = 0; i < 3; ++i) {
      pc.clock.Schedule(kAfterTheOpen + i * kMillisecond, [&pc, i] { pc.uart(1).Send(std::string("F") + char('1' + i) + "\r"); });
    }
    CaptureSettings settings;
    settings.count = 3;
    settings.journal = &journal;
    pc.dos.SetCommandTail(" COM1,scan.txt");
    StartProgram(pc.pc(), [&settings](RunTime& runTime) { CaptureProgram(runTime, settings); });
    EXPECT_EQ(pc.dos.returnCode(), refusal);
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"keep F1@123 to a file after 0 writes, 0 commits",
                                                       "confirm after 1 writes, 1 commits"}));
    EXPECT_EQ(journal.offered, 2u) << "nothing after the refused record is taken";
    std::ifstream in(pc.disk() / "SCAN.TXT", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "F1\r\n") << "the refused field was written";
    EXPECT_EQ(pc.uart(1).modemControl(), 0x00) << "the port was closed at the end";
  }
}

}  // namespace
}  // namespace scanpipe
