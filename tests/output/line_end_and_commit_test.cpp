// Lines that end in LF alone, and a file made durable while it stays open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/commit_file.h"
#include "serial/serial_port.h"
#include "tests/output/output_fixture.h"

namespace scanpipe {
namespace {

using sim::DosFunction;
using testing::OutputTest;
using testing::T;

class LineEndAndCommitTest : public OutputTest {};

TEST_F(LineEndAndCommitTest, LfEndsLinesOfFilesConsoleAndPortsWhilePrintersKeepCrLf) {
  Open("SCAN.TXT");
  WriteText(runTime(), 1, T("A1"));
  EndLineWith(runTime(), 1, LineEnd::kLineFeed);
  EXPECT_EQ(FindFile(runTime(), 1)->position, 3u);
  CloseFile(runTime(), 1);
  EXPECT_EQ(DiskFile("SCAN.TXT"), "A1\n");

  for (const char* console : {"CONS:", "CON"}) {  // the run time's console and DOS's
    Open(console);
    WriteText(runTime(), 1, T("B2"));
    EndLineWith(runTime(), 1, LineEnd::kLineFeed);
    CloseFile(runTime(), 1);
  }
  EXPECT_EQ(sim.machine.dos.standardOutput(), "B2\nB2\n");

  Open("LPT1:");
  EndLineWith(runTime(), 1, LineEnd::kLineFeed);
  const auto& printed = sim.machine.printers.received(0);
  EXPECT_EQ(std::string(printed.begin(), printed.end()), "\r\n");
  CloseFile(runTime(), 1);

  InitComPorts(runTime());
  Open("COM2:9600,N,8,1,RS,CS,DS,CD,LF");  // "LF" adds LF after CR; the LF ending stands alone
  EndLineWith(runTime(), 1, LineEnd::kLineFeed);
  EXPECT_EQ(sim.machine.uart(2).Transmitted(), std::vector<std::uint8_t>{0x0A});
  CloseFile(runTime(), 1);
}

TEST_F(LineEndAndCommitTest, CommitReachesDosForADiskFileOnlyAndReportsItsFailure) {
  Open("SCAN.TXT");
  WriteText(runTime(), 1, T("A1"));
  CommitFile(runTime(), 1);
  ASSERT_EQ(files().requestsOf(DosFunction::kCommitFile).size(), 1u);
  EXPECT_EQ(DiskFile("SCAN.TXT"), "A1");

  files().CriticalErrorOnCall(DosFunction::kCommitFile, 1, platform::critical_error::kWriteFault);
  EXPECT_EQ(ErrorOf([&] { CommitFile(runTime(), 1); }), 72);
  EXPECT_NE(FindFile(runTime(), 1), nullptr) << "the file stays open for the end to close";
  CloseFile(runTime(), 1);

  Open("CON");  // a DOS device: nothing held back, no request
  CommitFile(runTime(), 1);
  EXPECT_EQ(files().requestsOf(DosFunction::kCommitFile).size(), 2u);
  CloseFile(runTime(), 1);
  EXPECT_EQ(ErrorOf([&] { CommitFile(runTime(), 1); }), 52);
}

}  // namespace
}  // namespace scanpipe
