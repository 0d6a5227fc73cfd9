// How long a field takes to reach a focused X11 window through XTest, from the field's first key
// until the window has read its last, on a real Xvfb (us layout): 2,000 ASCII characters, or
// 1,000 x é, which the layout lacks (a lent key code).
//
//   x11_typing [ROUNDS] [ascii|e-acute]    one line a round, then the median

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/keys/key_back_ends.h"
#include "platform/host/process/failure_cause.h"
#include "tests/host/support/x11_receiver_process.h"
#include "tests/host/support/xvfb_server.h"

int main(int argc, char** argv) {
  using namespace scanpipe;
  using Clock = std::chrono::steady_clock;
  if (const std::string missing = testing::XvfbServer::Missing(); !missing.empty()) {
    std::fprintf(stderr, "x11_typing: %s\n", missing.c_str());
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const bool lent = argc > 2 && std::string(argv[2]) == "e-acute";
  std::string field;
  for (int i = 0; i < (lent ? 1000 : 2000); ++i) {
    if (lent) {
      field += "\xC3\xA9";
    } else {
      field += static_cast<char>(' ' + 1 + (i * 7) % 94);
    }
  }
  host::KeyTypingSettings settings;
  settings.plan.charset = host::KeyCharset::kUtf8;
  std::vector<double> took;
  for (int round = 0; round < rounds; ++round) {
    testing::XvfbServer server;
    server.SetLayout("us");
    ::setenv("DISPLAY", server.display().c_str(), 1);
    testing::X11ReceiverProcess receiver(server.display());
    auto keys = host::OpenX11Keys(settings);
    if (!keys) {
      std::fprintf(stderr, "x11_typing: %s\n", host::FailureCause().value_or("no back end").c_str());
      return 1;
    }
    const auto start = Clock::now();
    if (keys->TypeField(field) != host::KeyBackEnd::Typed::kWhole) {
      std::fprintf(stderr, "x11_typing: %s\n", host::FailureCause().value_or("not typed").c_str());
      return 1;
    }
    const std::string received = receiver.WaitFor(field.size() + 1, std::chrono::seconds(60));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const bool exact = received == field + "\r";
    std::printf("round %d: %s and Return in %.1f ms, %s\n", round + 1, lent ? "1000 x e-acute" : "2000 characters",
                ms, exact ? "all received in order" : "NOT received exactly");
    if (!exact) return 1;
    took.push_back(ms);
  }
  std::sort(took.begin(), took.end());
  const double characters = lent ? 1001 : 2001;
  std::printf("median %.1f ms (%.0f characters a second)\n", took[took.size() / 2],
              characters / (took[took.size() / 2] / 1000));
  return 0;
}
