/*
 * Checks what closing a file asks of DOS, which error comes out and what is left open. The tests
 * open files through the fixture, note the length of the simulated DOS's request log, close, and
 * then read the requests added since. Closing one file raises its error, while closing all returns
 * it. The last test runs a whole program to show that its end closes files too.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/run_time.h"
#include "tests/output/output_fixture.h"

namespace scanpipe {
namespace {

using sim::DosFunction;
using testing::OutputTest;
using testing::T;

class CloseFileTest : public OutputTest {
 protected:
  // The log keeps growing through a test, so the start is its size taken just before the action
  // under test.
  std::vector<DosFunction> FunctionsSince(std::size_t start) const {
    std::vector<DosFunction> functions;
    const auto& log = sim.machine.dos.files.requests();
    for (std::size_t i = start; i < log.size(); ++i) functions.push_back(log[i].function);
    return functions;
  }
};

TEST_F(CloseFileTest, OutputIsCutAtItsPositionAndClosed) {
  PutDiskFile("OUT.TXT", "a much longer old text");
  Open("OUT.TXT");
  WriteText(runTime(), 1, T("new"));
  const std::size_t start = files().requests().size();
  CloseFile(runTime(), 1);
  EXPECT_EQ(FunctionsSince(start), (std::vector{DosFunction::kWrite, DosFunction::kClose}));
  // A DOS write of zero bytes sets the file's length at the current position. Finding just this
  // write also shows that the text had reached DOS before the close.
  EXPECT_EQ(files().requests()[start].value, 0);
  EXPECT_EQ(DiskFile("OUT.TXT"), "new");
  EXPECT_EQ(FindFile(runTime(), 1), nullptr);
  EXPECT_EQ(files().openHandles(), 0U);

  const std::size_t again = files().requests().size();
  CloseFile(runTime(), 1);  // not open: nothing happens
  EXPECT_EQ(files().requests().size(), again);
}

// Appended and random files keep the length they have, so their close sends DOS a single request.
TEST_F(CloseFileTest, OtherModesAndDevicesGetNoCut) {
  PutDiskFile("LOG.TXT", "abc");
  Open("LOG.TXT", open_mode::kAppend);
  std::size_t start = files().requests().size();
  CloseFile(runTime(), 1);
  EXPECT_EQ(FunctionsSince(start), std::vector{DosFunction::kClose});
  Open("R.DAT", open_mode::kRandom, 16);
  start = files().requests().size();
  CloseFile(runTime(), 1);
  EXPECT_EQ(FunctionsSince(start), std::vector{DosFunction::kClose});

  for (const char* device : {"NULL:", "SCRN:", "CONS:", "LPT1:"}) {
    Open(device);
    CloseFile(runTime(), 1);
    EXPECT_EQ(FindFile(runTime(), 1), nullptr);
  }
  // Opening and closing a device without writing must not send it anything, not even a line end.
  EXPECT_TRUE(sim.machine.printers.received(0).empty());
  EXPECT_TRUE(sim.machine.dos.standardOutput().empty());

  // DOS's own device (CON without the run time's colon) has a handle, given back like a file's.
  Open("CON");
  ASSERT_EQ(files().openHandles(), 1U);
  CloseFile(runTime(), 1);
  EXPECT_EQ(files().openHandles(), 0U);
}

TEST_F(CloseFileTest, FailingRequestIsRaisedAfterTheRecordIsGone) {
  // A refused cut gives 75, a close with the drive not ready gives 71, and both together give 71.
  struct Case {
    bool failCut;
    bool failClose;
    int error;
  };
  // The close runs whatever the cut gave; a failing close replaces the cut's error.
  for (const Case& c : {Case{true, false, 75}, Case{false, true, 71}, Case{true, true, 71}}) {
    Open("F.TXT");
    // Set after the open, because opening for output makes a zero-byte write of its own that would
    // use up the fault.
    if (c.failCut) files().FailCall(DosFunction::kWrite, 1, platform::dos_error::kAccessDenied);
    if (c.failClose) files().CriticalErrorOnCall(DosFunction::kClose, 1, platform::critical_error::kNotReady);
    const std::size_t closes = files().requestsOf(DosFunction::kClose).size();
    EXPECT_EQ(ErrorOf([&] { CloseFile(runTime(), 1); }), c.error);
    EXPECT_EQ(files().requestsOf(DosFunction::kClose).size(), closes + 1);
    EXPECT_EQ(FindFile(runTime(), 1), nullptr);
    EXPECT_EQ(files().openHandles(), 0U);
  }
}

TEST_F(CloseFileTest, ErrorLeftByAnEarlierRequestDoesNotFailTheClose) {
  Open("F.TXT");
  // A successful request does not clear raisedError, so the close has to judge by its own requests
  // and not by this field.
  runTime().errors.raisedError = 242;  // an unlocated error stays in raisedError
  EXPECT_EQ(ErrorOf([&] { CloseFile(runTime(), 1); }), 0);
}

TEST_F(CloseFileTest, CloseAllClosesNewestFirstAndStopsAtTheFirstFailure) {
  Open("ONE.TXT", open_mode::kOutput, 128, 1);
  Open("TWO.TXT", open_mode::kOutput, 128, 2);
  Open("THREE.TXT", open_mode::kOutput, 128, 3);
  // Noted now because closing removes the records, and the log identifies files by handle.
  const std::uint16_t oldest = FindFile(runTime(), 1)->dosHandle;
  const std::uint16_t middle = FindFile(runTime(), 2)->dosHandle;
  const std::uint16_t newest = FindFile(runTime(), 3)->dosHandle;
  // Files close in the order 3, 2, 1, so the second close is file 2's. An invalid handle becomes
  // error 51.
  files().FailCall(DosFunction::kClose, 2, platform::dos_error::kInvalidHandle);
  runTime().errors.errorNumber = 69;  // the error being reported stays

  EXPECT_EQ(CloseAllFiles(runTime()), 51);
  const auto closes = files().requestsOf(DosFunction::kClose);
  ASSERT_EQ(closes.size(), 2U);
  EXPECT_EQ(closes[0].handle, newest);
  EXPECT_EQ(closes[1].handle, middle);
  EXPECT_EQ(runTime().errors.errorNumber, 69);
  // File 1 was not reached, so its record and handle must be intact for the next call to close.
  ASSERT_NE(FindFile(runTime(), 1), nullptr);
  EXPECT_EQ(FindFile(runTime(), 1)->dosHandle, oldest);
  EXPECT_EQ(CloseAllFiles(runTime()), 0);
  EXPECT_EQ(runTime().files.openFiles, nullptr);
}

TEST(DiskFullRunTest, EndOfProgramStillClosesTheFileWithWhatFitted) {
  sim::SimPc machine;
  StartProgram(machine.pc(), [&machine](RunTime& runTime) {
    OpenFile(runTime, 1, T("OUT.TXT"), open_mode::kOutput, 128);
    // Five of the 13 digits fit, which leaves "40063". The program does not close the file itself,
    // so the close at the end of the log comes from the program's end.
    machine.dos.files.FillDiskAfter(5);
    WriteText(runTime, 1, T("4006381333931"));
    EndLine(runTime, 1);
  });
  EXPECT_EQ(machine.dos.returnCode(), 61);
  EXPECT_EQ(machine.dos.files.openHandles(), 0U);
  const auto log = machine.dos.files.requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().function, DosFunction::kClose);
  std::ifstream in(machine.disk() / "OUT.TXT", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "40063");
}

}  // namespace
}  // namespace scanpipe
