// Telnet option negotiation with a peer that negotiates the same way: whatever the peer asks, in
// any order, and whatever we ask once of each option we accept (as the device does), the two
// settle within a few exchanges, nothing of ours is left unanswered and both agree on what is on.
// A hostile peer's commands are each answered with at most one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/host/network/telnet_codes.h"
#include "platform/host/network/telnet_options.h"

namespace {
using scanpipe::host::TelnetOptions;
using Side = TelnetOptions::Side;
constexpr std::uint8_t kOptions[] = {0, 3, 44};  // BINARY, SUPPRESS-GO-AHEAD, COM-PORT-OPTION

// Delivers what each side sent to the other until neither has anything to say.
void Settle(TelnetOptions& a, std::vector<std::uint8_t>& toB, TelnetOptions& b, std::vector<std::uint8_t>& toA) {
  for (int round = 0; !toA.empty() || !toB.empty(); ++round) {
    if (round > 16) std::abort();  // a negotiation loop
    std::vector<std::uint8_t> fromA, fromB;
    for (std::size_t at = 0; at + 3 <= toB.size(); at += 3) {
      if (toB[at] != scanpipe::host::telnet::kIac) std::abort();
      b.Receive(toB[at + 1], toB[at + 2], fromB);
    }
    for (std::size_t at = 0; at + 3 <= toA.size(); at += 3) {
      if (toA[at] != scanpipe::host::telnet::kIac) std::abort();
      a.Receive(toA[at + 1], toA[at + 2], fromA);
    }
    toB = std::move(fromA);
    toA = std::move(fromB);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  TelnetOptions ours, theirs;
  bool accepted[2][3] = {};  // ours, by side and option
  for (std::size_t which = 0; which < 3; ++which) {
    for (const Side side : {Side::kUs, Side::kHim}) {
      if (input.ConsumeBool()) theirs.Accept(side, kOptions[which]);
      if ((accepted[side == Side::kUs ? 0 : 1][which] = input.ConsumeBool())) ours.Accept(side, kOptions[which]);
    }
  }
  // Requests from both, some sent before the other's answers arrive.
  std::vector<std::uint8_t> toTheirs, toOurs;
  bool asked[2][3] = {};
  for (int i = 0; i < 12 && input.remaining_bytes() > 0; ++i) {
    const std::uint8_t action = input.ConsumeIntegral<std::uint8_t>();
    const std::size_t which = (action >> 3) % 3;
    const Side side = (action & 2) ? Side::kUs : Side::kHim;
    if (action & 1) {
      // An option refused once is not answered again, so that a peer cannot make us loop: what we
      // ask for, we accept.
      bool& before = asked[(action & 2) ? 0 : 1][which];
      if (!before && accepted[(action & 2) ? 0 : 1][which]) ours.Request(side, kOptions[which], (action & 4) != 0, toTheirs);
      before = true;
    } else {
      theirs.Request(side, kOptions[which], (action & 4) != 0, toOurs);
    }
    if (input.ConsumeBool()) Settle(ours, toTheirs, theirs, toOurs);
  }
  Settle(ours, toTheirs, theirs, toOurs);
  for (const std::uint8_t option : kOptions) {
    if (ours.Pending(Side::kUs, option) || ours.Pending(Side::kHim, option)) std::abort();
    if (ours.Enabled(Side::kUs, option) != theirs.Enabled(Side::kHim, option)) std::abort();
    if (ours.Enabled(Side::kHim, option) != theirs.Enabled(Side::kUs, option)) std::abort();
  }
  // Then anything at all from a peer gone wrong: one answer at most to each command.
  while (input.remaining_bytes() >= 2) {
    std::vector<std::uint8_t> answer;
    ours.Receive(input.ConsumeIntegral<std::uint8_t>(), input.ConsumeIntegral<std::uint8_t>(), answer);
    if (answer.size() > 3) std::abort();
  }
  return 0;
}
