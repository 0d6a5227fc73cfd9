// A new file in a folder of 200,000 entries: DOS names match without regard to case, so a name
// with no exact entry has its folder looked through. scanpipe's whole transfer into that folder
// against `head -n 1 > f` there, and against one plain listing of the folder (`ls -f`), which
// is what looking through it costs at the least.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/compare/child.h"
#include "bench/compare/figures.h"
#include "bench/compare/statistics.h"
#include "bench/compare/transfer.h"

namespace bench {

namespace {

constexpr int kEntries = 200'000;
constexpr double kTarget = 1.2;
constexpr const char* kField = "4006381333931";

// The folder and its empty files, made once a file system and gone at the end.
class LargeFolder {
 public:
  explicit LargeFolder(const std::string& parent) : path_(parent + "/large-folder") {
    ::mkdir(path_.c_str(), 0755);
    for (int entry = 0; entry < kEntries; ++entry) {
      char name[32];
      std::snprintf(name, sizeof name, "/entry-%06d.dat", entry);
      const int fd = ::open((path_ + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  ~LargeFolder() {
    for (int entry = 0; entry < kEntries; ++entry) {
      char name[32];
      std::snprintf(name, sizeof name, "/entry-%06d.dat", entry);
      ::unlink((path_ + name).c_str());
    }
    ::unlink((path_ + "/" + kFieldFile).c_str());
    ::rmdir(path_.c_str());
  }
  LargeFolder(const LargeFolder&) = delete;
  LargeFolder& operator=(const LargeFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

double Listing(const Setting& setting, const std::string& folder) {
  ChildSetup setup;
  setup.argv = {setting.programs.ls, "-f", folder};
  const Clock::time_point start = Clock::now();
  const Finished finished = WaitChild(StartChild(setup));
  return EndedWith(finished, 0) ? Milliseconds(finished.at - start) : 0;
}

void MeasureOn(const Setting& setting, const std::string& label, const std::string& parent, Table& table) {
  const LargeFolder folder(parent);
  const std::string sent = std::string(kField) + "\r\n";
  std::vector<double> scanpipe, head, listing;
  int broken = 0;
  for (int run = 0; run < setting.runs.largeFolder; ++run) {
    const TransferResult own = RunTransfer(setting, {Reader::kScanpipe, folder.path(), sent});
    if (own.ran && own.written == ExpectedFile(Reader::kScanpipe, kField, sent)) {
      scanpipe.push_back(own.elapsedMs);
    } else {
      ++broken;
    }
    const TransferResult line = RunTransfer(setting, {Reader::kHeadLine, folder.path(), sent});
    if (line.ran) head.push_back(line.elapsedMs);
    listing.push_back(Listing(setting, folder.path()));
  }
  const double own = SpreadOf(scanpipe).median;
  std::string cell = Ms(own);
  if (broken > 0) cell.append(" ").append(std::to_string(broken)).append(" failed");
  const std::string figure = "new file among 200,000 entries, " + label;
  table.Add({figure + ", vs head -n 1 > f", cell, Ms(SpreadOf(head).median), Ratio(own / SpreadOf(head).median),
             "(none)", "-"});
  const double listed = SpreadOf(listing).median;
  table.Add({figure + ", vs ls -f of the folder", cell, Ms(listed), Ratio(own / listed), "<= 1.20",
             Met(broken == 0 && listed > 0 && own / listed <= kTarget)});
}

}  // namespace

void MeasureLargeFolder(const Setting& setting, Table& table) {
  MeasureOn(setting, "tmpfs", setting.folders.tmpfs, table);
  MeasureOn(setting, "disk", setting.folders.disk, table);
}

}  // namespace bench
