// The host's options with the real binary: help and version on standard output, a bad option
// refused with one line, and the diagnostic line after a run-time error.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"
#include "wedge/usage_screen.h"

namespace scanpipe::testing {
namespace {

// Runs the program as a child process with chosen arguments, SCANPIPE_COMn variables and working
// folder, then judges it by exit status and by the text it leaves. Where standard output is a
// pipe, piped() holds it apart from what reached the terminal, so a message on the wrong stream
// fails the test. The two fixtures give the runs a private folder, because captures create files
// named on the command line. Tests that feed data wait until the run has claimed the
// pseudo-terminal, write a record ended by a carriage return, and then wait for the exit.
TEST(OptionsTest, HelpAndVersionGoToStandardOutputWithStatus0) {
  for (const char* help : {"-h", "--help"}) {
    ScanpipeProcess run({.arguments = {help, "COM1"}, .standardOutput = StandardOutput::kPipe});
    EXPECT_EQ(run.WaitForExit(), 0);
    std::string usage;
    // The expected text is the whole table joined by newlines, so the help must hold the usage
    // lines unbroken and in order, not merely each one somewhere.
    for (const std::string_view line : kUsageLines) (usage += line) += '\n';
    EXPECT_TRUE(run.piped().starts_with("Usage: scanpipe [options] DEVICE [DESTINATION]\n")) << run.piped();
    EXPECT_NE(run.piped().find(usage), std::string::npos) << "the DOS program's usage lines" << run.piped();
    for (const char* option : {"--port", "--settings", "--timeout", "--count", "--append", "--whole-line", "--lf", "--list"}) {
      EXPECT_NE(run.piped().find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run.terminal().received(), "") << "nothing on the screen";
  }
  for (const char* version : {"-V", "--version"}) {
    ScanpipeProcess run({.arguments = {version}, .standardOutput = StandardOutput::kPipe});
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_TRUE(run.piped().starts_with("scanpipe ") && run.piped().ends_with("\n")) << run.piped();
    // The first newline is also the last character, which means exactly one line.
    EXPECT_EQ(run.piped().find('\n'), run.piped().size() - 1);
  }
}

// Status 2 marks a command line refused before any capture. The cases cover unknown options,
// malformed or out-of-range numbers, a missing value, port numbers 0 and 5, a mapping without an
// equals sign, a value given to a flag, and empty values.
TEST(OptionsTest, ABadOptionOrValueEndsWithStatus2AndOneLineOnStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {"-x", "COM1"},          {"--bogus", "COM1"},     {"-t", "abc", "COM1"}, {"-t", "0", "COM1"},
      {"--timeout=-1", "COM1"}, {"-t", "1e3", "COM1"},  {"-n", "-1", "COM1"},  {"-n", "5x", "COM1"},
      {"-n"},                  {"-p", "COM5=/dev/x", "COM1"}, {"-p", "COM0=/dev/x", "COM1"}, {"-p", "COM1", "COM1"},
      {"--append=yes", "COM1"}, {"-s", "", "COM1"}, {"--send", "", "COM1"},
  };
  for (const auto& arguments : cases) {
    // The case with "-n" alone has no second word, hence the size check.
    SCOPED_TRACE(arguments.front() + " " + (arguments.size() > 1 ? arguments[1] : ""));
    ScanpipeProcess run({.arguments = arguments, .standardOutput = StandardOutput::kPipe});
    EXPECT_EQ(run.WaitForExit(), 2);
    const std::string said = run.terminal().received();  // standard error is the terminal
    EXPECT_TRUE(said.starts_with("scanpipe: ")) << said;
    // On empty output this would hold as well, since npos equals size() - 1 when the size is 0;
    // the prefix check before it rules that out.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_EQ(run.piped(), "");
  }
}

TEST(OptionsTest, TheListShowsEveryPortsMappingFromTheOptionsAndTheEnvironment) {
  PseudoTerminal terminal;
  ScanpipeProcess run({.arguments = {"-p", "COM2=" + terminal.slaveName(), "-p", "COM1=/dev/ttyUSB-absent\x1b", "--list"},
                       .environment = {{"SCANPIPE_COM3", "socket://127.0.0.1:7"}, {"SCANPIPE_COM4", ""}},
                       .standardOutput = StandardOutput::kPipe});
  EXPECT_EQ(run.WaitForExit(), 0);
  for (const std::string& line : {std::string("\nCOM1 is /dev/ttyUSB-absent\\x1b: not there (No such file or directory)\n"),
                                  "\nCOM2 is " + terminal.slaveName() + ", a pseudo-terminal\n",
                                  std::string("\nCOM3 is socket://127.0.0.1:7\n"),
                                  std::string("\nCOM4 is not mapped: SCANPIPE_COM4 is empty\n")}) {
    EXPECT_NE(run.piped().find(line), std::string::npos) << line << " in " << run.piped();
  }
  EXPECT_FALSE(terminal.WaitUntilClaimed(std::chrono::milliseconds(0))) << "no device is opened";
}

// The values fail in different ways: nothing after the equals sign, an unsupported scheme, a host
// without a port, and a port without a host. The message says --port even though the short form -p
// was given.
TEST(OptionsTest, APortValueThatCannotBeADeviceIsRefusedNamingTheForms) {
  for (const char* value : {"COM1=", "COM2=tcp://localhost:2000", "COM1=rfc2217://localhost", "COM1=socket://:7"}) {
    SCOPED_TRACE(value);
    ScanpipeProcess run({.arguments = {"-p", value, "COM1,CON"}, .standardOutput = StandardOutput::kPipe});
    EXPECT_EQ(run.WaitForExit(), 2);
    const std::string said = run.terminal().received();
    EXPECT_TRUE(said.starts_with(std::string("scanpipe: --port ") + value + ": ")) << said;
    EXPECT_NE(said.find("/dev/ttyUSB0, rfc2217://HOST:PORT or socket://HOST:PORT"), std::string::npos) << said;
    // A refusal here belongs to option parsing, so the run-time report "Error N at pgm-ctr" must
    // not appear.
    EXPECT_EQ(said.find("Error"), std::string::npos) << said;
  }
}

class CommandWordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name make the folder unique, so tests running side by side do not see
    // each other's files. The emptiness check below depends on that.
    folder_ = std::filesystem::temp_directory_path() /
              ("scanpipe-command-words-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

// An option is refused by its position alone: in "-n 1 COM1 -a" the leading option is fine and the
// trailing one is not. Joined flags such as "-aw" and the "--count=3" form are recognised too.
TEST_F(CommandWordsTest, OneOfOurOptionsAfterTheCommandWordIsRefusedBeforeAnythingOpens) {
  PseudoTerminal device;
  const std::vector<std::vector<std::string>> cases = {
      {"COM1,x.txt", "-n", "0"}, {"-n", "1", "COM1", "-a"}, {"COM1,x.txt", "--count=3"},
      {"COM1,x.txt", "--lf"},    {"COM1", "-aw"},           {"COM1,x.txt", "y", "--append"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    // COM1 is mapped to a working terminal, so status 2 cannot be blamed on a port that failed to
    // open.
    ScanpipeProcess run({.arguments = arguments, .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                         .workingDirectory = folder_});
    EXPECT_EQ(run.WaitForExit(), 2);
    const std::string said = run.terminal().received();
    EXPECT_TRUE(said.starts_with("scanpipe: options go before COMn[,destination]: ")) << said;
    EXPECT_EQ(said.find("Usage:"), std::string::npos) << said;
    // The cases share the folder, so a capture file left by one would also fail those after it.
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
  }
}

TEST_F(CommandWordsTest, OtherWordsAfterItStayPartOfTheCommandAsDosReadsThem) {
  // Not ours: the usage screen for a command that is not COMn[,destination].
  ScanpipeProcess unknown({.arguments = {"COM1", "-x"}, .workingDirectory = folder_});
  EXPECT_EQ(unknown.WaitForExit(), 2);
  EXPECT_NE(unknown.terminal().received().find("Usage:"), std::string::npos);
  // After "--" every word is the command's, our options' look-alikes too.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--", "-h"},
                                                   std::vector<std::string>{"--", "COM1", "-a"}}) {
    ScanpipeProcess dashes({.arguments = arguments, .workingDirectory = folder_});
    EXPECT_EQ(dashes.WaitForExit(), 2);
    EXPECT_NE(dashes.terminal().received().find("Usage:"), std::string::npos);
  }
  // A blank and the word after it name the file, as on DOS.
  PseudoTerminal device;
  // The words "COM1,a" and "b.txt" are joined by one blank and put in upper case, giving the
  // single file "A B.TXT".
  ScanpipeProcess named({.arguments = {"COM1,a", "b.txt"}, .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                         .workingDirectory = folder_});
  ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
  // Without a count, one record is enough to end the run with status 0.
  device.Write("7\r");
  EXPECT_EQ(named.WaitForExit(), 0);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "A B.TXT"));
}

class DiagnosticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("scanpipe-diagnostic-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The report line, then the diagnostic, on the terminal that is both screen and standard error.
  void ExpectReportAndCause(const std::vector<std::string>& arguments, const std::string& device, int status,
                            const std::string& cause) {
    // The status is checked twice, as the exit code and as the number in the report line.
    ScanpipeProcess run({.arguments = arguments, .environment = {{"SCANPIPE_COM1", device}}, .workingDirectory = folder_});
    EXPECT_EQ(run.WaitForExit(), status);
    const std::string said = run.terminal().received();
    const std::size_t report = said.find("Error " + std::to_string(status) + " at pgm-ctr: ");
    // The cause must follow the prefix directly and run to the end of the line, so extra text on
    // either side fails.
    const std::size_t diagnostic = said.find("scanpipe: " + cause + "\n");
    EXPECT_NE(report, std::string::npos) << said;
    EXPECT_NE(diagnostic, std::string::npos) << said;
    // A missing diagnostic gives npos, the largest value, and would pass this comparison; the two
    // checks before it are what prove both texts exist.
    EXPECT_LT(report, diagnostic) << said;
  }

  std::filesystem::path folder_;
};

TEST_F(DiagnosticTest, AFailedPortOpenNamesTheDeviceAndTheReason) {
  const std::string missing = (folder_ / "absent").string();
  const std::string fifo = (folder_ / "fifo").string();
  // Nobody opens the other end of the FIFO, so an open that waited for a partner would hang the
  // run instead of giving 68.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The plain command and the one with a count must give the same reports for the same bad device.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"COM1,SCAN.TXT"},
                                                   std::vector<std::string>{"-n", "2", "COM1,SCAN.TXT"}}) {
    ExpectReportAndCause(arguments, missing, 68, "COM1 is " + missing + ": No such file or directory");
    ExpectReportAndCause(arguments, fifo, 68, "COM1 is " + fifo + ": Inappropriate ioctl for device");
    ExpectReportAndCause(arguments, "/dev/null", 68, "COM1 is /dev/null: Inappropriate ioctl for device");
    ExpectReportAndCause(arguments, "", 68, "COM1 is not mapped: SCANPIPE_COM1 is empty");
  }
}

