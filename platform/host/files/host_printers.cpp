/*
 * Sends single characters to one of three mapped devices or files and turns the outcome into a
 * BIOS status byte. The constructor only stores paths; PrintCharacter has Attach open the target
 * when its slot holds no descriptor, asks a device for its status lines, then has Send write the
 * byte. The descriptor stays in its slot from one character to the next, until the destructor
 * closes it or Send finds the device gone.
 */
#include "platform/host/files/host_printers.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/bios.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

namespace {

namespace status = platform::printer_status;

// How long a printer may keep a character waiting before the BIOS gives up on it.
constexpr std::chrono::milliseconds kPrinterTimeout{10'000};
constexpr std::uint8_t kReady = status::kNotBusy | status::kSelected;
constexpr std::array<const char*, 3> kVariables = {"SCANPIPE_LPT1", "SCANPIPE_LPT2", "SCANPIPE_LPT3"};

// The status lines of a parallel printer, where its driver answers for them.
std::uint8_t LineStatus(int fd) {
  int lines = 0;
  // A driver that refuses this request counts as ready, which leaves the verdict to the write
  // itself.
  if (::ioctl(fd, LPGETSTATUS, &lines) != 0) return kReady;
  // Paper out is tested before the error line, so a printer that signals both gives kOutOfPaper.
  if ((lines & LP_POUTPA) != 0) return status::kOutOfPaper;
  if ((lines & LP_PERRORP) == 0) return status::kIoError;  // the error line is active low
  return kReady;
}

}  // namespace

HostPrinters::HostPrinters() {
  for (std::size_t i = 0; i < printers_.size(); ++i) {
    if (const char* path = std::getenv(kVariables[i])) printers_[i].path = path;
  }
}

HostPrinters::~HostPrinters() {
  for (Printer& printer : printers_) {
    if (printer.fd >= 0) ::close(printer.fd);
  }
}

bool HostPrinters::Attach(Printer& printer, std::size_t number) {
  if (printer.fd >= 0) return true;
  const std::string name = "LPT" + std::to_string(number + 1);
  if (printer.path.empty()) {
    NoteFailureCause(name + " is not mapped (" + kVariables[number] + ")");
    return false;
  }
  const std::string subject = name + " is " + printer.path;
  struct stat found {};
  int result = 0;
  while ((result = ::stat(printer.path.c_str(), &found)) != 0 && errno == EINTR) {
  }
  // A missing file ends here with ENOENT; the open below has no O_CREAT, so a mapping never
  // creates its target.
  if (result != 0) {
    NoteFailureCause(subject, errno);
    return false;
  }
  if (S_ISDIR(found.st_mode)) {
    NoteFailureCause(subject, EISDIR);
    return false;
  }
  // Whatever is not a regular file counts as a device, pipes and terminals included, and so gets
  // the status query and the non-blocking write.
  printer.device = !S_ISREG(found.st_mode);
  // A device is written without blocking, so that a printer that never answers times out.
  const int flags = printer.device ? O_WRONLY | O_NONBLOCK | O_NOCTTY : O_WRONLY | O_APPEND;
  while ((printer.fd = ::open(printer.path.c_str(), flags | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (printer.fd < 0) NoteFailureCause(subject, errno);
  return printer.fd >= 0;
}

std::uint8_t HostPrinters::Send(Printer& printer, std::uint8_t character) {
  // Fixed once per character, so interrupted writes and early wakes do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + kPrinterTimeout;
  for (;;) {
    if (::write(printer.fd, &character, 1) == 1) return kReady;
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN: {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return status::kTimeOut;
        pollfd wait{printer.fd, POLLOUT, 0};
        // Whole seconds and the rest in nanoseconds: 9,500 ms left gives 9 s and 500,000,000 ns.
        const timespec limit{static_cast<time_t>(left.count() / 1000), static_cast<long>(left.count() % 1000) * 1'000'000};
        // The result is not needed: the loop tries the write again and, if that still gives
        // EAGAIN, checks the deadline.
        SleepInPoll(&wait, 1, &limit);
        continue;
      }
      case ENOSPC:  // the parallel port driver's word for paper out
        return status::kOutOfPaper;
      case ENODEV:
      case ENXIO:
        // Unplugged: the next character looks for the printer again.
        ::close(printer.fd);
        // The negative descriptor makes Attach open the kept path again and stops the destructor
        // from closing this one twice.
        printer.fd = -1;
        return status::kTimeOut;
      default:
        return status::kIoError;
    }
  }
}

std::uint8_t HostPrinters::PrintCharacter(std::uint8_t printer, std::uint8_t character) {
  if (printer >= printers_.size()) return status::kTimeOut;
  Printer& target = printers_[printer];
  if (!Attach(target, printer)) return status::kTimeOut;
  if (target.device) {
    const std::uint8_t lines = LineStatus(target.fd);
    if (lines != kReady) return lines;
  }
  return Send(target, character);
}

}  // namespace scanpipe::host
