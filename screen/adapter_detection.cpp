#include <algorithm>
#include <array>

#include "core/run_time.h"
#include "screen/environment_switch.h"
#include "screen/screen_writer.h"

namespace scanpipe {

namespace {

constexpr std::uint8_t kMonochromeTextMode = 7;
constexpr std::uint8_t kLastColourTextOrCgaMode = 6;  // modes 0 to 6: a colour adapter

// INT 10h 12h/10h: a BIOS without the function leaves the registers as they went in. BL carries
// the subfunction (10h) in, which as a memory-size code is out of range too.
constexpr std::uint8_t kReturnEgaInformation = 0x10;
constexpr platform::EgaInformation kEgaPreset{.displayType = 0xFF,
                                              .memorySize = kReturnEgaInformation,
                                              .featureBits = 0,
                                              .switchSetting = 0x0F};
constexpr std::uint8_t kFirstInvalidSwitchSetting = 0x0C;
constexpr std::uint8_t kColourDisplay = 0;
constexpr std::uint8_t kMonochromeDisplay = 1;
constexpr std::uint8_t kLargestMemorySizeCode = 3;  // 256 KiB

// INT 10h 1Ah/00h answers 1Ah in AL when supported; the display codes of a VGA.
constexpr std::uint8_t kDisplayCombinationSupported = 0x1A;
constexpr std::array<std::uint8_t, 4> kVgaDisplayCodes = {0x07, 0x08, 0x0B, 0x0C};

constexpr std::array<std::uint8_t, 6> kCompaqSignature = {'C', 'O', 'M', 'P', 'A', 'Q'};

struct EgaAnswer {
  bool present = false;
  bool colour = false;
};

EgaAnswer QueryEga(platform::Bios& bios) {
  const platform::EgaInformation info = bios.ReturnEgaInformation(kEgaPreset);
  const bool present = info.switchSetting < kFirstInvalidSwitchSetting &&
                       (info.displayType == kColourDisplay ||
                        info.displayType == kMonochromeDisplay) &&
                       info.memorySize <= kLargestMemorySizeCode;
  return {present, info.displayType == kColourDisplay};
}

bool QueryVga(platform::Bios& bios) {
  const platform::DisplayCombination combination = bios.ReadDisplayCombination();
  return combination.function == kDisplayCombinationSupported &&
         std::find(kVgaDisplayCodes.begin(), kVgaDisplayCodes.end(),
                   combination.activeDisplay) != kVgaDisplayCodes.end();
}

bool RomSaysCompaq(platform::Memory& memory) {
  for (std::uint32_t i = 0; i < kCompaqSignature.size(); ++i) {
    if (memory.Read(platform::kRomSignature + i) != kCompaqSignature[i]) return false;
  }
  return true;
}

}  // namespace

void DetectAdapter(RunTime& runTime) {
  ScreenState& screen = runTime.screen;
  platform::Pc& pc = runTime.pc;
  const std::vector<std::uint8_t> environment = pc.dos.EnvironmentBlock();
  const EnvironmentSwitch snowSwitch = ReadEnvironmentSwitch(environment, "CGASNOWCHK");
  screen.snowCheck = snowSwitch == EnvironmentSwitch::kOn;
  screen.paletteKind = PaletteKind::kNone;

  const std::uint8_t mode = pc.bios.ReadVideoMode().mode;
  if (mode == kMonochromeTextMode) {
    screen.snowCheck = false;
    // HERC=Y names a Hercules card: no EGA BIOS to ask, and nothing to reset.
    if (ReadEnvironmentSwitch(environment, "HERC") == EnvironmentSwitch::kOn) return;
    const EgaAnswer ega = QueryEga(pc.bios);
    if (ega.present && !ega.colour) screen.paletteKind = PaletteKind::kMonochrome;
    return;
  }
  if (mode > kLastColourTextOrCgaMode) {
    screen.snowCheck = false;  // a mode of a later adapter, which never snows
    return;
  }
  if (snowSwitch != EnvironmentSwitch::kAbsent) return;  // the user has decided
  if (const EgaAnswer ega = QueryEga(pc.bios); ega.present) {
    screen.snowCheck = false;
    screen.paletteKind = ega.colour ? PaletteKind::kColour : PaletteKind::kMonochrome;
  } else if (QueryVga(pc.bios)) {
    screen.snowCheck = false;
  } else {
    // A plain CGA snows; COMPAQ's own CGA does not.
    screen.snowCheck = !RomSaysCompaq(pc.memory);
  }
}

}  // namespace scanpipe
