// The host's DOS file layer under the run time: real files, real folders, real file systems.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/raise_error.h"
#include "core/run_time.h"
#include "frame/startup.h"
#include "output/close_file.h"
#include "output/open_file.h"
#include "output/write_line.h"
#include "platform/host/machine/host_cpu.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/files/host_printers.h"
#include "platform/sim/sim_pc.h"

namespace scanpipe {
namespace {

namespace fs = std::filesystem;

// DOS as the simulated PC has it for the process side, with the host's file requests.
class HostFilesDos : public platform::Dos {
 public:
  // Keeps references to both objects, so they must outlive this one.
  HostFilesDos(sim::SimDos& process, host::HostDosFiles& files) : process_(process), files_(files) {}
  std::uint16_t PspSegment() override { return process_.PspSegment(); }
  std::vector<std::uint8_t> CommandTail() override { return process_.CommandTail(); }
  std::vector<std::uint8_t> EnvironmentBlock() override { return process_.EnvironmentBlock(); }
  std::uint16_t GetVersion() override { return process_.GetVersion(); }
  platform::ResizeOutcome ResizeBlock(std::uint16_t segment, std::uint16_t paragraphs) override {
    return process_.ResizeBlock(segment, paragraphs);
  }
  void PrintString(std::span<const std::uint8_t> text) override { process_.PrintString(text); }
  bool CharacterOutput(std::uint8_t character) override { return process_.CharacterOutput(character); }
  void Terminate() override { process_.Terminate(); }
  void TerminateWithCode(std::uint8_t code) override { process_.TerminateWithCode(code); }
  // From here on requests go to files_. A handle has a meaning just in the object that gave it, so
  // the calls that take one must go to the same place as Open and Create, and the extended error
  // must come from there too.
  platform::DosResult<std::uint16_t> Open(const std::uint8_t* name, std::uint8_t mode) override { return files_.Open(name, mode); }
  platform::DosResult<std::uint16_t> Create(const std::uint8_t* name, std::uint16_t attribute) override {
    return files_.Create(name, attribute);
  }
  platform::DosResult<platform::Done> Close(std::uint16_t handle) override { return files_.Close(handle); }
  platform::DosResult<std::uint16_t> Read(std::uint16_t handle, std::span<std::uint8_t> buffer) override {
    return files_.Read(handle, buffer);
  }
  platform::DosResult<std::uint16_t> Write(std::uint16_t handle, std::span<const std::uint8_t> bytes) override {
    return files_.Write(handle, bytes);
  }
  platform::DosResult<std::uint32_t> Seek(std::uint16_t handle, std::uint8_t from, std::int32_t offset) override {
    return files_.Seek(handle, from, offset);
  }
  platform::DosResult<std::uint16_t> GetDeviceInformation(std::uint16_t handle) override {
    return files_.GetDeviceInformation(handle);
  }
  platform::DosResult<platform::Done> SetDeviceInformation(std::uint16_t handle, std::uint16_t info) override {
    return files_.SetDeviceInformation(handle, info);
  }
  platform::DosResult<platform::Done> CommitFile(std::uint16_t handle) override { return files_.CommitFile(handle); }
  std::uint16_t GetExtendedError() override { return files_.GetExtendedError(); }

 private:
  sim::SimDos& process_;
  host::HostDosFiles& files_;
};

// INT 17h through the host's printers.
class HostPrinterBios : public sim::SimBios {
 public:
  // The base class gets the simulated machine's video and printers; PrintCharacter alone is
  // replaced, so the other BIOS calls keep the simulated behaviour.
  HostPrinterBios(sim::SimPc& machine, host::HostPrinters& printers) : SimBios(machine.video, machine.printers), printers_(printers) {}
  std::uint8_t PrintCharacter(std::uint8_t printer, std::uint8_t character) override {
    return printers_.PrintCharacter(printer, character);
  }

