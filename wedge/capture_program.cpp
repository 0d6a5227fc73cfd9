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

// The records of a group, from the first one complete to the commit. Without a journal each is
// written as it comes and the commit makes them durable. With one, the group and the journal
// must never part: the journal keeps the group first, then the destination is given it and
// commits it, then the journal confirms it; a kill between leaves the journal records that the
// next start checks against the destination file.
class RecordGroup {
 public:
  RecordGroup(CaptureDestination& destination, const CaptureSettings& settings)
      : destination_(destination), settings_(settings) {}
  bool journalled() const { return settings_.journal != nullptr; }
  // False for a record the keyboard refused: it is neither typed nor kept.
  bool Add(RunTime& runTime, Text field, const platform::LocalTime& completed, Text record) {
    // Keys are typed as the record comes: only what the keyboard took is kept in the journal,
    // and nothing of a field typed can be taken back at the commit.
    const bool typed = destination_.Typed();
    if (!journalled() || typed) {
      if (!destination_.Write(runTime, record)) return false;
      if (!journalled()) return true;
    }
    Text line = record;
    if (settings_.lineEnd == LineEnd::kCarriageReturnLineFeed) line.push_back(0x0D);
    line.push_back(0x0A);
    records_.push_back({std::move(field), completed, std::move(line)});
    if (!typed) texts_.push_back(std::move(record));
    return true;
  }
  void Commit(RunTime& runTime) {
    if (records_.empty()) {
      destination_.Commit(runTime);
      return;
    }
    const std::vector<JournalRecord> records = std::move(records_);
    const std::vector<Text> texts = std::move(texts_);
    records_.clear();
    texts_.clear();
    destination_.PrepareGroup(runTime);
    {
      CallSite site(runTime, call_site::kCaptureKeepRecord);
      if (const std::uint8_t refused = settings_.journal->Keep(records, destination_.DiskFile(runTime)); refused != 0) {
        RaiseError(runTime, refused);
      }
    }
    try {
      for (const Text& text : texts) destination_.Write(runTime, text);
      destination_.Commit(runTime);
    } catch (const RaisedError&) {
      settings_.journal->Drop();
      throw;
    }
    settings_.journal->Confirm();
  }

 private:
  CaptureDestination& destination_;
  const CaptureSettings& settings_;
  std::vector<JournalRecord> records_;
  std::vector<Text> texts_;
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
  RecordGroup group(destination, settings);
  auto commit = [&] { group.Commit(runTime); };
  bool grouped = false;  // records written since the last commit
  std::optional<platform::LocalTime> lastStamped;  // the record before's time, for a delta
  const bool polling = settings.pollTicks != 0 && !settings.send.empty();
  ScalePoll poll(settings.send, settings.pollTicks, settings.reading.timeoutTicks);
  WeighingFilter weighings(settings.stableAnswers, settings.changedOnly);
  std::uint32_t written = 0;
  bool refused = false;  // a field was refused alone; the exit status says so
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
    if (settings.progress != nullptr) settings.progress->FieldRead();
    if (polling) poll.Answered();
    // A scale's answer kept only once it is stable or changed, then the field rules.
    const bool weighed = weighings.Keep(*field);
    if (!weighed || (settings.rules != nullptr && !settings.rules->Apply(*field))) {
      if (!weighed || !settings.refusalCounts) --done;
      // What the group wrote before is made durable before the next wait, as after a record.
      const bool more = untilStopped || !settings.refusalCounts || done + 1 < settings.count;
      bool waiting = false;
      if (grouped && more && settings.send.empty()) {
        CallSite site(runTime, call_site::kCaptureReadField);
        waiting = reader.FieldWaiting(runTime, kPortFile);
      }
      if (grouped && !waiting) {
        commit();
        grouped = false;
      }
      continue;
    }
    if (!grouped) {
      // What the device has sent by the time a group's first record is complete may share its
      // commit; nothing sent later holds that commit back.
      CallSite site(runTime, call_site::kCaptureReadField);
      reader.StartGroup(runTime, kPortFile);
      grouped = true;
    }
    platform::LocalTime completed{};
    Text record = *field;
    if (settings.timestamp || group.journalled()) {
      CallSite site(runTime, call_site::kCaptureTimestamp);
      completed = runTime.pc.dos.LocalTimeNow();
      if (settings.timestamp) {
        record = Concatenate(runTime, TimestampText(settings.timestampForm, completed, lastStamped), *field);
        lastStamped = completed;
      }
    }
    if (group.Add(runTime, std::move(*field), completed, std::move(record))) {
      ++written;
    } else {
      refused = true;
      if (settings.progress != nullptr) settings.progress->FieldNotTyped();
    }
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
  if (refused) runTime.errors.exitCode = exit_status::kFieldRefused;
  CallSite site(runTime, call_site::kCaptureEndProgram);
  EndProgram(runTime);
}

}  // namespace scanpipe
