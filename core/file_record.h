#pragma once
// The file table: one FileRecord per open file number, linked newest first in openFiles.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace scanpipe {

struct RunTime;

namespace mode_bit {
inline constexpr std::uint8_t modeInput = 0x01;
inline constexpr std::uint8_t modeOutput = 0x02;
inline constexpr std::uint8_t modeAppend = 0x04;
inline constexpr std::uint8_t modeRandom = 0x08;
inline constexpr std::uint8_t modeBinary = 0x10;
inline constexpr std::uint8_t modeSequential = 0x80;
}  // namespace mode_bit

// Whole open-mode words: mode in the high byte, access in the low byte.
namespace open_mode {
inline constexpr std::uint16_t kInput = 0x8101;
inline constexpr std::uint16_t kOutput = 0x8202;
inline constexpr std::uint16_t kAppend = 0x8403;
inline constexpr std::uint16_t kRandom = 0x0803;
inline constexpr std::uint16_t kBinary = 0x1003;
}  // namespace open_mode

namespace device_kind {
inline constexpr std::uint16_t kNull = 0x00;
inline constexpr std::uint16_t kKeyboard = 0x02;
inline constexpr std::uint16_t kScreen = 0x04;
inline constexpr std::uint16_t kConsole = 0x06;
inline constexpr std::uint16_t kLpt1 = 0x08;
inline constexpr std::uint16_t kLpt2 = 0x0A;
inline constexpr std::uint16_t kLpt3 = 0x0C;
inline constexpr std::uint16_t kCom1 = 0x0E;
inline constexpr std::uint16_t kCom2 = 0x10;
inline constexpr std::uint16_t kCom3 = 0x12;
inline constexpr std::uint16_t kCom4 = 0x14;
inline constexpr std::uint16_t kDosCharacterDevice = 0x16;
inline constexpr std::uint16_t kDosDiskFile = 0x18;

constexpr bool IsSerialPort(std::uint16_t kind) { return kind >= kCom1 && kind <= kCom4; }
constexpr bool IsPrinter(std::uint16_t kind) { return kind >= kLpt1 && kind <= kLpt3; }
// The kinds go up in steps of two: COM1 to COM4 are ports 1 to 4, LPT1 to LPT3 printers 0 to 2.
constexpr int PortOf(std::uint16_t kind) { return (kind - kCom1) / 2 + 1; }
constexpr int PrinterOf(std::uint16_t kind) { return (kind - kLpt1) / 2; }
}  // namespace device_kind

struct FileRecord {
  std::unique_ptr<FileRecord> link;
  std::uint16_t fileNumber = 0;
  std::uint16_t dosHandle = 0;
  std::uint16_t deviceKind = 0;
  std::uint16_t mode = 0;
  std::uint16_t access = 0;
  std::uint16_t deviceInfo = 0;
  std::uint32_t position = 0;
  std::int16_t recordLength = 0;
  std::uint16_t width = 0;
  std::uint16_t cursor = 0;
  std::uint16_t bufferCount = 0;
  std::uint16_t flags = 0;
  std::vector<std::uint8_t> buffer;
};

struct PrinterLine {
  std::uint16_t printerColumn = 0;
  std::uint16_t printerWidth = 80;
};

struct FileTable {
  std::unique_ptr<FileRecord> openFiles;  // newest first
  std::array<std::uint8_t, 256> nameBuffer{};
  std::array<PrinterLine, 3> printers;    // LPT1 to LPT3; they belong to the printer, not a file
};

// The open record of the file number, or nullptr.
FileRecord* FindFile(RunTime& runTime, std::uint16_t fileNumber);

}  // namespace scanpipe