 private:
  host::HostPrinters& printers_;
};

// Owns a folder for one test. Declare it before whatever uses the folder: locals are destroyed in
// reverse order, so an open file or a mount inside it is gone before the removal.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device entropy;
    path_ = fs::temp_directory_path() / ("scanpipe-dos-" + std::to_string(entropy()));
    fs::create_directories(path_);
  }
  ~TemporaryFolder() {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A run time whose DOS files are the host's, rooted in `root`.
struct HostDosRunTime {
  // The file layer and the critical error vector set here share machine.cpu, which is how an error
  // met by the one can reach the handler of the other. The handler captures this, so the object
  // must stay where it was built.
  explicit HostDosRunTime(const fs::path& root) : files(machine.cpu, root) {
    runTime.startup.dosVersion = dos.GetVersion();
    machine.cpu.vectorEntry(platform::vectors::kCriticalError) = [this](platform::Registers& registers) {
      CriticalErrorHandler(runTime, registers);
    };
  }

  // Returns the run-time error number that the action raised, or 0 if it raised none. The
  // exception only signals the error; the number is read from the run time. Other exceptions pass
  // through and fail the test.
  int ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const RaisedError&) {
      return runTime.errors.errorNumber;
    }
    return 0;
  }
  // Opens, writes and closes as file number 1. An error in any step leaves by exception and skips
  // the close, so a caller that expects one after the open has to close the file itself.
  void WriteLine(std::string_view name, const Text& field) {
    OpenFile(runTime, 1, TextOf(name), open_mode::kOutput, 128);
    WriteText(runTime, 1, field);
    EndLine(runTime, 1);
    CloseFile(runTime, 1);
  }

  // The order of these members matters, as they are constructed from top to bottom: machine,
  // printers and files must stand before dos, bios and pc, which refer to them, and runTime comes
  // last because it is built on pc.
  sim::SimPc machine;
  host::HostPrinters printers;
  host::HostDosFiles files;
  HostFilesDos dos{machine.dos, files};
  HostPrinterBios bios{machine, printers};
  platform::Pc pc{machine.bus, machine.memory, machine.cpu, bios, dos, machine.serialDevices};
  RunTime runTime{pc};
};

// A missing file and an empty one both give an empty string, so a test that must tell them apart
// needs a check of existence as well.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

const std::uint8_t* Name(const char* name) { return reinterpret_cast<const std::uint8_t*>(name); }

