// Segment bytes read back from disk. Whatever they hold, the records taken are exactly those the
// bytes up to their whole length encode. Records written and then cut anywhere, as a crash cuts
// them, read back as the whole ones before the cut, none invented.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/spool/spool_record.h"

namespace {
using scanpipe::host::SpoolEntry;

std::string Encoded(const std::vector<SpoolEntry>& entries) {
  std::string bytes;
  for (const SpoolEntry& entry : entries) bytes += scanpipe::host::EncodeSpoolRecord(entry);
  return bytes;
}

void CheckDecoded(std::string_view bytes) {
  const scanpipe::host::SpoolRecords records = scanpipe::host::DecodeSpoolRecords(bytes);
  if (records.wholeLength > bytes.size() || Encoded(records.entries) != bytes.substr(0, records.wholeLength)) {
    std::abort();
  }
  for (std::size_t i = 1; i < records.entries.size(); ++i) {
    if (records.entries[i].seq <= records.entries[i - 1].seq) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    CheckDecoded(input.ConsumeRemainingBytesAsString());
    return 0;
  }
  // Records made from the input, the seqs mostly rising as a spool gives them; one that does not
  // rise ends what is read, as damage would.
  std::vector<SpoolEntry> entries;
  std::uint64_t seq = input.ConsumeIntegral<std::uint32_t>();
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    SpoolEntry entry;
    seq += input.ConsumeIntegralInRange<std::uint64_t>(0, 3) - (input.ConsumeBool() ? 1 : 0);
    entry.seq = seq;
    for (int* part : {&entry.completed.year, &entry.completed.month, &entry.completed.day, &entry.completed.hour,
                      &entry.completed.minute, &entry.completed.second, &entry.completed.millisecond,
                      &entry.completed.utcOffsetMinutes}) {
      *part = input.ConsumeIntegral<std::int32_t>();
    }
    entry.field = input.ConsumeRandomLengthString(64);
    entries.push_back(std::move(entry));
  }
  const std::string bytes = Encoded(entries);
  const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(0, bytes.size());
  const std::string torn = bytes.substr(0, cut) + input.ConsumeRemainingBytesAsString();
  const scanpipe::host::SpoolRecords records = scanpipe::host::DecodeSpoolRecords(torn);
  // Every record wholly before the cut is read up to the first whose seq does not rise; what
  // follows the cut may by chance continue them.
  std::size_t before = 0;
  for (std::size_t end = 0; before < entries.size(); ++before) {
    end += scanpipe::host::kSpoolRecordHeader + entries[before].field.size();
    if (end > cut || (before > 0 && entries[before].seq <= entries[before - 1].seq)) break;
  }
  if (records.entries.size() < before) std::abort();
  for (std::size_t i = 0; i < before; ++i) {
    if (!(records.entries[i] == entries[i])) std::abort();
  }
  CheckDecoded(torn);
  return 0;
}
