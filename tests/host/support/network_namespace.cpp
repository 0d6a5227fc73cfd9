/*
 * Makes and removes a network namespace by running ip(8) through the shell, with a failed command
 * turned into an exception. name_ ties the parts together: the namespace, its folder under
 * /etc/netns and the file under /run/netns that Enter opens.
 */
#include "tests/host/support/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace scanpipe::testing {

namespace {

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::filesystem::path ResolverFolder(const std::string& name) { return std::filesystem::path("/etc/netns") / name; }

}  // namespace

void RunShell(const std::string& command) {
  const std::string quiet = command + " 2>&1";
  FILE* pipe = ::popen(quiet.c_str(), "r");
  if (!pipe) Fail("popen");
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
  // pclose returns the shell's wait status, so a non-zero exit and a death by signal both count as
  // failure.
  if (::pclose(pipe) != 0) throw std::runtime_error(command + ": " + output);
}

bool NetworkNamespace::Available() {
  if (::geteuid() != 0 || ::access("/usr/sbin/ip", X_OK) != 0) return false;
  try {
    // Being root may not be enough, for example in a container with fewer capabilities, so one is
    // really made and removed again.
    NetworkNamespace probe("probe");
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The PID keeps test processes apart: "dns" in process 4242 gives scanpipe-dns-4242. Two living at
// once in one process need different purposes, or the second add fails.
NetworkNamespace::NetworkNamespace(const std::string& purpose)
    : name_("scanpipe-" + purpose + "-" + std::to_string(::getpid())) {
  RunShell("/usr/sbin/ip netns add " + name_);
  // The loopback of a new namespace starts down.
  Ip("link set lo up");
}

NetworkNamespace::~NetworkNamespace() {
  try {
    RunShell("/usr/sbin/ip netns delete " + name_);
  } catch (const std::exception&) {
  }
  if (resolver_) {
    std::error_code ignored;
    std::filesystem::remove_all(ResolverFolder(name_), ignored);
  }
}

void NetworkNamespace::SetResolver(const std::string& resolvConf) {
  std::filesystem::create_directories(ResolverFolder(name_));
  resolver_ = true;
  std::ofstream(ResolverFolder(name_) / "resolv.conf") << resolvConf;
}

void NetworkNamespace::Enter(const std::function<void()>& inside) const {
  // setns moves only the calling thread, so the way back is read from thread-self; /proc/self
  // would give the main thread's namespace.
  const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int there = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
  if (home < 0 || there < 0 || ::setns(there, CLONE_NEWNET) != 0) Fail("enter the namespace");
  inside();
  ::setns(home, CLONE_NEWNET);
  ::close(there);
  ::close(home);
}

void NetworkNamespace::Ip(const std::string& arguments) const { RunShell("/usr/sbin/ip -n " + name_ + " " + arguments); }

}  // namespace scanpipe::testing
