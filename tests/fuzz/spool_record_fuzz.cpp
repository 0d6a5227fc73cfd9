// Segment bytes read back from disk. Whatever they hold, each record taken is the one its bytes
// encode, at its place, in rising seqs, within the whole length. Records written and then cut
// anywhere, as a crash cuts them, read back as the whole ones before the cut, none invented.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/spool/spool_record.h"

namespace {
using scanpipe::host::SpoolEntry;

void CheckDecoded(std::string_view bytes) {
  const scanpipe::host::SpoolRecords records = scanpipe::host::DecodeSpoolRecords(bytes);
  if (records.wholeLength > bytes.size() || records.offsets.size() != records.entries.size()) std::abort();
  for (std::size_t i = 0; i < records.entries.size(); ++i) {
    if (i > 0 && (records.entries[i].seq <= records.entries[i - 1].seq || records.offsets[i] <= records.offsets[i - 1])) {
      std::abort();
    }
    // A record of the current form encodes back to its own bytes; one of the first form is read
    // into the current one, which writes it otherwise.
    if (bytes.substr(records.offsets[i], 4) != "SPR2") continue;
    const std::string again = scanpipe::host::EncodeSpoolRecord(records.entries[i]);
    if (records.offsets[i] + again.size() > records.wholeLength || bytes.substr(records.offsets[i], again.size()) != again) {
      std::abort();
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    CheckDecoded(input.ConsumeRemainingBytesAsString());
    return 0;
  }
  // Records made from the input, their seqs rising as a spool gives them.
  std::vector<SpoolEntry> entries;
  std::vector<std::size_t> ends;
  std::string bytes;
  std::uint64_t seq = input.ConsumeIntegral<std::uint32_t>();
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count; ++i) {
    SpoolEntry entry;
    seq += input.ConsumeIntegralInRange<std::uint64_t>(1, 3);
    entry.seq = seq;
    for (int* part : {&entry.completed.year, &entry.completed.month, &entry.completed.day, &entry.completed.hour,
                      &entry.completed.minute, &entry.completed.second, &entry.completed.millisecond,
                      &entry.completed.utcOffsetMinutes}) {
      *part = input.ConsumeIntegral<std::int32_t>();
    }
    entry.port = input.ConsumeRandomLengthString(8);
    entry.device = input.ConsumeRandomLengthString(16);
    entry.host = input.ConsumeRandomLengthString(16);
    entry.written.path = input.ConsumeRandomLengthString(16);
    entry.written.offset = input.ConsumeIntegral<std::uint64_t>();
    entry.written.length = input.ConsumeIntegral<std::uint32_t>();
    entry.written.checksum = input.ConsumeIntegral<std::uint32_t>();
    entry.field = input.ConsumeRandomLengthString(64);
    bytes += scanpipe::host::EncodeSpoolRecord(entry);
    ends.push_back(bytes.size());
    entries.push_back(std::move(entry));
  }
  const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(0, bytes.size());
  const std::string torn = bytes.substr(0, cut) + input.ConsumeRemainingBytesAsString();
  const scanpipe::host::SpoolRecords records = scanpipe::host::DecodeSpoolRecords(torn);
  // Every record wholly before the cut is read, as it was written; what follows the cut may by
  // chance continue them.
  std::size_t before = 0;
  while (before < entries.size() && ends[before] <= cut) ++before;
  if (records.entries.size() < before) std::abort();
  for (std::size_t i = 0; i < before; ++i) {
    if (!(records.entries[i] == entries[i])) std::abort();
  }
  CheckDecoded(torn);
  return 0;
}
