#include "frame/startup.h"

#include <algorithm>
#include <string_view>

#include "core/raise_error.h"
#include "core/run_time.h"
#include "frame/end_program.h"
#include "screen/screen_writer.h"
#include "serial/serial_port.h"

namespace scanpipe {

namespace {

// The program's block must reach this many paragraphs (87,616 bytes) from the PSP on.
constexpr std::uint32_t kRequiredParagraphs = 0x1564;
constexpr std::uint8_t kTimerCounter0Mode3 = 0x36;  // counter 0, low then high byte, square wave
constexpr std::uint8_t kSpeakerBits = 0x03;          // gate and data

void PrintStartupMessage(platform::Dos& dos, std::string_view textEndingInDollar) {
  dos.PrintString({reinterpret_cast<const std::uint8_t*>(textEndingInDollar.data()),
                   textEndingInDollar.size()});
}

// The run time's vectors, taken at start and given back on every way out.
class TakenVectors {
 public:
  explicit TakenVectors(RunTime& runTime)
      : interrupts_(runTime.pc.interrupts),
        criticalError_([&runTime](platform::Registers& registers) {
          CriticalErrorHandler(runTime, registers);
        }) {
    interrupts_.SwapVector(platform::vectors::kCriticalError, criticalError_);
  }
  ~TakenVectors() { interrupts_.SwapVector(platform::vectors::kCriticalError, criticalError_); }
  TakenVectors(const TakenVectors&) = delete;
  TakenVectors& operator=(const TakenVectors&) = delete;

 private:
  platform::Interrupts& interrupts_;
  platform::InterruptHandler criticalError_;
};

// The start-up checks; gives the message of the first that fails, or nothing.
std::string_view CheckMachine(RunTime& runTime) {
  platform::Dos& dos = runTime.pc.dos;
  if (runTime.DosMajorVersion() < 2) return "Requires DOS 2/3.XX$";
  const std::uint16_t psp = runTime.startup.pspSegment;
  // Asking for everything fails and tells how far the block can grow; then grow it that far.
  const platform::ResizeOutcome probe = dos.ResizeBlock(psp, 0xFFFF);
  const std::uint16_t paragraphs = probe.ok ? 0xFFFF : probe.largest;
  dos.ResizeBlock(psp, paragraphs);
  const std::uint32_t top = std::min<std::uint32_t>(std::uint32_t{psp} + paragraphs, 0xFFFF);
  runTime.startup.memoryTop = static_cast<std::uint16_t>(top);
  if (top < psp + kRequiredParagraphs) return "Program too big$";
  return {};
}

void RunProgram(RunTime& runTime, const ProgramEntry& entry) {
  try {
    try {
      entry(runTime);
      EndProgram(runTime);
    } catch (const RaisedError&) {
      ReportErrorAndEnd(runTime);
    }
  } catch (const ProgramEnded&) {
    // The start-up frame's saved position: from here the program leaves.
  }
}

}  // namespace

void StartProgram(platform::Pc& pc, const ProgramEntry& entry) {
  RunTime runTime(pc);
  runTime.startup.pspSegment = pc.dos.PspSegment();
  runTime.startup.dosVersion = pc.dos.GetVersion();
  DetectAdapter(runTime);

  std::uint8_t returnCode = 0;
  bool refused = false;
  {
    TakenVectors vectors(runTime);
    const std::string_view refusal = CheckMachine(runTime);
    if (!refusal.empty()) {
      PrintStartupMessage(pc.dos, refusal);
      refused = true;
    } else {
      ScreenInit(runTime);
      InitComPorts(runTime);
      RunProgram(runTime, entry);
      returnCode = static_cast<std::uint8_t>(runTime.errors.exitCode);
    }
  }
  if (!refused) {
    pc.dos.TerminateWithCode(returnCode);
  } else if (runTime.DosMajorVersion() < 2) {
    pc.dos.Terminate();  // DOS 1 knows no return code
  } else {
    pc.dos.TerminateWithCode(exit_status::kStartupRefused);
  }
}

void InitialiseProgram(RunTime& runTime) {
  runTime.errors = ErrorState{};
  runTime.files.openFiles.reset();
  platform::Pc& pc = runTime.pc;
  if (!pc.hasTimerChip) return;
  // Another program may have left the timer at another rate; wait for a tick boundary first.
  const std::uint16_t start = pc.memory.ReadWord(platform::bda::kTickCount);
  while (pc.memory.ReadWord(platform::bda::kTickCount) == start) pc.interrupts.WaitForInterrupt();
  pc.interrupts.Disable();
  pc.io.Out(platform::ports::kSpeakerControl,
            static_cast<std::uint8_t>(pc.io.In(platform::ports::kSpeakerControl) & ~kSpeakerBits));
  pc.io.Out(platform::ports::kTimerControl, kTimerCounter0Mode3);
  pc.io.Out(platform::ports::kTimerCounter0, 0);  // a count of 0 is 65,536
  pc.io.Out(platform::ports::kTimerCounter0, 0);
  pc.interrupts.Enable();
}

void CriticalErrorHandler(RunTime& runTime, platform::Registers& registers) {
  runTime.errors.criticalErrorSlot = static_cast<std::uint16_t>((registers.di & 0x0F) + 1);
  registers.ax = static_cast<std::uint16_t>(registers.ax & 0xFF00);  // AL 0: ignore
}

}  // namespace scanpipe
