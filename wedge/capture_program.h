#pragma once
// The capture: the command line read as the one transfer reads it, then the port kept open for
// one field after another, each written to the destination and made durable as it arrives.

#include <cstdint>
#include <string>

#include "output/write_line.h"
#include "serial/field_reader.h"
#include "wedge/capture_journal.h"
#include "wedge/capture_progress.h"
#include "wedge/field_rules.h"
#include "wedge/timestamp_text.h"

namespace scanpipe {

struct RunTime;

struct CaptureSettings {
  std::string portOptions = "9600,n,8,1,rs,cs,ds,cd";  // the option text after "COMn:"
  std::uint32_t count = 1;                             // 0: until the user asks for a stop
  FieldReading reading;
  bool append = false;  // a destination file grows instead of being emptied
  LineEnd lineEnd = LineEnd::kCarriageReturnLineFeed;
  // A hang-up opens the destination again (a log rotation's), instead of ending the run.
  bool reopenOnHangUp = false;
  // Each record begins with the local time its field was completed, and a tab.
  bool timestamp = false;
  TimestampForm timestampForm = TimestampForm::kLocal;
  // Sent to the device before each field is awaited (a scale's poll); empty: nothing.
  std::string send;
  // Not 0: `send` goes every this many BIOS ticks instead, answered or not, and the time-out
  // bounds an answer under way; polls unanswered for it are said, not the end.
  std::uint32_t pollTicks = 0;
  // A scale's answers kept only once this many in a row agree (0 or 1: every answer), and with
  // `changedOnly` only when they differ from the last one kept.
  std::uint32_t stableAnswers = 0;
  bool changedOnly = false;
  // A device that goes away or is not there yet is waited for, and the capture goes on.
  bool reconnect = false;
  // The port as the user named it, for the lines that say it went and came back; empty: COMn.
  std::string portLabel;
  // Told when the fields are awaited and how many were written; none: nobody is.
  CaptureProgress* progress = nullptr;
  // Keeps each record once the destination has it durably; none: nothing else keeps them.
  CaptureJournal* journal = nullptr;
  // What each field becomes before it is delivered, if it is; none: each as it came.
  FieldRules* rules = nullptr;
  // A field the rules refuse counts as one of `count` (the one-field run ends with it); else
  // `count` is of fields delivered.
  bool refusalCounts = false;
};

void CaptureProgram(RunTime& runTime, const CaptureSettings& settings);

}  // namespace scanpipe
