// Which adapter the writer finds, what the switches change, and what it does with the palette.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screen/palette_tables.h"
#include "tests/screen/screen_fixture.h"
#include "tests/support/case_name.h"

namespace scanpipe {
namespace {

using sim::Adapter;
using testing::ScreenOnSim;

// The adapter, mode and environment go in; the last three fields are what must come out. The snow
// check and the snow-safe procedures are separate answers, since the first can be on while the
// mode rules out the second.
struct AdapterCase {
  std::string name;
  Adapter adapter;
  std::uint8_t mode;
  std::vector<std::string> environment;
  bool snowCheck;
  PaletteKind palette;
  bool snowSafe;  // the store and scroll chosen for the mode
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the parameter as raw bytes.
void PrintTo(const AdapterCase& c, std::ostream* out) { *out << c.name; }

class AdapterDetectionTest : public ::testing::TestWithParam<AdapterCase> {};

// Runs the whole start and finish of the screen, so it checks the palette tables really sent to
// the BIOS as well as the state that detection leaves.
TEST_P(AdapterDetectionTest, GivesSnowCheckPaletteAndProcedures) {
  const AdapterCase& c = GetParam();
  ScreenOnSim screen({.adapter = c.adapter, .mode = c.mode, .environment = c.environment});
  screen.Start();
  const ScreenState& state = screen.runTime.screen;
  EXPECT_EQ(state.snowCheck, c.snowCheck);
  EXPECT_EQ(state.paletteKind, c.palette);
  EXPECT_EQ(state.snowSafeProcedures, c.snowSafe);

  // With no palette kind the list stays empty, and the test then demands that neither start nor
  // finish makes a palette call.
  std::vector<platform::PaletteTable> expected;
  if (c.palette == PaletteKind::kColour) expected.push_back(kColourPalette);
  if (c.palette == PaletteKind::kMonochrome) expected.push_back(kMonochromePalette);
  EXPECT_EQ(screen.machine.video.paletteCalls(), expected) << "at start";
  ScreenFinish(screen.runTime);
  // The finish sends the same table a second time. The recorded calls add up, so one entry at the
  // start becomes two here.
  if (!expected.empty()) expected.push_back(expected.front());
  EXPECT_EQ(screen.machine.video.paletteCalls(), expected) << "at the end";
}

constexpr auto kNone = PaletteKind::kNone;
constexpr auto kColour = PaletteKind::kColour;
constexpr auto kMono = PaletteKind::kMonochrome;

// With no switches set, only the plain CGA gets the snow check. Snow-safe procedures also need an
// 80-column mode: the CGA has them in modes 2 and 3, but in mode 1 the check stays on and the
// procedures are the ordinary ones.
INSTANTIATE_TEST_SUITE_P(
    Adapters, AdapterDetectionTest,
    ::testing::Values(
        AdapterCase{"Cga", Adapter::kCga, 3, {}, true, kNone, true},
        AdapterCase{"CgaMode2", Adapter::kCga, 2, {}, true, kNone, true},
        AdapterCase{"CgaFortyColumnsNeverSnowSafe", Adapter::kCga, 1, {}, true, kNone, false},
        AdapterCase{"Compaq", Adapter::kCompaq, 3, {}, false, kNone, false},
        AdapterCase{"EgaColour", Adapter::kEgaColour, 3, {}, false, kColour, false},
        AdapterCase{"Vga", Adapter::kVga, 3, {}, false, kColour, false},
        AdapterCase{"VgaFortyColumns", Adapter::kVga, 0, {}, false, kColour, false},
        AdapterCase{"EgaMono", Adapter::kEgaMono, 7, {}, false, kMono, false},
        AdapterCase{"Mda", Adapter::kMda, 7, {}, false, kNone, false},
        AdapterCase{"Hercules", Adapter::kHercules, 7, {}, false, kNone, false}),
    testing::CaseName());

// Y or T turns the check on and N or F turns it off, with a small t accepted too; another value
// leaves the detected result. A valid value also drops the palette on a colour EGA or VGA, even
// when it says N: EgaColourN has none, while VgaOther, whose value is not valid, keeps the colour
// one. In mode 7 the switch changes nothing, and in a 40-column mode Y sets the check but not the
// procedures.
INSTANTIATE_TEST_SUITE_P(
    SnowSwitch, AdapterDetectionTest,
    ::testing::Values(
        AdapterCase{"CgaN", Adapter::kCga, 3, {"CGASNOWCHK=N"}, false, kNone, false},
        AdapterCase{"CgaF", Adapter::kCga, 3, {"CGASNOWCHK=F"}, false, kNone, false},
        AdapterCase{"CgaOther", Adapter::kCga, 3, {"CGASNOWCHK=X"}, true, kNone, true},
        AdapterCase{"CompaqY", Adapter::kCompaq, 3, {"CGASNOWCHK=Y"}, true, kNone, true},
        AdapterCase{"CompaqOther", Adapter::kCompaq, 3, {"CGASNOWCHK=?"}, false, kNone, false},
        AdapterCase{"EgaColourY", Adapter::kEgaColour, 3, {"CGASNOWCHK=Y"}, true, kNone, true},
        AdapterCase{"EgaColourN", Adapter::kEgaColour, 3, {"CGASNOWCHK=N"}, false, kNone, false},
        AdapterCase{"VgaT", Adapter::kVga, 3, {"CGASNOWCHK=t"}, true, kNone, true},
        AdapterCase{"VgaYFortyColumns", Adapter::kVga, 1, {"CGASNOWCHK=Y"}, true, kNone, false},
        AdapterCase{"VgaOther", Adapter::kVga, 3, {"CGASNOWCHK=1"}, false, kColour, false},
        AdapterCase{"EgaMonoY", Adapter::kEgaMono, 7, {"CGASNOWCHK=Y"}, false, kMono, false},
        AdapterCase{"MdaY", Adapter::kMda, 7, {"CGASNOWCHK=Y"}, false, kNone, false}),
    testing::CaseName());

// HERC counts only in mode 7, where Y or T takes the monochrome palette away from a mono EGA. N
// and unknown values leave it in place, and the VGA in mode 3 keeps its colour palette.
INSTANTIATE_TEST_SUITE_P(
    HercSwitch, AdapterDetectionTest,
    ::testing::Values(
        AdapterCase{"HerculesY", Adapter::kHercules, 7, {"HERC=Y"}, false, kNone, false},
        AdapterCase{"EgaMonoHercT", Adapter::kEgaMono, 7, {"HERC=T"}, false, kNone, false},
        AdapterCase{"EgaMonoHercN", Adapter::kEgaMono, 7, {"HERC=N"}, false, kMono, false},
        AdapterCase{"EgaMonoHercOther", Adapter::kEgaMono, 7, {"HERC=Z"}, false, kMono, false},
        AdapterCase{"HercIgnoredInColourModes", Adapter::kVga, 3, {"HERC=Y"}, false, kColour,
                    false}),
    testing::CaseName());

// A BIOS whose answers to the EGA and display-combination queries are given, so that each rule of
// the presence tests can be met on its own edge.
class ScriptedQueryBios : public sim::SimBios {
 public:
  ScriptedQueryBios(sim::SimPc& machine, std::optional<platform::EgaInformation> ega,
                    platform::DisplayCombination combination)
      : sim::SimBios(machine.video, machine.printers), ega_(ega), combination_(combination) {}
  // Because the preset comes back unchanged when there is no EGA, the values the caller puts in
  // must fail the presence test by themselves. The Code0AIsNoVga row depends on this.
  platform::EgaInformation ReturnEgaInformation(platform::EgaInformation preset) override {
    return ega_.value_or(preset);  // none: no EGA BIOS, the registers come back as they went in
  }
  platform::DisplayCombination ReadDisplayCombination() override { return combination_; }

