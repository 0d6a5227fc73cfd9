#include "bench/compare/paced_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "bench/compare/child.h"
#include "bench/compare/reader_launch.h"

namespace bench {

namespace {

constexpr const char* kPacedSpeed = "115200";
constexpr const char* kSendingNotice = "sending ";

// Lines from a pipe, as they come: the simulator's notes are read while it works.
class PipeLines {
 public:
  explicit PipeLines(int fd) : fd_(fd) {}
  ~PipeLines() { ::close(fd_); }
  PipeLines(const PipeLines&) = delete;
  PipeLines& operator=(const PipeLines&) = delete;

  // The next line without its end; false at the end of the pipe.
  bool Next(std::string& line) {
    line.clear();
    char c = 0;
    while (::read(fd_, &c, 1) == 1) {
      if (c == '\n') return true;
      line.push_back(c);
    }
    return !line.empty();
  }

 private:
  int fd_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace

TransferResult RunPacedTransfer(const Setting& setting, Reader reader, const std::string& folder,
                                std::size_t digits) {
  TransferResult result;
  int output[2], notes[2];
  if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(notes, O_CLOEXEC) != 0) return result;
  ChildSetup scanner;
  scanner.argv = {setting.programs.scanner, "--print-device-only", "--verbose", "--speed", kPacedSpeed,
                  "--paced", "--open-timeout-ms", "30000", "--linger-ms", "5000", "--cr",
                  "--burst", std::to_string(digits)};
  scanner.output = output[1];
  scanner.errors = notes[1];
  const pid_t simulator = StartChild(scanner);
  ::close(output[1]);
  ::close(notes[1]);
  PipeLines device(output[0]);
  PipeLines simulatorNotes(notes[0]);
  std::string path;
  if (!device.Next(path)) {
    WaitChild(simulator);
    return result;
  }

  // head's user opens the line, sets it with stty and starts head on it; the simulator starts
  // sending once the settings have stayed put for a moment, so head is reading by then.
  ReaderLine line{path, folder, digits + 1, kPacedSpeed, false};
  const int held = reader == Reader::kScanpipe ? -1 : ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  Clock::time_point firstByte{};
  Finished finished;
  {
    LaunchedReader launched(setting, reader, line);
    if (held >= 0) ::close(held);
    if (!launched.started()) return result;
    std::string note;
    while (simulatorNotes.Next(note)) {
      if (note.find(kSendingNotice) != std::string::npos) {
        firstByte = Clock::now();
        break;
      }
    }
    finished = WaitChild(launched.pid());
  }
  while (simulatorNotes.Next(path)) {
  }
  const Finished simulatorEnd = WaitChild(simulator);
  result.ran = EndedWith(finished, 0) && EndedWith(simulatorEnd, 0) && firstByte != Clock::time_point{};
  result.elapsedMs = Milliseconds(finished.at - firstByte);
  result.cpuMs = CpuMilliseconds(finished.usage);
  result.written = ReadFile(folder + "/" + kFieldFile);
  return result;
}

}  // namespace bench
