// scanpipe-spool-appender FOLDER FIELD...: appends each field to the spool in FOLDER and prints
// its seq once the append has returned ("3"), or the refusal ("refused 61 spool ...: ..."), so
// that a test can trace a real process's system calls around each append, or make them fail.
// Exits with the last refusal's run-time error, 0 when every field was taken.

#include <cstdio>

#include "platform/host/spool/spool.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scanpipe-spool-appender FOLDER FIELD...\n");
    return 2;
  }
  scanpipe::host::SpoolOpen open = scanpipe::host::Spool::Open(argv[1]);
  if (!open.spool) {
    std::printf("not opened %s\n", open.cause.c_str());
    return 1;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const scanpipe::host::SpoolAppend appended = open.spool->Append({2026, 12, 24, 10, 15, 3, i, 60}, argv[i]);
    if (appended) {
      std::printf("%llu\n", static_cast<unsigned long long>(appended.seq));
    } else {
      std::printf("refused %d %s\n", appended.runTimeError, appended.cause.c_str());
      status = appended.runTimeError;
    }
    std::fflush(stdout);  // one write a field, after its append, for the trace
  }
  return status;
}
