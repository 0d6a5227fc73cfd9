/*
 * Checks how a name, a mode and a record length become an open file, a device or an error. A name
 * is tried against the run time's devices first, and what matches none goes to DOS. The tests then
 * read the file's record, the list of open files and the log of DOS requests, whose order shows
 * the path taken: open, create if not found, reopen if shared, then seek and cut for output. After
 * a failed open neither a record nor a DOS handle may remain.
 */
#include <gtest/gtest.h>

#include <string>

#include "output/cut_file.h"
#include "serial/serial_port.h"
#include "tests/output/output_fixture.h"

namespace scanpipe {
namespace {

using sim::DosFunction;
using testing::OutputTest;

// The high digit of the low byte is DOS's sharing mode: 1 denies others reading and writing, 4
// denies nothing.
constexpr std::uint16_t kOutputWithSharing = 0x8212;  // output, deny read and write
constexpr std::uint16_t kOutputDenyNone = 0x8242;

// Serves the parameterised cases and also a plain loop further down, which leaves out the label.
// The record length is signed so that a negative one can be passed.
struct FailedOpen {
  const char* name;
  std::uint16_t openMode;
  std::int16_t recordLength;
  int error;               // 0: the open succeeds
  const char* label = "";  // the case's name in the test list
};

class OpenFailureTest : public OutputTest, public ::testing::WithParamInterface<FailedOpen> {};
class OpenDosFileTest : public OutputTest {};

TEST_P(OpenFailureTest, RaisesItsNumberAndLeavesNothingOpen) {
  const FailedOpen& c = GetParam();
  // The folder and the file serve the cases that name them: SUB opened as a file, and HERE.TXT
  // reached through SUB and back, in another case than on disk.
  std::filesystem::create_directory(OnDisk("SUB"));
  PutDiskFile("here.txt", "x");
  const int error = ErrorOf([&] { Open(c.name, c.openMode, c.recordLength); });
  EXPECT_EQ(error, c.error) << c.name;
  // A case that opens leaves its record and handle in place, so these checks hold for failures
  // alone.
  if (c.error != 0) {
    EXPECT_EQ(runTime().files.openFiles, nullptr) << c.name;
    EXPECT_EQ(files().openHandles(), 0U) << c.name;
  }
}

// For random files 0 and -1 lie below the valid lengths, and 32722 and 32723 are the two sides of
// the upper limit. Output opens even with length 0. The device cases pair a known name with a mode
// or sharing it does not take. The labels become test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Opens, OpenFailureTest,
    ::testing::Values(
        FailedOpen{"", open_mode::kOutput, 128, 64, "EmptyName"},
        FailedOpen{"A*.TXT", open_mode::kOutput, 128, 64, "StarInTheName"},
        FailedOpen{"A?", open_mode::kOutput, 128, 64, "QuestionMarkInTheName"},
        FailedOpen{"R.DAT", open_mode::kRandom, 0, 5, "RandomRecordLengthZero"},
        FailedOpen{"R.DAT", open_mode::kRandom, -1, 5, "RandomRecordLengthNegative"},
        // Output is cut to length 1 before the test.
        FailedOpen{"O.TXT", open_mode::kOutput, 0, 0, "OutputRecordLengthZeroOpens"},
        FailedOpen{"R.DAT", open_mode::kRandom, 32722, 0, "RandomRecordLength32722Opens"},
        FailedOpen{"R.DAT", open_mode::kRandom, 32723, 15, "RandomRecordLength32723"},
        FailedOpen{"KYBD:", open_mode::kOutput, 128, 54, "KeyboardForOutput"},
        FailedOpen{"LPT1:", open_mode::kInput, 128, 54, "PrinterForInput"},
        FailedOpen{"LPT1:", open_mode::kAppend, 128, 54, "PrinterForAppend"},
        FailedOpen{"NULL:", open_mode::kBinary, 128, 54, "NullDeviceForBinary"},
        FailedOpen{"CONS:", kOutputDenyNone, 128, 54, "ConsoleWithSharing"},
        FailedOpen{"MISSING.TXT", open_mode::kInput, 128, 53, "MissingFileForInput"},
        FailedOpen{"NOPE\\X.TXT", open_mode::kOutput, 128, 76, "MissingFolder"},
        FailedOpen{"SUB", open_mode::kOutput, 128, 75, "FolderAsTheFile"},
        FailedOpen{"C:\\X.TXT", open_mode::kOutput, 128, 68, "DriveLetter"},
        FailedOpen{"COM1", open_mode::kOutput, 128, 75, "DosCom1WithoutColon"},
        FailedOpen{"SUB\\..\\HERE.TXT", open_mode::kInput, 128, 0, "ParentStepInsideTheDiskOpens"},
        FailedOpen{"..\\X.TXT", open_mode::kOutput, 128, 76, "ParentOfTheDisk"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OpenDosFileTest, FileNumberAlreadyOpenGives55) {
  Open("NULL:");
  // The first failing check decides: name, then record length, then the file number, then the
  // record's size.
  const FailedOpen checks[] = {
      {"", open_mode::kOutput, 128, 64}, {"", open_mode::kRandom, 0, 64},
      {"X.DAT", open_mode::kRandom, 0, 5}, {"X.DAT", open_mode::kRandom, 32723, 55},
      {"X.TXT", open_mode::kOutput, 128, 55},
  };
  // The cases break several rules at once to show which is checked first. An empty random name
  // with length 0 gives 64, not 5. Length 0 on the used number gives 5, not 55. Length 32723 gives
  // 55, not the 15 it gives on a free number.
  for (const FailedOpen& c : checks) {
    EXPECT_EQ(ErrorOf([&] { Open(c.name, c.openMode, c.recordLength); }), c.error) << c.name << " " << c.recordLength;
  }
  // The newest record has no older one behind it, so the refused opens added nothing to the list.
  EXPECT_EQ(runTime().files.openFiles->link, nullptr);
  // The same name opens under a free number: what stood in the way was the number, not the name.
  EXPECT_EQ(ErrorOf([&] { Open("X.TXT", open_mode::kOutput, 128, 2); }), 0);
}

TEST_F(OpenDosFileTest, FailureAfterDosOpenedTheFileGivesTheHandleBack) {
  // The seek comes after DOS has handed out a handle, so the failure has to undo more than a
  // refused open does.
  files().CriticalErrorOnCall(DosFunction::kSeek, 1, platform::critical_error::kNotReady);
  EXPECT_EQ(ErrorOf([&] { Open("X.TXT"); }), 71);
  EXPECT_EQ(runTime().files.openFiles, nullptr);
  EXPECT_EQ(files().openHandles(), 0U);
}

// The order of the cases matters. The refused create leaves no NEW.TXT behind, so the second round
// has to create it too and so reaches the close. DOS's "too many open files" becomes 67 in both.
TEST_F(OpenDosFileTest, CreateOrTheCloseAfterItRefusedByDosIsRaised) {
  struct Case {
    DosFunction failing;
    std::uint16_t openMode;
  };
  // The close is the one that gives up the create's handle so the file can be opened shared.
  for (const Case& c : {Case{DosFunction::kCreate, open_mode::kOutput}, Case{DosFunction::kClose, kOutputWithSharing}}) {
    files().FailCall(c.failing, 1, platform::dos_error::kTooManyOpenFiles);
    EXPECT_EQ(ErrorOf([&] { Open("NEW.TXT", c.openMode); }), 67);
    EXPECT_EQ(runTime().files.openFiles, nullptr);
    EXPECT_EQ(files().openHandles(), 0U);
  }
}

// A file DOS cannot find a moment after creating it would be created for ever: it is not found.
TEST_F(OpenDosFileTest, ANewFileStillNotFoundAfterItsCreateIs53) {
  // The first open fails by itself because the file does not exist. The second is the reopen that
  // a sharing mode needs after the create, so without sharing this fault would not be met.
  files().FailCall(DosFunction::kOpen, 2, platform::dos_error::kFileNotFound);
  EXPECT_EQ(ErrorOf([&] { Open("NEW.TXT", kOutputWithSharing); }), 53);
  EXPECT_EQ(runTime().files.openFiles, nullptr);
  EXPECT_EQ(files().openHandles(), 0U);
}

// A random file falls back from read and write to write, then to read; refused all three, the
// open ends with DOS's error, not a fourth try.
TEST_F(OpenDosFileTest, ARandomFileRefusedEveryAccessIsTheRefusal) {
  PutDiskFile("R.DAT", "abc");
  // The file exists and just these three opens are refused, so a fourth try would succeed and hide
  // the error.
  for (int call = 1; call <= 3; ++call) files().FailCall(DosFunction::kOpen, call, platform::dos_error::kAccessDenied);
  EXPECT_EQ(ErrorOf([&] { Open("R.DAT", open_mode::kRandom, 16); }), 75);
  EXPECT_EQ(files().requestsOf(DosFunction::kOpen).size(), 3U);
  EXPECT_EQ(files().openHandles(), 0U);
}

struct DeviceCase {
  const char* label;
  const char* name;
  std::uint16_t kind;
  std::uint16_t width;
};

class OpenDeviceTest : public OutputTest, public ::testing::WithParamInterface<DeviceCase> {};

// The record is filled in without DOS: the handle stays 0 and the request log stays empty.
TEST_P(OpenDeviceTest, DestinationWordGivesAnOutputDeviceWithoutDos) {
  const DeviceCase& c = GetParam();
  Open(c.name);
  const FileRecord* record = FindFile(runTime(), 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->deviceKind, c.kind) << c.name;
  EXPECT_EQ(record->mode, 0x82) << c.name;
  // A disk file open for output has 0x01 here, the access byte given to DOS. A device, which DOS
  // is not asked to open, has 0x02.
  EXPECT_EQ(record->access, 0x02) << c.name;
  EXPECT_EQ(record->recordLength, 1) << c.name;
  EXPECT_EQ(record->width, c.width) << c.name;
  EXPECT_EQ(record->flags, 1) << c.name;
  EXPECT_EQ(record->dosHandle, 0) << c.name;
  EXPECT_TRUE(files().requests().empty()) << c.name;
}

// The console case with text after the colon shows that neither letter case nor what follows the
// name affects the match. Printers start with a width of 80, the other devices with 0xFF.
INSTANTIATE_TEST_SUITE_P(Devices, OpenDeviceTest,
                         ::testing::Values(DeviceCase{"Null", "NULL:", device_kind::kNull, 0xFF},
                                           DeviceCase{"Screen", "SCRN:", device_kind::kScreen, 0xFF},
                                           DeviceCase{"Console", "CONS:", device_kind::kConsole, 0xFF},
                                           DeviceCase{"ConsoleInLowerCaseWithTextAfter", "cons:any text",
                                                      device_kind::kConsole, 0xFF},
                                           DeviceCase{"Lpt1", "LPT1:", device_kind::kLpt1, 80},
                                           DeviceCase{"Lpt2", "LPT2:", device_kind::kLpt2, 80},
                                           DeviceCase{"Lpt3", "LPT3:", device_kind::kLpt3, 80}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(OpenDosFileTest, SerialPortNameAsDestinationReachesThePortAndItsClose) {
  InitComPorts(runTime());  // as the start-up frame leaves the port tables
  struct Case {
    const char* name;
    std::uint16_t kind;
    std::size_t port;
  };
  // The port index is the COM number less one: COM2 is entry 1 and COM4 entry 3.
  for (const Case c : {Case{"com2:9600,n,8,1,rs,cs,ds,cd", device_kind::kCom2, 1},
                       Case{"COM4:9600,N,8,1,RS,CS,DS,CD", device_kind::kCom4, 3}}) {
    SCOPED_TRACE(c.name);
    Open(c.name);
    const FileRecord* record = FindFile(runTime(), 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->deviceKind, c.kind);
    // A base address other than 0 marks the port as open, and the close must set it back to 0.
    // Both rounds use file number 1, so the second also depends on the first having been closed.
    EXPECT_NE(runTime().serial.comPorts[c.port].baseAddress, 0);
    EXPECT_TRUE(files().requests().empty());
    CloseFile(runTime(), 1);
    EXPECT_EQ(runTime().serial.comPorts[c.port].baseAddress, 0);
    EXPECT_EQ(FindFile(runTime(), 1), nullptr);
  }
}

// Fills the name buffer by hand and calls the lookup alone, so no file is opened and no
// upper-casing comes before the match.
TEST(DeviceNameTableTest, MatchesFiveCharactersWithTheColon) {
  testing::SimRunTime sim;
  const auto lookup = [&](std::string name) {
    std::copy(name.begin(), name.end(), sim.runTime.files.nameBuffer.begin());
    // The buffer is shared by the lookups, so the end must be marked. Without the zero, "LPT1"
    // written over "kybd:" would leave "LPT1:" and match the printer.
    sim.runTime.files.nameBuffer[name.size()] = 0;
    return LookupDevice(sim.runTime);
  };
  EXPECT_EQ(lookup("COM4:9600,N,8,1"), device_kind::kCom4);
  EXPECT_EQ(lookup("kybd:"), device_kind::kKeyboard);
  EXPECT_EQ(lookup("LPT1"), std::nullopt);
  EXPECT_EQ(lookup("CON"), std::nullopt);
  // Four characters with the colon are too short for the table, so such names are left for DOS to
  // judge.
  EXPECT_EQ(lookup("PAR:"), std::nullopt);
  EXPECT_EQ(lookup("NUL:"), std::nullopt);
}

// The log shows the whole path for a new file: an open that fails, the create, the query that
// tells a disk file from a device, the seek and the zero-byte write that cuts.
TEST_F(OpenDosFileTest, NewFileIsCreatedAndCutForOutput) {
  Open("new-az.txt");  // upper-cased from a to z
  const FileRecord* record = FindFile(runTime(), 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->deviceKind, device_kind::kDosDiskFile);
  EXPECT_EQ(record->access, 0x01);
  EXPECT_EQ(record->mode, 0x82);
  EXPECT_EQ(record->recordLength, 1);
  EXPECT_EQ(record->width, 0xFF);
  EXPECT_EQ(record->deviceInfo & platform::device_info::kCharacterDevice, 0);

  const auto& log = files().requests();
  ASSERT_EQ(log.size(), 5U);
  EXPECT_EQ(log[0].function, DosFunction::kOpen);
  EXPECT_EQ(log[0].name, "NEW-AZ.TXT");
  // Access 1 asks DOS for writing only.
  EXPECT_EQ(log[0].value, 0x01);
  EXPECT_FALSE(log[0].ok);
  EXPECT_EQ(log[1].function, DosFunction::kCreate);
  EXPECT_EQ(log[1].value, 0);  // attribute
  EXPECT_EQ(log[2].function, DosFunction::kGetDeviceInformation);
  EXPECT_EQ(log[3].function, DosFunction::kSeek);
  EXPECT_EQ(log[4].function, DosFunction::kWrite);
  EXPECT_EQ(log[4].value, 0);
  EXPECT_TRUE(std::filesystem::exists(OnDisk("NEW-AZ.TXT")));
}

// DOS names ignore case while the host's disk may not. The existing file has to be found under its
// own spelling, or a second one would appear beside it and the old text would stay.
TEST_F(OpenDosFileTest, ExistingFileInAnotherCaseIsEmptied) {
  PutDiskFile("old.txt", "previous contents");
  Open("OLD.TXT");
  EXPECT_EQ(DiskFile("old.txt"), "");
  EXPECT_TRUE(files().requestsOf(DosFunction::kCreate).empty());
  EXPECT_FALSE(std::filesystem::exists(OnDisk("OLD.TXT")));
}

TEST_F(OpenDosFileTest, FileNameLongerThanTheBufferIsRefusedButADeviceTextIsCut) {
  // Cut to 255, "./" x 125 + "KEEPX.NEW" would name and empty KEEPX.
  PutDiskFile("KEEPX", "kept");
  std::string path;
  for (int i = 0; i < 125; ++i) path += "./";
  // The path is 250 + 9 = 259 characters long. It is refused before DOS sees any request, so
  // nothing can be emptied.
  EXPECT_EQ(ErrorOf([&] { Open(path + "KEEPX.NEW"); }), 64);
  EXPECT_TRUE(files().requests().empty());
  EXPECT_EQ(runTime().files.openFiles, nullptr);
  EXPECT_EQ(DiskFile("KEEPX"), "kept");

  // 255 characters is the longest name that fits, and it must reach DOS whole.
  Open(std::string(255, 'a'));
  EXPECT_EQ(files().requests().front().name, std::string(255, 'A'));
  // This text is 305 characters long, but the device is decided by the first five, so cutting the
  // rest does no harm to the match.
  Open("CONS:" + std::string(300, 'x'), open_mode::kOutput, 128, 2);
  EXPECT_EQ(FindFile(runTime(), 2)->deviceKind, device_kind::kConsole);
}

TEST_F(OpenDosFileTest, NamesThatAreNoRunTimeDeviceGoToDos) {
  // With the colon but in no device table, the name reaches DOS unchanged and is refused there as
  // a path.
  EXPECT_EQ(ErrorOf([&] { Open("PAR:"); }), 76);
  EXPECT_EQ(files().requests().front().name, "PAR:");

  Open("nul", open_mode::kOutput, 128, 2);
  EXPECT_EQ(FindFile(runTime(), 2)->deviceKind, device_kind::kDosCharacterDevice);
  // DOS recognises its device names whatever the extension, so this is the printer and not a disk
  // file.
  Open("LPT3.TXT", open_mode::kOutput, 128, 3);
  EXPECT_EQ(FindFile(runTime(), 3)->deviceKind, device_kind::kDosCharacterDevice);
}

// DOS's create takes no sharing mode. Its handle is therefore closed and the file opened again
// with the mode, which must leave one handle and not two.
TEST_F(OpenDosFileTest, SharingModeReopensTheCreatedFile) {
  Open("SHARE.TXT", kOutputWithSharing);
  const auto& log = files().requests();
  ASSERT_GE(log.size(), 4U);
  EXPECT_EQ(log[0].function, DosFunction::kOpen);
  EXPECT_EQ(log[1].function, DosFunction::kCreate);
  EXPECT_EQ(log[2].function, DosFunction::kClose);
  EXPECT_EQ(log[3].function, DosFunction::kOpen);
  // Write access is 1 in the low bits, and denying read and write is 1 in bits 4 to 6, together
  // 0x11.
  EXPECT_EQ(log[3].value, 0x11);
  EXPECT_TRUE(log[3].ok);
  EXPECT_EQ(FindFile(runTime(), 1)->access, 0x11);
  EXPECT_EQ(files().openHandles(), 1U);
}

TEST_F(OpenDosFileTest, Dos2KnowsNoSharingModes) {
  SetDosVersion(2);
  Open("SHARE.TXT", kOutputWithSharing);
  // The sharing bits are dropped from the access byte, 0x11 becoming 0x01, and with nothing to
  // reopen for, the create's handle is kept.
  EXPECT_EQ(files().requests()[0].value, 0x01);
  EXPECT_TRUE(files().requestsOf(DosFunction::kClose).empty());
  EXPECT_EQ(FindFile(runTime(), 1)->access, 0x01);

  // DOS 3 is the first that has them.
  CloseFile(runTime(), 1);
  SetDosVersion(3);
  Open("SHARE3.TXT", kOutputWithSharing);
  EXPECT_EQ(FindFile(runTime(), 1)->access, 0x11);
}

// The tries go from read and write (2) to write (1) to read (0). The record keeps the access that
// was granted in the end, not the one first asked for.
TEST_F(OpenDosFileTest, RandomFileFallsBackToLessAccess) {
  PutDiskFile("R.DAT", "");
  files().FailCall(DosFunction::kOpen, 1, platform::dos_error::kAccessDenied);
  files().FailCall(DosFunction::kOpen, 2, platform::dos_error::kAccessDenied);
  Open("R.DAT", open_mode::kRandom, 64);
  const auto opens = files().requestsOf(DosFunction::kOpen);
  ASSERT_EQ(opens.size(), 3U);
  EXPECT_EQ(opens[0].value, 0x02);
  EXPECT_EQ(opens[1].value, 0x01);
  EXPECT_EQ(opens[2].value, 0x00);
  EXPECT_EQ(FindFile(runTime(), 1)->access, 0x00);
  EXPECT_EQ(FindFile(runTime(), 1)->recordLength, 64);
}

TEST_F(OpenDosFileTest, OutputRefusedByDosIsRaisedAtOnce) {
  files().FailCall(DosFunction::kOpen, 1, platform::dos_error::kAccessDenied);
  EXPECT_EQ(ErrorOf([&] { Open("X.TXT"); }), 75);
  // One request in all: a refusal is not a missing file, so no create follows, and output has no
  // lesser access to fall back to.
  EXPECT_EQ(files().requests().size(), 1U);
}

// Appending never writes over what the file holds: only an end-of-text mark that is its very
// last byte is taken back, and cut before the first write.
TEST_F(OpenDosFileTest, AppendFollowsTheLastByteAndTakesBackOnlyAFinalEndOfTextMark) {
  struct Case {
    std::string contents;
    std::uint32_t position;
  };
  const std::string tail300(300, 'x');
  // The literal is split after the mark because the letters d, e and f would otherwise be read as
  // part of the hex escape. Of its 8 bytes the last is a mark, so the position is 7, and the mark
  // inside stays.
  for (const Case& c : {Case{"", 0}, Case{"abc", 3}, Case{"abc\x1A" "def\x1A", 7}, Case{tail300, 300},
                        Case{"\x1A" + tail300, 301}, Case{tail300 + "\x1A" "zz", 303}}) {
    // Written anew for each case, since the round before appended to it.
    PutDiskFile("LOG.TXT", c.contents);
    Open("LOG.TXT", open_mode::kAppend);
    EXPECT_EQ(FindFile(runTime(), 1)->position, c.position) << c.contents.size();
    // Closing an appended file makes no cut, so the cut at the position is asked for here, before
    // the write.
    EndFileWhereItStands(runTime(), 1);
    WriteText(runTime(), 1, testing::T("N"));
    CloseFile(runTime(), 1);
    EXPECT_EQ(DiskFile("LOG.TXT"), c.contents.substr(0, c.position) + "N");
  }
  // A device has no end to find and takes appended text as any output.
  Open("NUL", open_mode::kAppend);
  EXPECT_EQ(FindFile(runTime(), 1)->deviceKind, device_kind::kDosCharacterDevice);
}

TEST_F(OpenDosFileTest, InputReadsTheFirstRecordAndDevicesGoRaw) {
  PutDiskFile("IN.TXT", "hello");
  Open("IN.TXT", open_mode::kInput, 128);
  const FileRecord* record = FindFile(runTime(), 1);
  // The open has already read ahead: of the 128 bytes asked for, the file gave 5, and the count
  // records what came.
  EXPECT_EQ(record->bufferCount, 5);
  EXPECT_EQ(std::string(record->buffer.begin(), record->buffer.begin() + 5), "hello");

  Open("CON", open_mode::kInput, 128, 2);
  Open("NUL", open_mode::kBinary, 128, 3);
  const auto raw = files().requestsOf(DosFunction::kSetDeviceInformation);
  ASSERT_EQ(raw.size(), 2U);
  for (const auto& request : raw) {
    // The mask checks the raw bit and the high byte, which DOS requires to be 0 when device
    // information is set. The other low bits are left unchecked.
    EXPECT_EQ(request.value & 0xFF20, platform::device_info::kRaw);
  }
  // Opening a device for input reads nothing ahead.
  EXPECT_TRUE(files().requestsOf(DosFunction::kRead).size() == 1U);  // the disk file's only
  // Binary files work byte by byte, so the 128 passed in is replaced by 1.
  EXPECT_EQ(FindFile(runTime(), 3)->recordLength, 1);
}

}  // namespace
}  // namespace scanpipe
