// How much processor time scanpipe uses while it waits for a field: one run whose device sends
// the field at once and one whose device waits five seconds first; the difference is the wait.
// Target: under 5 ms for the five seconds.
//
//   wait_cpu [seconds]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

struct Device {
  int master = -1;
  std::string slave;
  int watch = -1;  // the benchmark's own look at the slave's settings
};

Device OpenDevice() {
  Device device;
  device.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (device.master < 0 || ::grantpt(device.master) != 0 || ::unlockpt(device.master) != 0) {
    std::perror("pseudo-terminal");
    std::exit(1);
  }
  device.slave = ::ptsname(device.master);
  device.watch = ::open(device.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return device;
}

// The run has claimed the device and programmed its line once the speed shows 9600 baud; a field
// sent before the claim would be discarded as stale input.
void WaitUntilPortOpen(int slave) {
  for (;;) {
    termios settings{};
    if (::tcgetattr(slave, &settings) == 0 && cfgetospeed(&settings) == B9600) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

double Milliseconds(const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; }

// CPU time of one run, in milliseconds, with the field sent after `wait`.
double MeasureRun(std::chrono::milliseconds wait) {
  const Device device = OpenDevice();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("SCANPIPE_COM1", device.slave.c_str(), 1);
    for (const char* other : {"SCANPIPE_COM2", "SCANPIPE_COM3", "SCANPIPE_COM4"}) ::setenv(other, "", 1);
    const int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(nothing, STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);
    ::setsid();  // no controlling terminal: the screen goes to standard error, here nowhere
    ::execl(SCANPIPE_BINARY, SCANPIPE_BINARY, "COM1,CON", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  WaitUntilPortOpen(device.watch);
  std::this_thread::sleep_for(wait);
  const char field[] = "1234\r\n";
  if (::write(device.master, field, sizeof field - 1) < 0) std::perror("write");
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  ::close(device.watch);
  ::close(device.master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "scanpipe ended with status %d\n", status);
    std::exit(1);
  }
  return Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const double quick = MeasureRun(std::chrono::milliseconds(0));
  const double waiting = MeasureRun(std::chrono::seconds(seconds));
  std::printf("run without a wait:        %7.2f ms CPU\n", quick);
  std::printf("run with a %d s wait:       %7.2f ms CPU\n", seconds, waiting);
  std::printf("the wait itself:           %7.2f ms CPU (target under 5 ms)\n", waiting - quick);
  return 0;
}
