// Runs in a qemu guest with a real uinput: makes the virtual keyboard, types key plans into it
// and reads back, from its /dev/input/eventN, what the kernel's input layer delivered, printing
// every event on the console as "@@ ..." lines for the host to compare. Linked statically: the
// guest has a kernel, busybox and this. Its input has one job a line:
//
//   type NAME STROKE...          the plan typed at once, the reader opened before the first key
//   kill NAME DOWNS STROKE...    typed slowly by a child killed with SIGTERM after DOWNS presses
//   settle DELAY_US ROUNDS       a reader that finds the node by itself, keys DELAY_US after creation
//
// A STROKE is its modifiers and then its key, evdev codes joined by '+': "42+30" is Shift+A.

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/keys/uinput/key_event_writer.h"
#include "platform/host/keys/uinput/uinput_device.h"
#include "platform/host/process/exit_signals.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKeyboardName = "scanpipe virtual keyboard";

// One line at a time in one write: a child and its parent share the console.
void Say(const std::string& line) {
  const std::string text = "@@ " + line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

std::int64_t NowMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void SleepMicroseconds(std::int64_t microseconds) {
  const timespec pause{static_cast<time_t>(microseconds / 1'000'000), static_cast<long>(microseconds % 1'000'000) * 1000};
  ::nanosleep(&pause, nullptr);
}

std::optional<KeyStroke> ParseStroke(const std::string& word) {
  std::vector<std::uint16_t> codes;
  std::istringstream parts(word);
  std::string part;
  while (std::getline(parts, part, '+')) {
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    codes.push_back(static_cast<std::uint16_t>(std::stoi(part)));
  }
  if (codes.empty()) return std::nullopt;
  KeyStroke stroke;
  stroke.key = codes.back();
  codes.pop_back();
  stroke.modifiers = codes;
  return stroke;
}

std::optional<KeyPlan> ParsePlan(std::istringstream& words) {
  KeyPlan plan;
  std::string word;
  while (words >> word) {
    const auto stroke = ParseStroke(word);
    if (!stroke) return std::nullopt;
    plan.push_back(*stroke);
  }
  return plan;
}

// The keyboard's event node, as the input layer names it in sysfs; empty while there is none.
std::string FindKeyboardNode() {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/sys/class/input"), ::closedir);
  if (!folder) return "";
  while (const dirent* entry = ::readdir(folder.get())) {
    if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
    std::ifstream nameFile(std::string("/sys/class/input/") + entry->d_name + "/device/name");
    std::string name;
    if (std::getline(nameFile, name) && name == kKeyboardName) return std::string("/dev/input/") + entry->d_name;
  }
  return "";
}

// The node opened for reading once it is there, polled every `step`; -1 after five seconds.
int OpenKeyboardNode(std::int64_t stepMicroseconds) {
  const std::int64_t giveUp = NowMicroseconds() + 5'000'000;
  while (NowMicroseconds() < giveUp) {
    const std::string node = FindKeyboardNode();
    if (!node.empty()) {
      const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) return fd;
    }
    SleepMicroseconds(stepMicroseconds);
  }
  return -1;
}

std::string EventText(const input_event& event) {
  return "ev " + std::to_string(event.type) + " " + std::to_string(event.code) + " " + std::to_string(event.value);
}

