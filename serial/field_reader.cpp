#include "serial/field_reader.h"

#include <cmath>

#include "core/file_record.h"
#include "core/run_time.h"
#include "serial/field_syntax.h"
#include "serial/read_com_byte_until.h"

namespace scanpipe {

namespace {
constexpr double kTicksPerSecond = 1'193'182.0 / 65'536.0;
constexpr std::uint32_t kLongestWait = 0x7FFFFFFF;
}  // namespace

std::uint32_t TicksOfSeconds(double seconds) {
  const double ticks = std::ceil(seconds * kTicksPerSecond);
  if (!(ticks > 0)) return 0;
  return ticks >= kLongestWait ? kLongestWait : static_cast<std::uint32_t>(ticks);
}

std::optional<Text> FieldReader::Next(RunTime& runTime, std::uint16_t fileNumber) {
  const FileRecord& record = FieldInputFile(runTime, fileNumber);
  if (reading_.wholeLine) return NextLine(runTime, record);
  const int port = device_kind::PortOf(record.deviceKind);
  const ByteWait wait{reading_.timeoutTicks != 0, reading_.timeoutTicks != 0 ? ReadTickCount(runTime) : 0,
                      reading_.timeoutTicks};
  return ReadFieldFrom(runTime, [&]() {
    CheckFieldFetch(runTime, record);
    return ReadComByteUntil(runTime, port, wait);
  });
}

std::optional<Text> FieldReader::NextLine(RunTime& runTime, const FileRecord& record) {
  using namespace field_byte;
  const int port = device_kind::PortOf(record.deviceKind);
  const ByteWait wait{reading_.timeoutTicks != 0, reading_.timeoutTicks != 0 ? ReadTickCount(runTime) : 0,
                      reading_.timeoutTicks};
  FieldCollector line(runTime);
  bool underWay = false;
  for (;;) {
    CheckFieldFetch(runTime, record);
    const std::optional<std::uint8_t> byte = ReadComByteUntil(runTime, port, wait);
    if (!byte) {
      if (!underWay) return std::nullopt;
      return line.Finish();
    }
    const bool pairedLineFeed = afterCarriageReturn_ && *byte == kLineFeed;
    afterCarriageReturn_ = *byte == kCarriageReturn;
    if (pairedLineFeed) continue;
    if (*byte == kCarriageReturn || *byte == kLineFeed) return line.Finish();
    line.Store(*byte);
    underWay = true;
  }
}

}  // namespace scanpipe