TEST_F(DiagnosticTest, ADeviceAnotherRunHoldsIsNamedAsInUse) {
  PseudoTerminal device;
  ScanpipeProcess holder({.arguments = {"COM1,FIRST.TXT"}, .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                          .workingDirectory = folder_});
  // The second run may start only once the first holds the device; otherwise either of them could
  // be the one refused.
  ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
  // The first run holds the device's UUCP lock where it may make one, and the second names it.
  std::string lockName = device.slaveName().substr(std::string("/dev/").size());
  // A slave named /dev/pts/5 loses "/dev/" and has its slash replaced, so its lock file is
  // LCK..pts_5.
  std::replace(lockName.begin(), lockName.end(), '/', '_');
  // Without write access to /run/lock there is no lock file to read a PID from, and the expected
  // text falls back to "another program".
  const std::string holderNamed = ::access("/run/lock", W_OK) == 0
                                      ? "scanpipe (PID " + std::to_string(holder.pid()) + ", /run/lock/LCK.." + lockName + ")"
                                      : "another program";
  ExpectReportAndCause({"COM1,SECOND.TXT"}, device.slaveName(), 55,
                       "COM1 is " + device.slaveName() + ": in use by " + holderNamed);
  // The refused run must leave the holder undisturbed: it still takes its record and ends
  // normally.
  device.Write("1\r");
  EXPECT_EQ(holder.WaitForExit(), 0);
}

// A missing folder in the path gives 76, while a name that is itself a folder gives 75. Both
// messages show the name in upper case with its backslash, not the host path.
TEST_F(DiagnosticTest, AFailedDestinationNamesItsDosNameAndTheReason) {
  // The capture opens the destination first, so no device is needed to reach it.
  ExpectReportAndCause({"-n", "1", "COM1,nowhere\\scan.txt"}, "", 76, "NOWHERE\\SCAN.TXT: No such file or directory");
  // The folder is created in upper case because the argument "scan.txt" is converted before the
  // open, and host file names are case-sensitive.
  std::filesystem::create_directory(folder_ / "SCAN.TXT");
  ExpectReportAndCause({"-n", "1", "COM1,scan.txt"}, "", 75, "SCAN.TXT: Is a directory");
}

// /dev/full opens normally and fails each write with ENOSPC, so the error appears only after a
// record has arrived.
TEST_F(DiagnosticTest, AWriteThatFindsNoSpaceSaysSo) {
  PseudoTerminal device;
  ScanpipeProcess run({.arguments = {"COM1,/dev/full"}, .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                       .workingDirectory = folder_});
  ASSERT_TRUE(device.WaitUntilClaimed(kPromptly));
  device.Write("1234\r");
  EXPECT_EQ(run.WaitForExit(), 57);
  // Matching both lines as one string shows that the diagnostic follows the report with nothing in
  // between.
  EXPECT_NE(run.terminal().received().find("Error 57 at pgm-ctr: 276\r\nscanpipe: /DEV/FULL: No space left on device\n"),
            std::string::npos)
      << run.terminal().received();
}

TEST_F(DiagnosticTest, AnErrorWithNoHostCauseBehindItIsExplainedByItsNumber) {
  // The capture opens the destination first, so no device is needed to reach it.
  ExpectReportAndCause({"-n", "1", "COM1,KYB"}, "", 54, "the destination takes no output (KYB is the keyboard): add --keys to type the field");
}

}  // namespace
}  // namespace scanpipe::testing
