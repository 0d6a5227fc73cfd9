// The keys typed beside the tools a user would run instead: XTest against `xdotool type --delay 0`
// on a real Xvfb, the Wayland virtual keyboard against `wtype` on headless sway, each into the
// tests' receiving window, for 1,000 x é (outside the us layout), 10,000 ASCII characters and
// x + 60 CJK ideographs + y (more than the spare key codes hold at once).
// The time runs from the first key until the window has read the last; a tool whose window did
// not get the field exactly is said to have lost characters.
//
//   keys_compare    one line a way and a field (needs xdotool and wtype: apt-get install xdotool wtype)

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/host/keys/key_back_ends.h"
#include "platform/host/process/failure_cause.h"
#include "tests/host/support/headless_compositor.h"
#include "tests/host/support/x11_receiver_process.h"
#include "tests/host/support/xvfb_server.h"

namespace {

using namespace scanpipe;
using Clock = std::chrono::steady_clock;

struct Field {
  const char* name;
  std::string text;
};

// A tool's run with the field as its last word; true when it ended well.
bool RunTool(const std::string& command, const std::string& field) {
  const std::string line = command + " '" + field + "' >/dev/null 2>&1";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Report(const char* way, const Field& field, double ms, const std::string& received) {
  const std::string wanted = field.text;
  const bool exact = received == wanted || received == wanted + "\r";
  std::printf("%-28s %-18s %9.1f ms  %s\n", way, field.name, ms,
              exact ? "exact" : ("got " + std::to_string(received.size()) + " of " + std::to_string(wanted.size()) +
                                 " bytes")
                                    .c_str());
}

// Waits until `text()` holds `size` bytes or stops growing for 2 s.
std::string Settle(const std::function<std::string()>& text, std::size_t size) {
  std::string now = text();
  auto quietSince = Clock::now();
  while (now.size() < size && Clock::now() - quietSince < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string next = text();
    if (next.size() != now.size()) quietSince = Clock::now();
    now = next;
  }
  return now;
}

double Since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

}  // namespace

int main() {
  std::string ascii;
  for (int i = 0; i < 10'000; ++i) ascii += static_cast<char>('a' + (i * 7) % 26);
  std::string acute;
  for (int i = 0; i < 1000; ++i) acute += "\xC3\xA9";
  // More distinct characters outside the layout than the spare key codes hold at once.
  std::string cjk = "x";
  for (char32_t c = 0x4E00; c < 0x4E00 + 60; ++c) {
    cjk += static_cast<char>(0xE0 | (c >> 12));
    cjk += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    cjk += static_cast<char>(0x80 | (c & 0x3F));
  }
  cjk += "y";
  const Field fields[] = {{"1000 x e-acute", acute}, {"10000 characters", ascii}, {"x + 60 CJK + y", cjk}};
  host::KeyTypingSettings settings;
  settings.plan.charset = host::KeyCharset::kUtf8;
  settings.plan.lineEnd = host::LineEndKey::kNone;

  if (const std::string missing = testing::XvfbServer::Missing(); missing.empty()) {
    for (const Field& field : fields) {
      for (const bool ours : {true, false}) {
        testing::XvfbServer server;
        server.SetLayout("us");
        ::setenv("DISPLAY", server.display().c_str(), 1);
        testing::X11ReceiverProcess receiver(server.display());
        // Kept until the window has the field: its end waits a settling time before the lent
        // key codes go.
        std::unique_ptr<host::KeyBackEnd> keys;
        const auto start = Clock::now();
        if (ours) {
          keys = host::OpenX11Keys(settings);
          if (!keys || keys->TypeField(field.text) != host::KeyBackEnd::Typed::kWhole) {
            std::printf("X11 keys failed: %s\n", host::FailureCause().value_or("").c_str());
            return 1;
          }
        } else if (!RunTool("xdotool type --delay 0", field.text)) {
          std::printf("xdotool failed (apt-get install xdotool)\n");
          continue;
        }
        const std::string received = Settle([&] { return receiver.Received(); }, field.text.size());
        Report(ours ? "scanpipe X11" : "xdotool type --delay 0", field, Since(start), received);
      }
    }
  } else {
    std::printf("X11: %s\n", missing.c_str());
  }

  using testing::HeadlessCompositor;
  if (const std::string missing = HeadlessCompositor::Missing(HeadlessCompositor::Kind::kSway); missing.empty()) {
    for (const Field& field : fields) {
      for (const bool ours : {true, false}) {
        HeadlessCompositor sway(HeadlessCompositor::Kind::kSway, "us");
        sway.StartReceiver(false);
        ::setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
        std::unique_ptr<host::KeyBackEnd> keys;
        const auto start = Clock::now();
        if (ours) {
          bool offered = false;
          keys = host::OpenWaylandKeys(settings, offered);
          if (!keys || keys->TypeField(field.text) != host::KeyBackEnd::Typed::kWhole) {
            std::printf("Wayland keys failed: %s\n", host::FailureCause().value_or("").c_str());
            return 1;
          }
        } else if (!RunTool("wtype", field.text)) {
          std::printf("wtype failed (apt-get install wtype)\n");
          continue;
        }
        const std::string received = Settle([&] { return sway.Text(); }, field.text.size());
        Report(ours ? "scanpipe Wayland" : "wtype", field, Since(start), received);
      }
    }
  } else {
    std::printf("Wayland: %s\n", missing.c_str());
  }
  return 0;
}
