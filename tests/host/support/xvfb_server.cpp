#include "tests/host/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "tests/host/support/child_process.h"

namespace scanpipe::testing {

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kSetxkbmap = "/usr/bin/setxkbmap";

void Reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string XvfbServer::Missing() {
  if (::access(kXvfb, X_OK) != 0) return "Xvfb is not installed (Debian package xvfb)";
  if (::access(kSetxkbmap, X_OK) != 0) return "setxkbmap is not installed (Debian package x11-xkb-utils)";
  if (std::string(SCANPIPE_X11_RECEIVER_BINARY).empty()) {
    return "the X11 test receiver was not built: libX11's headers are missing (Debian package libx11-dev)";
  }
  return {};
}

XvfbServer::XvfbServer(const std::vector<std::string>& arguments) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  ChildSetup setup;
  setup.argv = {kXvfb, "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "320x200x24"};
  setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
  setup.report = report[1];
  child_ = StartChild(setup);
  ::close(report[1]);
  // It writes its display number and a new line once it takes clients.
  std::string number;
  char byte = 0;
  pollfd watched{report[0], POLLIN, 0};
  while (::poll(&watched, 1, 20'000) > 0 && ::read(report[0], &byte, 1) == 1 && byte != '\n') number += byte;
  ::close(report[0]);
  if (number.empty()) {
    Kill();
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() { Kill(); }

void XvfbServer::Kill() {
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  Reap(child_);
  child_ = -1;
}

void XvfbServer::SetLayout(const std::string& layout, const std::string& variant) const {
  ChildSetup setup;
  setup.argv = {kSetxkbmap, "-display", display_, layout};
  if (!variant.empty()) setup.argv.insert(setup.argv.end(), {"-variant", variant});
  int status = 0;
  const pid_t child = StartChild(setup);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("setxkbmap " + layout + " failed");
}

std::string RunX11Tool(const std::string& display, const std::string& arguments) {
  const std::string command = "DISPLAY=" + display + " " + SCANPIPE_X11_RECEIVER_BINARY + " " + arguments;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[256];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, got);
  if (::pclose(pipe.release()) != 0) throw std::runtime_error(command + " failed: " + output);
  return output;
}

}  // namespace scanpipe::testing
