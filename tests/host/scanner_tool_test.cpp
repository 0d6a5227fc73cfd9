// The scanner simulator as a user meets it: the real tool on its own pseudo-terminal, the test at
// the other end of the line as scanpipe would be (opens the slave, sets it raw, discards what was
// queued before, reads).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace scanpipe::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kBound{10'000};
// Far beyond kBound: a run that ends within kBound ended because the other side closed.
constexpr const char* kLongLinger = "--linger-ms=60000";

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Reads what is waiting on `fd` into `into`, for at most `wait`; false at end of file or error.
bool ReadSome(int fd, std::string& into, milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
}

class ScannerTool {
 public:
  explicit ScannerTool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), SCANPIPE_SCANNER_BINARY);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) Fail("pipe2");
    pid_ = ::fork();
    if (pid_ < 0) Fail("fork");
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~ScannerTool() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
    ::close(stderr_);
  }
  ScannerTool(const ScannerTool&) = delete;
  ScannerTool& operator=(const ScannerTool&) = delete;

  // The tool's first line of output, without its new line; empty if none came within kBound.
  std::string FirstLine() {
    const auto deadline = Clock::now() + kBound;
    while (output_.find('\n') == std::string::npos && Clock::now() < deadline) {
      if (!ReadSome(stdout_, output_, milliseconds(50))) break;
    }
    return output_.substr(0, output_.find('\n'));
  }

  // The exit status, or none if the tool is still running after `bound`.
  std::optional<int> WaitForExit(milliseconds bound = kBound) {
    const auto deadline = Clock::now() + bound;
    while (!status_ && Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        ReadSome(stderr_, errors_, milliseconds(20));
      }
    }
    // The tool has ended: what it wrote to standard error is all in the pipe.
    while (status_ && ReadSome(stderr_, errors_, milliseconds(100))) {
    }
    return status_;
  }

  const std::string& errors() const { return errors_; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string output_;
  std::string errors_;
  std::optional<int> status_;
};

// The other end of the line, opened the way scanpipe opens its port: raw, and what the kernel
// queued before the open thrown away, so bytes sent too early are lost here as they would be there.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (fd_ < 0) Fail("open slave");
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) Fail("tcgetattr");
    ::cfmakeraw(&settings);
    if (::tcsetattr(fd_, TCSANOW, &settings) != 0) Fail("tcsetattr");
    ::tcflush(fd_, TCIFLUSH);
  }
  ~LineReader() { Close(); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Everything that arrives until `count` bytes have come or kBound passes.
  std::string Read(std::size_t count) {
    std::string received;
    const auto deadline = Clock::now() + kBound;
    while (received.size() < count && Clock::now() < deadline) ReadSome(fd_, received, milliseconds(50));
    // A little longer, to see bytes beyond those expected.
    ReadSome(fd_, received, milliseconds(100));
    return received;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string Digits(std::size_t count) {
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + i % 10));
  return digits;
}

struct ScriptCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string expected;
};

void PrintTo(const ScriptCase& script, std::ostream* out) { *out << script.name; }

class ScannerScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScannerScriptTest, TheLineCarriesExactlyTheScriptAndTheToolEndsWhenTheReaderCloses) {
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.push_back("--print-device-only");
  arguments.push_back(kLongLinger);
  ScannerTool tool(arguments);
  const std::string device = tool.FirstLine();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;

  LineReader reader(device);
  EXPECT_EQ(reader.Read(GetParam().expected.size()), GetParam().expected);
  reader.Close();
  EXPECT_EQ(tool.WaitForExit(), 0) << tool.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScannerScriptTest,
    ::testing::Values(
        ScriptCase{"FieldEndsInCrLfByDefault", {"--field", "4006381333931"}, "4006381333931\r\n"},
        ScriptCase{"LineEndAppliesToTheFieldsAfterIt",
                   {"--field", "A", "--cr", "--field", "B", "--crlf", "--field", "C"},
                   "A\r\nB\rC\r\n"},
        ScriptCase{"QuotedFieldKeepsCommasAndLineEnds", {"--cr", "--quoted", "A,\rB"}, "\"A,\rB\"\r"},
        // Far more than a pseudo-terminal buffers: the tool must wait for the reader, not drop.
        ScriptCase{"BurstOfDigitsLargerThanTheLineBuffers", {"--burst", "40000"}, Digits(40000) + "\r\n"},
        ScriptCase{"RawBytesWithSeparators", {"--bytes", "20 20:41,0d 1A ff 00"},
                   std::string("  A\r\x1a\xff\0", 7)},
        ScriptCase{"PacedWithPauseAndBreakInOrder",
                   {"--paced", "--speed", "19200", "--parity", "e", "--data-bits", "7", "--field", "X1",
                    "--delay-ms", "20", "--break", "--bytes", "1A"},
                   "X1\r\n\x1a"}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST(ScannerToolTest, FirstLineNamesTheDeviceForTheChosenPort) {
  ScannerTool tool({"--com", "3", "--open-timeout-ms", "100"});
  EXPECT_EQ(tool.FirstLine().rfind("SCANPIPE_COM3=/dev/pts/", 0), 0u);
  EXPECT_EQ(tool.WaitForExit(), 1);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string message;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class ScannerFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ScannerFailureTest, ExitsOneWithTheReasonOnStandardError) {
  ScannerTool tool(GetParam().arguments);
  EXPECT_EQ(tool.WaitForExit(), 1);
  EXPECT_NE(tool.errors().find(GetParam().message), std::string::npos) << tool.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ScannerFailureTest,
    ::testing::Values(
        FailureCase{"NobodyOpensTheLine", {"--open-timeout-ms", "200", "--field", "1"},
                    "no program opened /dev/pts/"},
        FailureCase{"DeviceThatIsNotATerminal", {"--device", "/dev/null", "--field", "1"},
                    "/dev/null is not a terminal device"},
        FailureCase{"ParityLetterUnknown", {"--parity", "x"}, "--parity takes n, o, e, m or s"},
        FailureCase{"HexWithAnOddDigit", {"--bytes", "0D0"}, "--bytes takes two hex digits"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(ScannerToolTest, ReaderThatClosesBeforeTakingTheBurstFailsTheRun) {
  ScannerTool tool({"--print-device-only", "--burst", "1000000"});
  {
    LineReader reader(tool.FirstLine());
    reader.Read(1);
  }
  EXPECT_EQ(tool.WaitForExit(), 1);
  EXPECT_NE(tool.errors().find("the other side closed"), std::string::npos) << tool.errors();
}

}  // namespace
}  // namespace scanpipe::testing
