// The host's memory, BIOS and DOS as the run time finds them at start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/machine/host_bios.h"
#include "platform/host/machine/host_cpu.h"
#include "platform/host/machine/host_dos.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/machine/host_memory.h"
#include "platform/host/files/host_printers.h"
#include "platform/host/console/terminal_mirror.h"

namespace scanpipe::host {
namespace {

// Checks the host's memory, video BIOS and DOS calls against what a program expects of a PC, with
// the terminal's output caught in a string instead of shown. A write to the text page goes through
// the memory to the mirror, whose callback appends the bytes to that string, and the BIOS works
// over the same memory and mirror. The DOS tests need only a CPU and a file layer, and build their
// own HostDos from arguments and environment strings. The tick count moves during a test, so it is
// checked to lie between two clock readings and not for one value.
constexpr std::uint32_t kPage = platform::Physical(platform::kColourVideoSegment, 0);
constexpr std::uint32_t kBottomRowCell = kPage + (TerminalMirror::kWindowRows - 1) * TerminalMirror::kRowBytes;

// Members are built in the order declared, and the order matters: the mirror's callback writes to
// shown, the memory takes the CPU and the mirror, and the BIOS takes the four objects before it.
// The callback holds this, so a copied machine would still write to the first one's string.
struct HostMachine {
  HostCpu cpu;
  std::string shown;
  TerminalMirror mirror{[this](std::string_view bytes) { shown += bytes; }};
  HostMemory memory{cpu, {0x3F8, 0, 0x3E8, 0}, mirror};
  HostPrinters printers;
  ControllingTerminal terminal;
  HostBios bios{memory, mirror, terminal, printers};
};

TEST(HostMemoryTest, BiosDataAreaAsTheHostsBiosLeavesIt) {
  HostMachine machine;
  platform::Memory& memory = machine.memory;
  EXPECT_EQ(memory.ReadWord(platform::bda::kComBase + 0), 0x3F8);
  EXPECT_EQ(memory.ReadWord(platform::bda::kComBase + 2), 0) << "COM2 has no device";
  EXPECT_EQ(memory.ReadWord(platform::bda::kComBase + 4), 0x3E8);
  EXPECT_EQ(memory.ReadWord(platform::bda::kComBase + 6), 0);
  // The row is in the high byte and the column in the low one: 0x17 is 23.
  EXPECT_EQ(memory.ReadWord(platform::bda::kCursorPositions), 0x1700) << "row 23, column 0";
  EXPECT_EQ(memory.Read(platform::bda::kCgaModeSelectCopy), 0x29);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(memory.Read(platform::kRomSignature + i), 0);
}

TEST(HostMemoryTest, TickCountIsTheHostClocksAndTheProgramCannotChangeIt) {
  HostMachine machine;
  platform::Memory& memory = machine.memory;
  // The write must have no effect: if 0x1234 (4660) were stored, the read below would give it back
  // instead of a value between the two clock readings.
  memory.WriteWord(platform::bda::kTickCount, 0x1234);
  const std::uint32_t before = machine.cpu.TickCount();
  const std::uint32_t read = memory.ReadWord(platform::bda::kTickCount) |
                             (std::uint32_t{memory.ReadWord(platform::bda::kTickCount + 2)} << 16);
  const std::uint32_t after = machine.cpu.TickCount();
  EXPECT_GE(read, before);
  EXPECT_LE(read, after);
}

// Past 128 ticks (7 s) the count's second byte is in use: each byte is the count's own.
TEST(HostMemoryTest, TheTickCountsBytesHoldItsWholeValue) {
  HostMachine machine;
  platform::Memory& memory = machine.memory;
  while (machine.cpu.TickCount() < 130) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::uint32_t before = machine.cpu.TickCount();
  std::uint32_t read = 0;
  for (std::uint32_t byte = 0; byte < 4; ++byte) {
    // The lowest byte comes first. At a count of 130 the bytes are 0x82, 0, 0, 0, which add up to
    // 130 again; 0x82 has its top bit set, so a byte widened with its sign would spoil the sum.
    read |= std::uint32_t{memory.Read(platform::bda::kTickCount + byte)} << (8 * byte);
  }
  EXPECT_GE(read, before);
  EXPECT_LE(read, machine.cpu.TickCount());
}

TEST(HostMemoryTest, TheTextPageGoesToTheTerminalAndItsScrollToTheTerminalsScroll) {
  HostMachine machine;
  platform::Memory& memory = machine.memory;
  // A cell is a word with the character in the low byte and the attribute in the high one: 0x41 is
  // 'A', 0x07 its attribute.
  memory.WriteWord(kBottomRowCell, 0x0741);
  EXPECT_EQ(machine.shown, "A");
  EXPECT_EQ(memory.ReadWord(kBottomRowCell), 0x0741);
  // Scrolls as a program does: the rows from the second on move up by one, counted in cells, and
  // the fill then blanks the bottom row, which would otherwise keep its old text.
  memory.MoveWords(kPage, kPage + TerminalMirror::kRowBytes,
                   (TerminalMirror::kWindowRows - 1) * TerminalMirror::kColumns);
  memory.FillWords(kBottomRowCell, 0x0720, TerminalMirror::kColumns);
  memory.WriteWord(kBottomRowCell, 0x0742);
  EXPECT_EQ(machine.shown, "A\r\nB");
  EXPECT_EQ(memory.Read(kBottomRowCell - TerminalMirror::kRowBytes), 'A');
  // The page's last cell is the terminal's too, attribute and all.
  memory.WriteWord(kPage + TerminalMirror::kPageBytes - 2, 0x1F5A);
  // Read from the mirror itself, to show that the write reached it and not just the memory. The
  // attribute is the cell's second byte.
  EXPECT_EQ(machine.mirror.Read(TerminalMirror::kPageBytes - 1), 0x1F);
  // Memory outside the page is the program's own.
  memory.FillWords(0x20000, 0xBEEF, 2);
  EXPECT_EQ(memory.ReadWord(0x20002), 0xBEEF);
  // Neither the 'Z' (0x5A) in the page's last cell nor the fill outside the page has added to the
  // output.
  EXPECT_EQ(machine.shown, "A\r\nB");
}

TEST(HostBiosTest, AVgaInMode3WithTheCursorOnAFreshBottomLine) {
  HostMachine machine;
  platform::Bios& bios = machine.bios;
  const platform::VideoState video = bios.ReadVideoMode();
  EXPECT_EQ(video.mode, 3);
  EXPECT_EQ(video.columns, 80);
  EXPECT_EQ(video.page, 0);
  const platform::CursorState cursor = bios.ReadCursor(0);
  EXPECT_EQ(cursor.row, 23);
  EXPECT_EQ(cursor.column, 0);
  // The high byte is the cursor's first scan line and the low byte its last: 6 to 7.
  EXPECT_EQ(cursor.shape, 0x0607);
  // A VGA BIOS answers the EGA query as an EGA with a colour display and 256 KiB.
  const platform::EgaInformation ega = bios.ReturnEgaInformation({});
  EXPECT_LT(ega.switchSetting, 0x0C);
  EXPECT_EQ(ega.displayType, 0);
  EXPECT_LE(ega.memorySize, 3);
  const platform::DisplayCombination combination = bios.ReadDisplayCombination();
  // A BIOS that has this call answers with the call's own number, 0x1A; another value would tell
  // the program that there is no VGA.
  EXPECT_EQ(combination.function, 0x1A);
  EXPECT_EQ(combination.activeDisplay, 0x08);
}

TEST(HostBiosTest, SettingTheCursorMovesTheTerminalsAndIsReadBack) {
  HostMachine machine;
  machine.bios.SetCursorPosition(0, 23, 5);
  // The cursor starts at column 0 of row 23, so the move to column 5 reaches the terminal as five
  // spaces.
  EXPECT_EQ(machine.shown, "     ");
  const platform::CursorState cursor = machine.bios.ReadCursor(0);
  EXPECT_EQ(cursor.row, 23);
  EXPECT_EQ(cursor.column, 5);
  machine.bios.SetCursorPosition(1, 2, 0);  // another page is not on the terminal
  EXPECT_EQ(machine.shown, "     ");
}

struct HostDosMachine {
  HostCpu cpu;
  HostDosFiles files{cpu, std::filesystem::temp_directory_path()};
};

// A space goes before each argument, so no arguments give an empty tail without one. Case is kept,
// and the long argument comes through whole, at 306 characters with its space, though a real PSP
// has room for fewer than 128.
TEST(HostDosTest, CommandTailIsTheArgumentsAsDosPassesThem) {
  const std::string longArgument = "COM1," + std::string(300, 'x');
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"COM1,scan.txt"}, " COM1,scan.txt"},
      {{"COM1,", "LPT1"}, " COM1, LPT1"},
      {{"com2"}, " com2"},
      {{longArgument}, " " + longArgument},
  };
  HostDosMachine machine;
  for (const auto& [arguments, tail] : cases) {
    HostDos dos(arguments, {}, machine.files);
    const std::vector<std::uint8_t> got = dos.CommandTail();
    EXPECT_EQ(std::string(got.begin(), got.end()), tail);
  }
}

