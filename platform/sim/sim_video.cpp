/*
 * Answers the video BIOS calls for a chosen adapter and lets a test read the screen back. Install
 * picks the adapter and writes the memory bytes a program detects it by. Cursor positions live in
 * the BIOS data area and screen cells in simulated video memory, so what a program stores there
 * directly shows up here too, while mode, shape and palette calls are kept in the object.
 */
#include "platform/sim/sim_video.h"

#include "platform/memory.h"
#include "platform/sim/sim_io_bus.h"
#include "platform/sim/sim_memory.h"

namespace scanpipe::sim {

namespace {
constexpr std::uint8_t kCompaqSignature[] = {'C', 'O', 'M', 'P', 'A', 'Q'};

bool IsMonochrome(Adapter adapter) {
  return adapter == Adapter::kEgaMono || adapter == Adapter::kMda || adapter == Adapter::kHercules;
}
}  // namespace

SimVideo::SimVideo(SimMemory& memory, SimIoBus& bus) : memory_(memory) {
  // The retrace bit of either status port toggles with every read, so a snow-safe store always
  // finds the start of a retrace two reads later.
  auto status = [this](std::uint16_t) -> std::uint8_t {
    // Gives 0 and 1 in turn. Both ports share the counter, so reading one also moves the other on.
    return static_cast<std::uint8_t>(statusReads_++ & 1);
  };
  auto ignore = [](std::uint16_t, std::uint8_t) {};
  bus.Attach(platform::ports::kColourCrtStatus, 1, status, ignore);
  bus.Attach(platform::ports::kMonoCrtStatus, 1, status, ignore);
  // The register is write-only on a CGA, so reads give 0xFF; what is written shows only in the bus
  // log.
  bus.Attach(platform::ports::kCgaModeSelect, 1, [](std::uint16_t) -> std::uint8_t { return 0xFF; },
             ignore);
}

void SimVideo::Install(Adapter adapter, std::uint8_t mode) {
  adapter_ = adapter;
  mode_ = mode;
  const bool compaq = adapter == Adapter::kCompaq;
  // Other adapters get zeros, which removes the signature of a Compaq installed earlier.
  for (int i = 0; i < 6; ++i) {
    memory_.Write(platform::kRomSignature + i, compaq ? kCompaqSignature[i] : 0);
  }
  // The BIOS's copy of the CGA mode-select register: 80x25 colour text, video on.
  memory_.Write(platform::bda::kCgaModeSelectCopy, 0x29);
}

// Screen memory and cursor positions stay as they were; the mode change clears nothing.
void SimVideo::SetVideoMode(std::uint8_t mode) {
  mode_ = mode;
  ++modeSets_;
}

void SimVideo::SetCursorShape(std::uint16_t shape) {
  cursorShape_ = shape;
  cursorShapeCalls_.push_back(shape);
}

void SimVideo::SetCursorPosition(std::uint8_t page, std::uint8_t row, std::uint8_t column) {
  cursorPositionCalls_.push_back({page, row, column});
  PlaceCursor(page, row, column);
}

// Moves the cursor without an entry in cursorPositionCalls_. Each page has one word, row in the
// high byte: row 4, column 10 is stored as 0x040A, both counted from 0.
void SimVideo::PlaceCursor(std::uint8_t page, std::uint8_t row, std::uint8_t column) {
  memory_.WriteWord(platform::bda::kCursorPositions + 2 * page,
                    static_cast<std::uint16_t>(column | (row << 8)));
}

platform::CursorState SimVideo::ReadCursor(std::uint8_t page) {
  const std::uint16_t position = memory_.ReadWord(platform::bda::kCursorPositions + 2 * page);
  return {static_cast<std::uint8_t>(position >> 8), static_cast<std::uint8_t>(position),
          cursorShape_};
}

platform::VideoState SimVideo::ReadVideoMode() const {
  return {mode_, static_cast<std::uint8_t>(Columns()), page_};
}

void SimVideo::SetPalette(const platform::PaletteTable& table) { paletteCalls_.push_back(table); }

platform::EgaInformation SimVideo::ReturnEgaInformation(platform::EgaInformation preset) const {
  switch (adapter_) {
    case Adapter::kEgaColour:
    case Adapter::kVga:
      return {0, 3, 0, 0x09};
    case Adapter::kEgaMono:
      return {1, 3, 0, 0x0B};
    default:
      return preset;  // no EGA BIOS: the registers come back as they went in
  }
}

platform::DisplayCombination SimVideo::ReadDisplayCombination() const {
  // A VGA BIOS returns the function number 1Ah to show that it knows the call; zeros tell the
  // caller it is not supported.
  if (adapter_ != Adapter::kVga) return {0, 0};
  return {0x1A, static_cast<std::uint8_t>(IsMonochrome(adapter_) ? 0x07 : 0x08)};
}

int SimVideo::Columns() const { return mode_ <= 1 ? 40 : 80; }

// Row and column count from 1 here, unlike the cursor calls. In mode 3, page 1, row 2, column 3
// lies 0x1000 + (80 + 2) * 2 = 0x10A4 bytes into the colour segment.
std::uint32_t SimVideo::CellAddress(int row, int column, std::uint8_t page) const {
  const std::uint16_t segment =
      mode_ == 7 ? platform::kMonoVideoSegment : platform::kColourVideoSegment;
  // 25 rows take 2000 bytes at 40 columns and 4000 at 80; pages start at the next power of two.
  const std::uint32_t pageSize = Columns() == 40 ? 0x800 : 0x1000;
  return platform::Physical(segment, 0) + pageSize * page +
         static_cast<std::uint32_t>(((row - 1) * Columns() + (column - 1)) * 2);
}

std::uint8_t SimVideo::CharacterAt(int row, int column, std::uint8_t page) const {
  return memory_.Read(CellAddress(row, column, page));
}

std::uint8_t SimVideo::AttributeAt(int row, int column, std::uint8_t page) const {
  return memory_.Read(CellAddress(row, column, page) + 1);
}

// Gives raw character codes, 40 or 80 of them by the current mode, with trailing blanks kept.
std::vector<std::uint8_t> SimVideo::RowText(int row, std::uint8_t page) const {
  std::vector<std::uint8_t> text;
  for (int column = 1; column <= Columns(); ++column) text.push_back(CharacterAt(row, column, page));
  return text;
}

}  // namespace scanpipe::sim
