#include "wedge/scale_poll.h"

#include <algorithm>

#include "core/diagnose.h"
#include "core/raise_error.h"
#include "core/text.h"
#include "output/write_line.h"
#include "serial/read_com_byte_until.h"
#include "wedge/call_sites.h"

namespace scanpipe {

void ScalePoll::AwaitAnswer(RunTime& runTime, FieldReader& reader, std::uint16_t fileNumber) {
  for (;;) {
    std::uint32_t now = ReadTickCount(runTime);
    if (!lastPollTick_ || now - *lastPollTick_ >= intervalTicks_) {
      {
        CallSite site(runTime, call_site::kCaptureSend);
        WriteText(runTime, fileNumber, TextOf(poll_));
      }
      now = ReadTickCount(runTime);
      lastPollTick_ = now;
      if (!unansweredSince_) unansweredSince_ = now;
    }
    std::uint32_t wait = intervalTicks_ - std::min(intervalTicks_, now - *lastPollTick_);
    // Timed from the first poll since the last answer; none sent since then, nothing to time.
    const bool timed = timeoutTicks_ != 0 && !saidUnanswered_ && unansweredSince_.has_value();
    if (timed) wait = std::min(wait, timeoutTicks_ - std::min(timeoutTicks_, now - *unansweredSince_));
    bool started = false;
    {
      CallSite site(runTime, call_site::kCaptureReadField);
      started = reader.AwaitFieldStart(runTime, fileNumber, wait);
    }
    if (started) return;
    if (timed && ReadTickCount(runTime) - *unansweredSince_ >= timeoutTicks_) {
      Diagnose(runTime, "the device has not answered the poll within the time-out: polling on");
      saidUnanswered_ = true;
    }
  }
}

void ScalePoll::Answered() {
  unansweredSince_.reset();
  saidUnanswered_ = false;
}

}  // namespace scanpipe
