#pragma once
// A socket pair standing in for /dev/uinput: what is written to one end is read back at the
// other, each write kept apart (a packet socket, as uinput takes each write whole), and its
// input events given as text: "shift down, SYN".

#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/support/key_names.h"

namespace scanpipe::testing {

struct FakeUinput {
  int typed = -1;  // what the writer writes to
  int read = -1;   // what the test reads
  FakeUinput() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    typed = pair[0];
    read = pair[1];
  }
  ~FakeUinput() {
    if (typed >= 0) ::close(typed);
    ::close(read);
  }
  FakeUinput(const FakeUinput&) = delete;
  FakeUinput& operator=(const FakeUinput&) = delete;

  // Each write as its events in text, "shift down, SYN"; empty at the end of the stream or when
  // nothing comes within `wait`.
  std::string NextWrite(int waitMilliseconds = 20000) const {
    pollfd ready{read, POLLIN, 0};
    if (::poll(&ready, 1, waitMilliseconds) != 1) return "";
    input_event events[16];
    const ssize_t size = ::recv(read, events, sizeof events, 0);
    if (size <= 0) return "";
    EXPECT_EQ(size % static_cast<ssize_t>(sizeof(input_event)), 0);
    std::string text;
    for (ssize_t i = 0; i < size / static_cast<ssize_t>(sizeof(input_event)); ++i) {
      const input_event& event = events[i];
      if (!text.empty()) text += ", ";
      if (event.type == EV_SYN && event.code == SYN_REPORT && event.value == 0) {
        text += "SYN";
      } else if (event.type == EV_KEY && (event.value == 0 || event.value == 1)) {
        text += KeyName(event.code) + (event.value == 1 ? " down" : " up");
      } else {
        text.append("type ").append(std::to_string(event.type)).append(" code ").append(std::to_string(event.code));
        text.append(" value ").append(std::to_string(event.value));
      }
    }
    return text;
  }
  // Every write already made, in order.
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (std::string write = NextWrite(0); !write.empty(); write = NextWrite(0)) writes.push_back(write);
    return writes;
  }
};

}  // namespace scanpipe::testing
