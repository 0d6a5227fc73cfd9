// scanpipe-spool-reader FOLDER: opens the spool as a run would and prints what a flush would
// send, then appends one field and prints the seq it got:
//   id SPOOLID
//   entry SEQ HEX-OF-FIELD     (each entry not yet retired, in order)
//   next SEQ
// or "not opened CAUSE" (status 1) / "refused CAUSE" (status 2). For the crash-state checker,
// which runs it on every state a power cut could leave.

#include <cstdio>
#include <limits>

#include "platform/host/spool/spool.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scanpipe-spool-reader FOLDER\n");
    return 2;
  }
  scanpipe::host::SpoolOpen open = scanpipe::host::Spool::Open(argv[1]);
  if (!open.spool) {
    std::printf("not opened %s\n", open.cause.c_str());
    return 1;
  }
  std::printf("id %s\n", open.spool->id().c_str());
  for (const scanpipe::host::SpoolEntry& entry : open.spool->Unretired(0, std::numeric_limits<std::size_t>::max())) {
    std::printf("entry %llu ", static_cast<unsigned long long>(entry.seq));
    for (const char c : entry.field) std::printf("%02x", static_cast<unsigned char>(c));
    std::printf("\n");
  }
  const scanpipe::host::SpoolAppend appended = open.spool->Append({2027, 1, 5, 2, 0, 0, 0, 60}, "new");
  if (!appended) {
    std::printf("refused %s\n", appended.cause.c_str());
    return 2;
  }
  std::printf("next %llu\n", static_cast<unsigned long long>(appended.seq));
  return 0;
}
