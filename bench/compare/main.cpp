// scanpipe_bench: scanpipe side by side with what a user would run instead on this machine
// (stty and head on the line, socat), in one run, as a table. It measures and prints; it passes
// or fails nothing but its own set-up.
//
//   scanpipe_bench [--quick] [--runs N] [--only FIGURE] [--tmpfs FOLDER] [--disk FOLDER]
//
// FIGURE: latency, wait, long, start-up, memory, folder, network, capture or spool; --only may be given more
// than once.

#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "bench/compare/child.h"
#include "bench/compare/figures.h"
#include "bench/compare/setting.h"
#include "bench/compare/table.h"

namespace {

using namespace bench;

constexpr long kTmpfsMagic = 0x01021994;

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: scanpipe_bench [--quick] [--runs N] [--only latency|wait|long|start-up|memory|folder|network|capture|spool|publish|collect|broker-kills]...\n"
               "                      [--tmpfs FOLDER] [--disk FOLDER]\n");
  std::exit(2);
}

// Used for the report's heading only, so a failed statfs gives "unknown" and the bench goes on. A
// type not listed is shown as its hexadecimal number.
std::string FileSystemType(const std::string& folder) {
  struct statfs about {};
  if (::statfs(folder.c_str(), &about) != 0) return "unknown";
  switch (about.f_type) {
    case kTmpfsMagic: return "tmpfs";
    case 0xEF53: return "ext2/3/4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "type %lx", static_cast<unsigned long>(about.f_type));
      return text;
    }
  }
}

// A scratch folder of the bench's own under `parent`, gone at the end.
class Scratch {
 public:
  explicit Scratch(const std::string& parent) {
    // mkdtemp writes the name it picked over the six X's in place, so the pattern has to be a
    // writable string and is kept as the path afterwards.
    std::string pattern = parent + "/scanpipe-bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror(parent.c_str());
      std::exit(1);
    }
    path_ = pattern;
  }
  ~Scratch() {
    // The overload with an error code does not throw when a file cannot be removed, as a
    // destructor must not.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Ends the program with status 1 when the tool is not on PATH. main calls it before the scratch
// folders are made, so nothing is left behind.
std::string Needed(const std::string& name, const char* install) {
  std::string path = FindProgram(name);
  if (path.empty()) {
    std::fprintf(stderr, "scanpipe_bench: %s is needed (%s)\n", name.c_str(), install);
    std::exit(1);
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  Setting setting;
  std::string tmpfs = "/dev/shm";
  std::string disk = SCANPIPE_BENCH_DISK_FOLDER;
  const std::map<std::string, void (*)(const Setting&, Table&)> figures = {
      {"latency", MeasureLatency}, {"wait", MeasureWaitCpu}, {"long", MeasureLongField},
      {"start-up", MeasureStartUp}, {"memory", MeasurePeakMemory}, {"folder", MeasureLargeFolder},
      {"network", MeasureNetworkLatency}, {"capture", MeasureCaptureRate}, {"spool", MeasureSpoolRate},
      {"publish", MeasurePublishRate}, {"collect", MeasureCollectRate}, {"broker-kills", MeasureBrokerKills}};
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (option == "--quick") {
      setting.runs = {20, 50, 2, 1, 2, setting.runs.waitSeconds, 1, 2, 200};
    } else if (option == "--runs") {
      const int runs = std::atoi(value().c_str());
      if (runs < 1) Usage();
      setting.runs.latency = runs;
      setting.runs.startUp = runs * 3;
    } else if (option == "--only") {
      const std::string figure = value();
      if (figures.count(figure) == 0) Usage();
      only.insert(figure);
    } else if (option == "--tmpfs") {
      tmpfs = value();
    } else if (option == "--disk") {
      disk = value();
    } else {
      Usage();
    }
  }
  setting.programs = {SCANPIPE_BINARY, SCANPIPE_SCANNER_BINARY, SCANPIPE_RSS_PROBE_BINARY,
                      Needed("head", "coreutils"), Needed("stty", "coreutils"),
                      Needed("socat", "apt-get install -y socat"), Needed("ls", "coreutils")};
  const Scratch tmpfsScratch(tmpfs);
  const Scratch diskScratch(disk);
  setting.folders = {tmpfsScratch.path(), diskScratch.path()};

  utsname machine{};
  ::uname(&machine);
  std::printf("scanpipe against the tools a user would pick instead\n");
  std::printf("machine: %u cores (nproc %ld), %s %s\n", std::thread::hardware_concurrency(),
              ::sysconf(_SC_NPROCESSORS_ONLN), machine.sysname, machine.release);
  std::printf("tmpfs:   %s (%s)\n", setting.folders.tmpfs.c_str(), FileSystemType(setting.folders.tmpfs).c_str());
  std::printf("disk:    %s (%s)\n", setting.folders.disk.c_str(), FileSystemType(setting.folders.disk).c_str());
  std::printf("runs:    latency %d, start-up %d, long field %d, paced %d, memory %d, large folder %d; medians, "
              "p90 in brackets\n\n",
              setting.runs.latency, setting.runs.startUp, setting.runs.longField, setting.runs.paced,
              setting.runs.memory, setting.runs.largeFolder);
  std::fflush(stdout);

  Table table;
  try {
    for (const char* figure : {"latency", "wait", "long", "start-up", "memory", "folder", "network", "capture", "spool", "publish", "broker-kills", "collect"}) {
      if (only.empty() || only.count(figure) != 0) figures.at(figure)(setting, table);
    }
  } catch (const std::exception& failure) {  // a pseudo-terminal or a child the bench could not have
    std::fprintf(stderr, "scanpipe_bench: %s\n", failure.what());
    return 1;
  }
  table.Print();
  return 0;
}