// Reads events as they come while `child` runs, and those still queued after it has ended;
// `onEvent` sees each. Gives the child's wait status; -1 when it did not end within a minute.
template <typename OnEvent>
int ReadWhileChildRuns(int reader, pid_t child, OnEvent onEvent) {
  int status = -1;
  bool ended = false;
  const std::int64_t giveUp = NowMicroseconds() + 60'000'000;
  while (NowMicroseconds() < giveUp) {
    pollfd ready{reader, POLLIN, 0};
    const int count = ::poll(&ready, 1, ended ? 300 : 20);
    if (count == 1) {
      input_event events[64];
      const ssize_t size = ::read(reader, events, sizeof events);
      for (ssize_t i = 0; i < size / static_cast<ssize_t>(sizeof(input_event)); ++i) onEvent(events[i]);
      continue;
    }
    if (ended) return status;  // quiet after the end: everything is in
    ended = ::waitpid(child, &status, WNOHANG) == child;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

// The keys the input layer holds down for the device.
std::string KeysDown(int reader) {
  std::array<unsigned char, KEY_MAX / 8 + 1> bits{};
  if (::ioctl(reader, EVIOCGKEY(bits.size()), bits.data()) < 0) return "unknown";
  std::string down;
  for (int code = 0; code <= KEY_MAX; ++code) {
    if ((bits[code / 8] & (1 << (code % 8))) != 0) {
      down += ' ';
      down += std::to_string(code);
    }
  }
  return down;
}

// Types `plan` from a child with a pause after every key change, and reads what arrives; with
// `killAfterDowns` the child gets SIGTERM once that many presses have been read. The keyboard
// stays made in this process throughout, so that what reaches the reader after the signal is
// the child's doing, not the kernel's release of a device taken away.
void TypeAndRead(const std::string& name, const KeyPlan& plan, std::chrono::milliseconds pause, int killAfterDowns) {
  Say("begin " + name);
  ClearFailureCause();
  const auto keyboard = UinputKeyboard::Create();
  if (!keyboard) return Say("error " + name + ": " + FailureCause().value_or("no keyboard"));
  const std::int64_t created = NowMicroseconds();
  const int reader = OpenKeyboardNode(100);
  if (reader < 0) return Say("error " + name + ": no event node for the keyboard");
  Say("opened " + name + " " + std::to_string(NowMicroseconds() - created) + " us after creation");
  const pid_t child = ::fork();
  if (child < 0) return Say("error " + name + ": fork");
  if (child == 0) {
    ::close(reader);
    InstallExitSignalHandlers();
    KeyEventWriter writer(keyboard->descriptor(), "/dev/uinput", pause);
    ::_exit(writer.Type(plan) ? 0 : 1);
  }
  int downs = 0;
  const int status = ReadWhileChildRuns(reader, child, [&](const input_event& event) {
    Say(EventText(event));
    if (event.type == EV_KEY && event.value == 1 && ++downs == killAfterDowns) ::kill(child, SIGTERM);
  });
  Say("down " + name + KeysDown(reader));
  Say("status " + name + " " + std::to_string(status < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status)));
  ::close(reader);
  Say("end " + name);
}

// How soon after the device is made may keys be written for a reader that learns of it by
// itself: the reader (a child, as a compositor would be) watches sysfs every 100 us and opens
// the node; the keys are written `delay` after UI_DEV_CREATE returned.
void Settle(std::int64_t delayMicroseconds, int rounds) {
  int arrived = 0;
  std::int64_t latestOpen = 0;
  for (int round = 0; round < rounds; ++round) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return Say("error settle: pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      const int reader = OpenKeyboardNode(100);
      const std::int64_t opened = NowMicroseconds();
      bool got = false;
      const std::int64_t giveUp = opened + 300'000;
      while (reader >= 0 && !got && NowMicroseconds() < giveUp) {
        pollfd ready{reader, POLLIN, 0};
        if (::poll(&ready, 1, 50) != 1) continue;
        input_event events[16];
        const ssize_t size = ::read(reader, events, sizeof events);
        for (ssize_t i = 0; i < size / static_cast<ssize_t>(sizeof(input_event)); ++i) {
          got = got || (events[i].type == EV_KEY && events[i].code == KEY_A && events[i].value == 1);
        }
      }
      const std::int64_t report[2] = {reader < 0 ? -1 : opened, got ? 1 : 0};
      [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], report, sizeof report);
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    SleepMicroseconds(20'000);  // the reader is watching before the device appears
    std::int64_t report[2] = {-1, 0};
    {
      const auto keyboard = UinputKeyboard::Create();
      if (!keyboard) return Say("error settle: " + FailureCause().value_or("no keyboard"));
      const std::int64_t created = NowMicroseconds();
      if (delayMicroseconds > 0) SleepMicroseconds(delayMicroseconds);
      KeyEventWriter writer(keyboard->descriptor(), "/dev/uinput", 0ms);
      if (!writer.Type({{{}, KEY_A}})) return Say("error settle: " + FailureCause().value_or("write"));
      if (::read(pipeFds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report) && report[0] >= 0) {
        latestOpen = std::max(latestOpen, report[0] - created);
      }
      ::waitpid(child, nullptr, 0);
    }
    ::close(pipeFds[0]);
    arrived += static_cast<int>(report[1]);
  }
  Say("settle " + std::to_string(delayMicroseconds) + " us: " + std::to_string(arrived) + " of " +
      std::to_string(rounds) + " first keys arrived; the reader opened at most " + std::to_string(latestOpen) +
      " us after creation");
}

int Run(const char* inputPath) {
  utsname system{};
  ::uname(&system);
  Say(std::string("kernel ") + system.release);
  std::ifstream input(inputPath);
  std::string line;
  while (std::getline(input, line)) {
    std::istringstream words(line);
    std::string job, name;
    words >> job;
    if (job == "type" || job == "kill") {
      int downs = 0;
      words >> name;
      if (job == "kill") words >> downs;
      const auto plan = ParsePlan(words);
      if (!plan) {
        Say("error bad line: " + line);
        continue;
      }
      TypeAndRead(name, *plan, job == "kill" ? 3000ms : 0ms, downs);
    } else if (job == "settle") {
      std::int64_t delay = 0;
      int rounds = 0;
      words >> delay >> rounds;
      Settle(delay, rounds);
    } else if (!job.empty()) {
      Say("error bad line: " + line);
    }
  }
  return 0;
}

}  // namespace
}  // namespace scanpipe::host

int main(int argc, char** argv) { return argc == 2 ? scanpipe::host::Run(argv[1]) : 2; }