// Both ends are included. The counter is an int because a byte would wrap from 255 to 0 and the
// loop to 255 would not end.
Text AllBytes(int from, int to) {
  Text bytes;
  for (int c = from; c <= to; ++c) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

TEST(HostDosLayerTest, NewFileHoldsExactlyTheBytesWritten) {
  TemporaryFolder root;
  HostDosRunTime host(root.path());
  // The field has all 256 values, among them the carriage return, line feed and 1Ah, so a
  // translation or an early end of file anywhere on the way would show.
  const Text field = AllBytes(0, 255);
  host.WriteLine("scan.txt", field);
  EXPECT_EQ(Contents(root.path() / "SCAN.TXT"), std::string(field.begin(), field.end()) + "\r\n");
  EXPECT_EQ(host.files.openHandles(), 0U);
}

// In DOS a write of no bytes sets the file's size to the handle's position. With "abc" written and
// a seek to 1, the size becomes 1; with nothing written and a seek to 5, the file grows to 5.
TEST(HostDosLayerTest, AWriteOfNoBytesCutsANewFileWhereTheHandleStands) {
  struct Case {
    const char* name;
    std::string before;  // written after the create
    std::int32_t seekTo;
    std::uintmax_t size;
  };
  const Case cases[] = {
      {"EMPTY.TXT", "", 0, 0},    {"GROWN.TXT", "", 5, 5}, {"CUT.TXT", "abc", 1, 1},
      {"BACK.TXT", "abc", 0, 0},
  };
  TemporaryFolder root;
  HostDosRunTime host(root.path());
  for (const Case& c : cases) {
    const auto created = host.files.Create(Name(c.name), 0);
    ASSERT_TRUE(created.ok()) << c.name;
    const std::uint16_t handle = created.value();
    const auto bytes = reinterpret_cast<const std::uint8_t*>(c.before.data());
    // For a case with no text this is itself a write of no bytes, at position 0 of a new file, and
    // leaves the size at 0.
    ASSERT_TRUE(host.files.Write(handle, {bytes, c.before.size()}).ok()) << c.name;
    ASSERT_TRUE(host.files.Seek(handle, platform::seek_from::kStart, c.seekTo).ok()) << c.name;
    ASSERT_TRUE(host.files.Write(handle, {}).ok()) << c.name;
    ASSERT_TRUE(host.files.Close(handle).ok()) << c.name;
    EXPECT_EQ(fs::file_size(root.path() / c.name), c.size) << c.name;
  }
}

TEST(HostDosLayerTest, NamesFindExistingEntriesWithoutRegardToCase) {
  TemporaryFolder root;
  fs::create_directories(root.path() / "Data" / "sub");
  Put(root.path() / "Data" / "sub" / "Scan.txt", "an older and longer text");
  Put(root.path() / "twin.txt", "lower");
  Put(root.path() / "TWIN.TXT", "upper");
  HostDosRunTime host(root.path());

  // Mixes both separators and starts with a backslash, which stands for the root folder given to
  // the layer. The new text is shorter than the old, so a file that was not emptied first would
  // still show the old tail.
  host.WriteLine("\\DATA/SUB\\scan.txt", TextOf("new"));
  EXPECT_EQ(Contents(root.path() / "Data" / "sub" / "Scan.txt"), "new\r\n");
  // The count proves that the existing entry was reused: a second SCAN.TXT beside Scan.txt would
  // make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "Data" / "sub"), fs::directory_iterator{}), 1);

  host.WriteLine("twin.txt", TextOf("exact"));  // upper-cased by the open: the exact match wins
  EXPECT_EQ(Contents(root.path() / "TWIN.TXT"), "exact\r\n");
  EXPECT_EQ(Contents(root.path() / "twin.txt"), "lower");

  // An existing folder keeps its own spelling, while a file that has to be made takes the
  // upper-cased name.
  host.WriteLine("data\\New File.Txt", TextOf("n"));
  EXPECT_TRUE(fs::exists(root.path() / "Data" / "NEW FILE.TXT"));
}

// The file appears in another case than the one asked for, so a create that trusted the earlier
// failed search would make a second entry. It must search again, then empty what it finds.
TEST(HostDosLayerTest, ACreateAfterAFailedOpenFindsAnEntryMadeMeanwhile) {
  TemporaryFolder root;
  HostDosRunTime host(root.path());
  const auto opened = host.files.Open(Name("SCAN.TXT"), 1);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), platform::dos_error::kFileNotFound);
  Put(root.path() / "scan.txt", "old");  // another program, between the open and the create
  const auto created = host.files.Create(Name("SCAN.TXT"), 0);
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(host.files.Close(created.value()).ok());
  EXPECT_FALSE(fs::exists(root.path() / "SCAN.TXT")) << "a second entry beside scan.txt";
  EXPECT_EQ(Contents(root.path() / "scan.txt"), "");
}

TEST(HostDosLayerTest, MissingFolderGives76AndFolderName75) {
  TemporaryFolder root;
  fs::create_directory(root.path() / "folder");
  HostDosRunTime host(root.path());
  EXPECT_EQ(host.ErrorOf([&] { host.WriteLine("NOWHERE\\SCAN.TXT", TextOf("x")); }), 76);
  EXPECT_EQ(host.ErrorOf([&] { host.WriteLine("FOLDER", TextOf("x")); }), 75);
  // FOLDER and one step up is the root again; the second step up would leave it, and is answered
  // as a path not found.
  EXPECT_EQ(host.ErrorOf([&] { host.WriteLine("FOLDER\\..\\..\\OUT.TXT", TextOf("x")); }), 76);
  // A failed open must leave no trace: no entry in the run time's list of open files and no handle
  // in the file layer.
  EXPECT_EQ(host.runTime.files.openFiles, nullptr);
  EXPECT_EQ(host.files.openHandles(), 0U);
  // The extended error is that of the last request to fail, the path that climbed out of the root,
  // and not the folder's before it.
  EXPECT_EQ(host.files.GetExtendedError(), platform::dos_error::kPathNotFound);
}

