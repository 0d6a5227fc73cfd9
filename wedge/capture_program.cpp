#include "wedge/capture_program.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/error_numbers.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "frame/end_program.h"
#include "frame/startup.h"
#include "output/close_file.h"
#include "output/open_file.h"
#include "output/write_line.h"
#include "serial/serial_port.h"
#include "wedge/call_sites.h"
#include "wedge/capture_destination.h"
#include "wedge/capture_port.h"
#include "wedge/command_line.h"
#include "wedge/scale_poll.h"
#include "wedge/timestamp_text.h"
#include "wedge/usage_screen.h"
#include "wedge/weighing_filter.h"

namespace scanpipe {

namespace {

// The port and the destination are open together, so each has a number of its own.
constexpr std::uint16_t kPortFile = 1;
constexpr std::uint16_t kDestinationFile = 2;

// The records written since the destination's last commit, kept by the journal after it.
class UnkeptRecords {
 public:
  explicit UnkeptRecords(CaptureJournal* journal) : journal_(journal) {}
  bool wanted() const { return journal_ != nullptr; }
  void Add(Text field, const platform::LocalTime& completed) {
    if (journal_ != nullptr) records_.emplace_back(std::move(field), completed);
  }
  // After a commit of the destination: each in turn, the first refusal raising its error.
  void Keep(RunTime& runTime) {
    std::vector<std::pair<Text, platform::LocalTime>> records = std::move(records_);
    records_.clear();
    for (const auto& [field, completed] : records) {
      CallSite site(runTime, call_site::kCaptureKeepRecord);
      if (const std::uint8_t refused = journal_->Keep(field, completed); refused != 0) RaiseError(runTime, refused);
    }
  }

 private:
  CaptureJournal* journal_;
  std::vector<std::pair<Text, platform::LocalTime>> records_;
};

}  // namespace

void CaptureProgram(RunTime& runTime, const CaptureSettings& settings) {
  {
    CallSite site(runTime, call_site::kInitialiseProgram);
    InitialiseProgram(runTime);
  }
  ProgramVariables variables;
  {
    Text tail;
    {
      CallSite site(runTime, call_site::kReadCommandTail);
      tail = ReadCommandTail(runTime);
    }
    CallSite site(runTime, call_site::kUpperCaseText);
    variables.commandText = UpperCaseText(tail);
  }
  if (variables.commandText.empty()) ShowUsage(runTime);
  ParseCommandLine(runTime, variables);

  // Before the port: a destination that cannot be opened fails before any field is taken. A file
  // keeps what it holds until there is a record for it.
  CaptureDestination destination(variables.destinationName, settings, kDestinationFile);
  destination.Open(runTime);
  const bool untilStopped = settings.count == 0;
  // Before the port: a stop may come while a device not there yet is waited for.
  if (untilStopped && runTime.pc.stopRequest != nullptr) runTime.pc.stopRequest->Arm();
  CapturePort port(variables.portName, settings, kPortFile);
  const bool opened = port.Open(runTime);
  if (settings.reopenOnHangUp && runTime.pc.stopRequest != nullptr) runTime.pc.stopRequest->ArmReopen();

  if (opened && settings.progress != nullptr) settings.progress->Waiting(runTime);

  FieldReader reader(settings.reading);
  UnkeptRecords unkept(settings.journal);
  auto commit = [&] {
    destination.Commit(runTime);
    unkept.Keep(runTime);
  };
  bool grouped = false;  // records written since the last commit
  std::optional<platform::LocalTime> lastStamped;  // the record before's time, for a delta
  const bool polling = settings.pollTicks != 0 && !settings.send.empty();
  ScalePoll poll(settings.send, settings.pollTicks, settings.reading.timeoutTicks);
  WeighingFilter weighings(settings.stableAnswers, settings.changedOnly);
  std::uint32_t written = 0;
  for (std::uint32_t done = 0; opened && (untilStopped || done < settings.count); ++done) {
    std::optional<Text> field;
    try {
      if (polling) {
        poll.AwaitAnswer(runTime, reader, kPortFile);
      } else if (!settings.send.empty()) {
        // Before the wait starts, so that a time-out counts from the poll.
        CallSite site(runTime, call_site::kCaptureSend);
        WriteText(runTime, kPortFile, TextOf(settings.send));
      }
      CallSite site(runTime, call_site::kCaptureReadField);
      field = reader.Next(runTime, kPortFile);
    } catch (const RaisedError&) {
      if (polling && runTime.errors.errorNumber == error_number::kDeviceTimeout) {
        // An answer cut off (the reader said so) is no end: the polls go on.
        runTime.errors.errorNumber = 0;
        runTime.errors.errorOffset = 0;
        --done;
        continue;
      }
      // The device went away: what came before is made durable first, nothing it sent meanwhile
      // is claimed, and the count goes on.
      commit();
      grouped = false;
      if (!port.TakeBack(runTime)) break;
      reader = FieldReader(settings.reading);
      --done;
      continue;
    }
    if (!field) break;  // the user asked for a stop and the line has gone quiet
    if (polling) poll.Answered();
    if (!weighings.Keep(*field)) {
      // Not a record: those written before it are made durable now, not after the next one kept.
      if (grouped) commit();
      grouped = false;
      --done;
      continue;
    }
    if (!grouped) {
      // What the device has sent by the time a group's first record is complete may share its
      // commit; nothing sent later holds that commit back.
      CallSite site(runTime, call_site::kCaptureReadField);
      reader.StartGroup(runTime, kPortFile);
      grouped = true;
    }
    if (settings.timestamp || unkept.wanted()) {
      CallSite site(runTime, call_site::kCaptureTimestamp);
      const platform::LocalTime completed = runTime.pc.dos.LocalTimeNow();
      unkept.Add(*field, completed);
      if (settings.timestamp) {
        *field = Concatenate(runTime, TimestampText(settings.timestampForm, completed, lastStamped), *field);
        lastStamped = completed;
      }
    }
    destination.Write(runTime, *field);
    ++written;
    // Durable before the next field is awaited; fields already received with the group's first
    // share one commit.
    const bool more = untilStopped || done + 1 < settings.count;
    bool waiting = false;
    if (more && settings.send.empty()) {
      CallSite site(runTime, call_site::kCaptureReadField);
      waiting = reader.FieldWaiting(runTime, kPortFile);
    }
    if (!waiting) {
      commit();
      grouped = false;
    }
  }
  commit();
  {
    CallSite site(runTime, call_site::kCaptureClosePort);
    CloseFile(runTime, kPortFile);
  }
  destination.Close(runTime);
  if (settings.progress != nullptr) settings.progress->Ended(runTime, written, variables.destinationName);
  CallSite site(runTime, call_site::kCaptureEndProgram);
  EndProgram(runTime);
}

}  // namespace scanpipe
