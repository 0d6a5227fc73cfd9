// A field the destination refuses after the spool kept it (standard output a closed pipe: 57)
// is taken out of the spool again: nothing is published that the destination never had.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/host/spool/spool.h"
#include "tests/host/support/free_loopback_port.h"
#include "tests/host/support/line_speed.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

TEST(SpoolRefusedDestinationTest, AGroupTheDestinationRefusedIsNotLeftInTheSpool) {
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-refused.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string spool = pattern + "/spool";
  PseudoTerminal device;
  ScanpipeRun run{.arguments = {"--publish", "mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/scans/COM1",
                                "--spool", spool, "COM1,CON"},
                  .standardOutput = StandardOutput::kPipe,
                  .pipeState = PipeState::kReaderClosed};
  run.environment["SCANPIPE_COM1"] = device.slaveName();
  ScanpipeProcess process(run);
  ASSERT_TRUE(WaitForLineAt9600(device.slave()));
  device.Write("FIELD\r");
  EXPECT_EQ(process.WaitForExit(), 57);
  {
    host::SpoolOpen open = host::Spool::Open(spool);
    ASSERT_TRUE(open.spool) << open.cause;
    EXPECT_EQ(open.spool->unretiredCount(), 0u);
  }
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace scanpipe::testing