// A tmpfs of its own, mounted for one test; only root may mount.
class TinyFileSystem {
 public:
  explicit TinyFileSystem(const fs::path& at) : at_(at) {
    fs::create_directory(at_);
    // When this fails, errno is still the one from mount as the test prints its reason for
    // skipping; keep other calls out from between the two.
    mounted_ = ::mount("scanpipe-test", at_.c_str(), "tmpfs", 0, "size=4k,nr_inodes=16") == 0;
  }
  ~TinyFileSystem() {
    // A lazy unmount detaches the tree even if a file on it is still open, so the enclosing folder
    // can be removed afterwards.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool MakeReadOnly() {
    return ::mount("scanpipe-test", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4k") == 0;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(HostDosLayerTest, FullDiskGives61AndKeepsWhatFitted) {
  TemporaryFolder root;
  TinyFileSystem disk(root.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
  HostDosRunTime host(root.path());
  // More than the 4096 bytes the file system holds, so the write must stop part of the way
  // through.
  const Text field(6000, 'F');
  // Opened here and not through WriteLine, because the file has to stay open after the error for
  // its position to be read and its close to be checked.
  OpenFile(host.runTime, 1, TextOf("DISK\\FULL.TXT"), open_mode::kOutput, 128);
  EXPECT_EQ(host.ErrorOf([&] { WriteText(host.runTime, 1, field); }), 61);
  // The position counts the bytes that reached the disk before the error. The exact number is not
  // fixed here, but the file must hold that many in the end.
  const std::uint32_t fitted = FindFile(host.runTime, 1)->position;
  EXPECT_GT(fitted, 0U);
  EXPECT_LT(fitted, field.size());
  EXPECT_EQ(CloseAllFiles(host.runTime), 0);  // as the end of the program closes it
  EXPECT_EQ(Contents(root.path() / "disk" / "FULL.TXT"), std::string(fitted, 'F'));
}

TEST(HostDosLayerTest, ReadOnlyFileSystemGives70) {
  TemporaryFolder root;
  TinyFileSystem disk(root.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
  // Has to be written before the remount. It gives the test an existing file as well as a new
  // name, since one is opened and the other created.
  Put(root.path() / "disk" / "old.txt", "kept");
  if (!disk.MakeReadOnly()) GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
  HostDosRunTime host(root.path());
  EXPECT_EQ(host.ErrorOf([&] { host.WriteLine("DISK\\NEW.TXT", TextOf("x")); }), 70);
  EXPECT_EQ(host.ErrorOf([&] { host.WriteLine("DISK\\OLD.TXT", TextOf("x")); }), 70);
  EXPECT_EQ(Contents(root.path() / "disk" / "old.txt"), "kept");
  EXPECT_EQ(host.runTime.files.openFiles, nullptr);
}

// Uses the file layer without a run time, so the results are plain DOS error codes. A device name
// counts with an extension, a colon or a folder before it, provided that folder exists.
TEST(HostDosLayerTest, DeviceNamesAreCharacterDevicesInEveryFolder) {
  TemporaryFolder root;
  fs::create_directory(root.path() / "sub");
  host::HostCpu cpu;
  host::HostDosFiles files(cpu, root.path());
  for (const char* name : {"NUL", "nul.txt", "SUB\\NUL", "NUL:", "CON", "con.log", "PRN", "LPT1", "lpt3.x"}) {
    const auto handle = files.Open(Name(name), 1);
    ASSERT_TRUE(handle.ok()) << name;
    EXPECT_GE(handle.value(), host::HostDosFiles::kFirstHandle);
    const auto info = files.GetDeviceInformation(handle.value());
    EXPECT_NE(info.value() & platform::device_info::kCharacterDevice, 0) << name;
    EXPECT_TRUE(files.Close(handle.value()).ok());
  }
  const auto nul = files.Create(Name("NUL"), 0);
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  // NUL reports the 3 bytes as written and keeps none of them; the two checks below make sure that
  // no file named NUL was made.
  EXPECT_EQ(files.Write(nul.value(), bytes).value(), 3);
  EXPECT_TRUE(fs::is_empty(root.path() / "sub"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator{}), 1);

  // The serial ports are the run time's own, not DOS's; a device name in a missing folder is not found.
  EXPECT_EQ(files.Open(Name("COM1"), 1).error(), platform::dos_error::kAccessDenied);
  EXPECT_EQ(files.Open(Name("AUX"), 1).error(), platform::dos_error::kAccessDenied);
  EXPECT_EQ(files.Open(Name("NONE\\NUL"), 1).error(), platform::dos_error::kPathNotFound);
  EXPECT_EQ(files.GetExtendedError(), platform::dos_error::kPathNotFound);
}

TEST(HostDosLayerTest, HandlesAreNumberedFromFiveUpToDosLimit) {
  TemporaryFolder root;
  host::HostCpu cpu;
  host::HostDosFiles files(cpu, root.path());
  for (std::uint16_t expected = host::HostDosFiles::kFirstHandle; expected < host::HostDosFiles::kHandleLimit; ++expected) {
    EXPECT_EQ(files.Open(Name("NUL"), 1).value(), expected);
  }
  EXPECT_EQ(files.Open(Name("NUL"), 1).error(), platform::dos_error::kTooManyOpenFiles);
  EXPECT_TRUE(files.Close(7).ok());
  // The table was full, so the handle just closed is the one free number and must be given out
  // again.
  EXPECT_EQ(files.Open(Name("NUL"), 1).value(), 7);
  // Handle 4 lies below the first one this layer gives out, so it has nothing to close.
  EXPECT_EQ(files.Close(4).error(), platform::dos_error::kInvalidHandle);
}

// Standard output on a pipe for the length of one action.
std::string StandardOutputOf(const std::function<void()>& action) {
  int pipeEnds[2];
  EXPECT_EQ(::pipe(pipeEnds), 0);
  // Keeps the real standard output under another descriptor, so that it can be put back after the
  // action.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(pipeEnds[1], STDOUT_FILENO);
  ::close(pipeEnds[1]);
  // The pipe is read after the action has returned, so what the action writes must fit into the
  // pipe or it would block. The one use below writes 130 bytes.
  action();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  char buffer[512];
  // Reading ends at the end of file, which comes once no write end is open: one was closed above,
  // and the other went when standard output was put back.
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  return out;
}

TEST(HostDosLayerTest, ConsoleDeviceWritesTheBytesUnchangedToStandardOutput) {
  TemporaryFolder root;
  HostDosRunTime host(root.path());
  // The upper half of the code page, where a conversion to UTF-8 would turn one byte into several.
  const Text field = AllBytes(0x80, 0xFF);
  const std::string out = StandardOutputOf([&] {
    OpenFile(host.runTime, 1, TextOf("CON"), open_mode::kOutput, 128);
    EXPECT_EQ(FindFile(host.runTime, 1)->deviceKind, device_kind::kDosCharacterDevice);
    WriteText(host.runTime, 1, field);
    EndLine(host.runTime, 1);
    CloseFile(host.runTime, 1);
  });
  EXPECT_EQ(out, std::string(field.begin(), field.end()) + "\r\n");
}

// Sets a variable for the length of a scope and then removes it, without bringing back an earlier
// value. The name is kept as a pointer, so pass a literal or something that lives as long.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnvironment() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(HostDosLayerTest, PrinterMappedToAFileReceivesTheLineBreaks) {
  TemporaryFolder root;
  const fs::path paper = root.path() / "paper.txt";
  Put(paper, "earlier\r\n");
  const fs::path second = root.path() / "second.txt";
  Put(second, "");
  // The mappings are in place before the run time and its printers are built below.
  ScopedEnvironment lpt1("SCANPIPE_LPT1", paper.string());
  ScopedEnvironment lpt2("SCANPIPE_LPT2", second.string());
  ScopedEnvironment lpt3("SCANPIPE_LPT3", (root.path() / "absent").string());
  HostDosRunTime host(root.path());

  // One character more than the 80 that fit on a line: the printer opened as LPT1: breaks after
  // the 80th, so the q lands on a line of its own. The text already in the file stays, as output
  // is appended.
  const std::string k80(80, 'p');
  host.WriteLine("LPT1:", TextOf(k80 + "q"));
  host.WriteLine("PRN", TextOf("dos"));  // DOS's own printer device reaches the same printer
  host.WriteLine("LPT2", TextOf("two"));  // and its second one the second
  EXPECT_EQ(Contents(paper), "earlier\r\n" + k80 + "\r\nq\r\ndos\r\n");
  EXPECT_EQ(Contents(second), "two\r\n");

  // An absent printer: the BIOS times out, DOS finds its device not ready.
  const struct {
    const char* name;
    int error;
  } absent[] = {{"LPT3:", 24}, {"LPT3", 71}, {"lpt3.log", 71}};
  for (const auto& c : absent) {
    EXPECT_EQ(host.ErrorOf([&] { host.WriteLine(c.name, TextOf("x")); }), c.error) << c.name;
    // The error may have left file number 1 open, and the next case opens the same number.
    CloseAllFiles(host.runTime);
  }
  // Printing to a mapped path that does not exist must fail, not make a file there.
  EXPECT_FALSE(fs::exists(root.path() / "absent"));
}

}  // namespace
}  // namespace scanpipe
