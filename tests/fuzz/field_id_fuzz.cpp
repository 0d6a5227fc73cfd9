// A message the collector receives: an id only from one JSON object; the same id once its line
// breaks are taken out. A message the spool publishes, whatever its host, port, device and field
// hold, gives back the id it was made with.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "collect/field_id.h"
#include "platform/host/spool/field_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    const std::string message = input.ConsumeRemainingBytesAsString();
    const auto id = scanpipe::host::FieldId(message);
    if (id && scanpipe::host::FieldId(scanpipe::host::OneLine(message)) != id) std::abort();
    return 0;
  }
  scanpipe::host::MessageSource source;
  source.host = input.ConsumeRandomLengthString(32);
  source.port = input.ConsumeRandomLengthString(8);
  source.device = input.ConsumeRandomLengthString(32);
  source.spoolId = input.ConsumeRandomLengthString(16);
  scanpipe::host::SpoolEntry entry;
  entry.seq = input.ConsumeIntegral<std::uint64_t>();
  for (int* part : {&entry.completed.year, &entry.completed.month, &entry.completed.day, &entry.completed.hour,
                    &entry.completed.minute, &entry.completed.second, &entry.completed.millisecond,
                    &entry.completed.utcOffsetMinutes}) {
    *part = input.ConsumeIntegral<std::int32_t>();
  }
  entry.field = input.ConsumeRemainingBytesAsString();
  const std::string message = scanpipe::host::FieldMessage(source, entry);
  if (message.find_first_of("\r\n") != std::string::npos) std::abort();
  if (scanpipe::host::FieldId(message) != scanpipe::host::FieldMessageId(source, entry.seq)) std::abort();
  return 0;
}