TEST(HostDosTest, EnvironmentBlockVersionAndMemory) {
  HostDosMachine machine;
  HostDos dos({}, {"HERC=N", "PATH=/bin"}, machine.files);
  const std::vector<std::uint8_t> block = dos.EnvironmentBlock();
  // The length is given because the text holds NULs, at the first of which a plain C string would
  // end: 7 bytes for HERC=N and its NUL, 10 for PATH=/bin and its own, and 1 that closes the
  // block.
  EXPECT_EQ(std::string(block.begin(), block.end()), std::string("HERC=N\0PATH=/bin\0\0", 18));
  EXPECT_EQ(HostDos({}, {}, machine.files).EnvironmentBlock(), std::vector<std::uint8_t>{0});
  // DOS gives the major version in the low byte, so this is 5.0.
  EXPECT_EQ(dos.GetVersion(), 0x0005);
  // Asking for everything fails with how far the block may grow; that much is granted, and it
  // is more than the program needs.
  const platform::ResizeOutcome probe = dos.ResizeBlock(dos.PspSegment(), 0xFFFF);
  EXPECT_FALSE(probe.ok);
  // Sizes are in paragraphs of 16 bytes: 0x1564 is 5476 of them, or 87,616 bytes.
  EXPECT_GE(probe.largest, 0x1564);
  EXPECT_TRUE(dos.ResizeBlock(dos.PspSegment(), probe.largest).ok);
}

TEST(HostDosTest, TheLastTerminationGivesTheReturnCode) {
  HostDosMachine machine;
  HostDos dos({}, {}, machine.files);
  dos.TerminateWithCode(68);
  EXPECT_EQ(dos.returnCode(), 68);
  // Both calls return here and only record a code, so the plain termination replaces the 68 with
  // 0.
  dos.Terminate();
  EXPECT_EQ(dos.returnCode(), 0);
}

}  // namespace
}  // namespace scanpipe::host
