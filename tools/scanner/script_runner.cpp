#include "tools/scanner/script_runner.h"

#include <poll.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "tools/scanner/scanner_error.h"

namespace scanpipe::scanner {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWritableLookMs = 20;

class Sender {
 public:
  Sender(ScannerDevice& device, OtherSide& otherSide, const Pacing& pacing)
      : device_(device), otherSide_(otherSide), pacing_(pacing),
        characterTime_(CharacterTime(pacing.format)), nextByteAt_(Clock::now()) {}

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // Paced: one byte a character time, never faster to catch up after a stall.
      const std::string_view chunk = pacing_.paced ? bytes.substr(0, 1) : bytes;
      if (pacing_.paced) std::this_thread::sleep_until(nextByteAt_);
      const std::size_t written = WriteSome(chunk);
      bytes.remove_prefix(written);
      sent_ += written;
      // At 9600 with 8 data bits, no parity and 1 stop bit a character takes 10 bits, about 1.04
      // ms; if the write ended 5 ms late, the next byte is due now and the missed slots are
      // dropped.
      if (pacing_.paced) nextByteAt_ = std::max(nextByteAt_ + characterTime_, Clock::now());
    }
  }

  void Pause(std::chrono::milliseconds length) {
    // On a real line the bytes before the pause must have left, or the gap would be shorter.
    device_.Drain();
    std::this_thread::sleep_for(length);
    // Without this the due time would still lie before a long pause, and the second byte after it
    // would follow the first with no gap.
    nextByteAt_ = Clock::now();
  }

  // Waits until the poll has come whole, with what came before it dropped.
  void AwaitPoll(const std::string& poll) {
    const auto giveUpAt = Clock::now() + pacing_.stallLimit;
    for (;;) {
      // Before the other side first opens the line a read finds nobody there too: only a close
      // after an open ends the wait.
      device_.ReadInput(received_);
      if (const std::size_t at = received_.find(poll); at != std::string::npos) {
        received_.erase(0, at + poll.size());
        return;
      }
      if (otherSide_.HasClosed()) throw ScannerError(Unsent("the other side closed " + device_.path() + " before polling"));
      if (Clock::now() >= giveUpAt) {
        throw ScannerError(Unsent("no poll came for " + std::to_string(pacing_.stallLimit.count()) + " ms"));
      }
      pollfd readable{device_.descriptor(), POLLIN, 0};
      if (::poll(&readable, 1, kWritableLookMs) > 0 && (readable.revents & POLLIN) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWritableLookMs));
      }
    }
  }

  std::size_t sent() const { return sent_; }

 private:
  std::size_t WriteSome(std::string_view chunk) {
    // Counted anew for each call, and a call returns as soon as some bytes are taken, so the limit
    // covers time without progress and not the length of the script.
    auto stalledSince = Clock::now();
    for (;;) {
      std::size_t written = 0;
      switch (device_.Write(chunk, written)) {
        case WriteOutcome::kWritten:
          if (written > 0) return written;
          break;
        case WriteOutcome::kGone:
          // A pseudo-terminal's master fails its writes once the other side has closed.
          if (otherSide_.HasClosed()) throw ScannerError(Unsent("the other side closed " + device_.path()));
          throw ScannerError(Unsent("the device went away"));
        case WriteOutcome::kWouldBlock:
          break;
      }
      if (otherSide_.HasClosed()) throw ScannerError(Unsent("the other side closed " + device_.path()));
      if (Clock::now() - stalledSince >= pacing_.stallLimit) {
        throw ScannerError(Unsent("the other side took nothing for " +
                                  std::to_string(pacing_.stallLimit.count()) + " ms"));
      }
      pollfd writable{device_.descriptor(), POLLOUT, 0};
      // A pseudo-terminal nobody holds reports a hang-up at once; look again a little later.
      if (::poll(&writable, 1, kWritableLookMs) > 0 && (writable.revents & POLLOUT) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWritableLookMs));
      }
    }
  }

  std::string Unsent(const std::string& why) const {
    return why + " after " + std::to_string(sent_) + " bytes of the script";
  }

  ScannerDevice& device_;
  OtherSide& otherSide_;
  const Pacing& pacing_;
  std::chrono::nanoseconds characterTime_;
  Clock::time_point nextByteAt_;
  std::size_t sent_ = 0;
  std::string received_;  // what the other side sent that no poll has taken yet
};

}  // namespace

void RunScript(const Script& script, ScannerDevice& device, OtherSide& otherSide, const Pacing& pacing,
               bool verbose, std::FILE* notes) {
  Sender sender(device, otherSide, pacing);
  for (const Step& step : script) {
    std::visit(
        [&](const auto& what) {
          using Kind = std::decay_t<decltype(what)>;
          if constexpr (std::is_same_v<Kind, SendBytes>) {
            if (verbose) std::fprintf(notes, "scanpipe-scanner: sending %zu bytes\n", what.bytes.size());
            sender.Send(what.bytes);
          } else if constexpr (std::is_same_v<Kind, AnswerPoll>) {
            sender.AwaitPoll(what.poll);
            if (verbose) std::fprintf(notes, "scanpipe-scanner: polled; answering with %zu bytes\n", what.reply.size());
            sender.Send(what.reply);
          } else if constexpr (std::is_same_v<Kind, Pause>) {
            if (verbose) std::fprintf(notes, "scanpipe-scanner: pausing %lld ms\n",
                                      static_cast<long long>(what.length.count()));
            sender.Pause(what.length);
          } else {
            device.Drain();
            if (!device.SendBreak()) {
              std::fprintf(notes, "scanpipe-scanner: a pseudo-terminal carries no break; --break sent nothing\n");
            } else if (verbose) {
              std::fprintf(notes, "scanpipe-scanner: sent a break\n");
            }
          }
        },
        step);
  }
  device.Drain();
  if (verbose) std::fprintf(notes, "scanpipe-scanner: sent %zu bytes\n", sender.sent());
}

}  // namespace scanpipe::scanner