 private:
  std::optional<platform::EgaInformation> ega_;
  platform::DisplayCombination combination_;
};

// There is no adapter field because the test installs the same one for every row; only the mode
// and the two BIOS answers vary.
struct QueryCase {
  std::string name;
  std::uint8_t mode;
  std::optional<platform::EgaInformation> ega;  // display type, memory size, features, switches
  platform::DisplayCombination combination;    // function, active display
  bool snowCheck;
  PaletteKind palette;
};

void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.name; }

class AdapterQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(AdapterQueryTest, PresenceTestsDecideSnowCheckAndPalette) {
  const QueryCase& c = GetParam();
  sim::SimPc machine;
  // A plain CGA would get the snow check in mode 3, so a row there that expects it off shows that
  // a query answer was accepted.
  machine.video.Install(Adapter::kCga, c.mode);  // a ROM without the COMPAQ signature
  ScriptedQueryBios bios(machine, c.ega, c.combination);
  // The parts are those of the simulated machine, with only its BIOS replaced by the scripted one.
  platform::Pc pc{machine.bus, machine.memory, machine.cpu, bios, machine.dos, machine.serialDevices};
  RunTime runTime{pc};
  // Detection is called alone, without starting the screen, so the rows check the decision and not
  // the sending of a palette.
  DetectAdapter(runTime);
  EXPECT_EQ(runTime.screen.snowCheck, c.snowCheck);
  EXPECT_EQ(runTime.screen.paletteKind, c.palette);
}

// The function byte is not 1A, the value that marks the display-combination query as supported, so
// rows with this answer rest on the EGA query alone.
constexpr platform::DisplayCombination kNoCombination{0x00, 0x00};

// An EGA is accepted up to display type 1, memory code 3 and switch setting 0B, and the three
// IsNoEga rows each go one past a single limit. The display type picks the palette, so type 1
// gives the monochrome one even in mode 3; in mode 7 a colour EGA gets none. A VGA needs function
// 1A and one of the codes 07, 08, 0B or 0C. That answer turns the snow check off but brings no
// palette, which depends on the EGA answer.
INSTANTIATE_TEST_SUITE_P(
    Queries, AdapterQueryTest,
    ::testing::Values(
        QueryCase{"EgaAtItsLimits", 3, platform::EgaInformation{0, 3, 0, 0x0B}, kNoCombination, false, kColour},
        QueryCase{"EgaMonoDisplayInColourMode", 3, platform::EgaInformation{1, 0, 0, 0x00}, kNoCombination, false,
                  kMono},
        QueryCase{"SwitchSetting0CIsNoEga", 3, platform::EgaInformation{0, 3, 0, 0x0C}, kNoCombination, true, kNone},
        QueryCase{"MemoryCode4IsNoEga", 3, platform::EgaInformation{0, 4, 0, 0x09}, kNoCombination, true, kNone},
        QueryCase{"DisplayType2IsNoEga", 3, platform::EgaInformation{2, 3, 0, 0x09}, kNoCombination, true, kNone},
        QueryCase{"VgaCode07", 3, std::nullopt, {0x1A, 0x07}, false, kNone},
        QueryCase{"VgaCode08", 3, std::nullopt, {0x1A, 0x08}, false, kNone},
        QueryCase{"VgaCode0B", 3, std::nullopt, {0x1A, 0x0B}, false, kNone},
        QueryCase{"VgaCode0C", 3, std::nullopt, {0x1A, 0x0C}, false, kNone},
        QueryCase{"Code0AIsNoVga", 3, std::nullopt, {0x1A, 0x0A}, true, kNone},
        QueryCase{"UnsupportedFunctionIsNoVga", 3, std::nullopt, {0x00, 0x08}, true, kNone},
        QueryCase{"MonoModeWithAColourEga", 7, platform::EgaInformation{0, 3, 0, 0x09}, kNoCombination, false, kNone},
        QueryCase{"MonoModeWithAMonoEga", 7, platform::EgaInformation{1, 3, 0, 0x0B}, kNoCombination, false, kMono}),
    testing::CaseName());

}  // namespace
}  // namespace scanpipe
