/*
 * Builds the command line of one reader, readies the serial line for it and starts it, with the
 * probe in front if asked. A constructor that stops early leaves the pid at -1, which is how
 * started() reports failure. The object keeps the redirected output and the probe's report pipe
 * open until it goes, but does not reap the child: the caller waits on pid(). ReaderPid and
 * ReadPeakKib both depend on whether that report pipe exists.
 */
#include "bench/compare/reader_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench/compare/child.h"

namespace bench {

namespace {

constexpr const char* kNoDevice = "";

std::vector<std::string> ReaderArguments(const Setting& setting, Reader reader, const ReaderLine& line) {
  const Programs& programs = setting.programs;
  const std::string count = std::to_string(line.bytes);
  switch (reader) {
    case Reader::kScanpipe:
      return {programs.scanpipe, std::string("COM1,") + kFieldFile};
    case Reader::kHeadLine:
      return {programs.head, "-n", "1"};
    case Reader::kHeadBytes:
      return {programs.head, "-c", count};
    // socat sets the line itself, so no stty runs before it. For 14 bytes at 9600 the address
    // reads OPEN:/dev/pts/3,rawer,b9600,readbytes=14.
    case Reader::kSocatBytes:
      return {programs.socat, "-u", "OPEN:" + line.device + ",rawer,b" + line.speed + ",readbytes=" + count,
              std::string("CREATE:") + kFieldFile};
  }
  return {};
}

bool UsesShellRedirection(Reader reader) { return reader == Reader::kHeadLine || reader == Reader::kHeadBytes; }

}  // namespace

LaunchedReader::LaunchedReader(const Setting& setting, Reader reader, const ReaderLine& line) {
  // A file left by an earlier run is removed first, so that it cannot pass for this run's result.
  const std::string file = line.folder + "/" + kFieldFile;
  ::unlink(file.c_str());
  ChildSetup setup;
  setup.argv = ReaderArguments(setting, reader, line);
  setup.folder = line.folder;
  setup.environment = {"SCANPIPE_COM1=" + line.device, std::string("SCANPIPE_COM2=") + kNoDevice,
                       std::string("SCANPIPE_COM3=") + kNoDevice, std::string("SCANPIPE_COM4=") + kNoDevice};
  int input = -1;
  if (UsesShellRedirection(reader)) {
    // What a user types: `stty -F LINE raw -echo SPEED; head ... < LINE > FIELD.TXT`.
    ChildSetup stty;
    stty.argv = {setting.programs.stty, "-F", line.device, "raw", "-echo", line.speed};
    if (!RunToEnd(stty)) return;
    input = ::open(line.device.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    output_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input < 0 || output_ < 0) return;
    setup.input = input;
    setup.output = output_;
  }
  int reportPipe[2] = {-1, -1};
  if (line.probe) {
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) return;
    setup.argv.insert(setup.argv.begin(), setting.programs.probe);
    setup.report = reportPipe[1];
    report_ = reportPipe[0];
  }
  pid_ = StartChild(setup);
  if (input >= 0) ::close(input);
  // While the parent held this end, ReadPeakKib would never see the end of the pipe.
  if (reportPipe[1] >= 0) ::close(reportPipe[1]);
}

LaunchedReader::~LaunchedReader() {
  if (output_ >= 0) ::close(output_);
  if (report_ >= 0) ::close(report_);
}

pid_t LaunchedReader::ReaderPid() const {
  if (report_ < 0) return pid_;
  // The probe starts its one child at once; the kernel lists it among the probe's children.
  const std::string children = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
  // 5000 looks 200 microseconds apart, at least a second in all; after that the probe's own pid is
  // returned.
  for (int look = 0; look < 5000; ++look) {
    std::ifstream list(children);
    pid_t child = 0;
    if (list >> child) return child;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return pid_;
}

long LaunchedReader::ReadPeakKib() {
  if (report_ < 0) return 0;
  std::string text;
  char buffer[64];
  ssize_t got = 0;
  while ((got = ::read(report_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  // An empty report gives 0, since atol finds no digits.
  return std::atol(text.c_str());
}

}  // namespace bench
