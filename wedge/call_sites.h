#pragma once
// The location number of each of the program's calls into the run time, as an error report
// shows it. Fixed for good: a user's note of "at pgm-ctr: 181" must keep naming the same call.

#include <cstdint>

namespace scanpipe::call_site {

inline constexpr std::uint16_t kInitialiseProgram = 0x0012;
inline constexpr std::uint16_t kReadCommandTail = 0x001D;
inline constexpr std::uint16_t kUpperCaseText = 0x0026;
inline constexpr std::uint16_t kCommandLength = 0x0033;
inline constexpr std::uint16_t kByteAtPosition = 0x004B;
inline constexpr std::uint16_t kCompareComma = 0x0052;
inline constexpr std::uint16_t kWholeCommandAsPort = 0x0068;
inline constexpr std::uint16_t kDefaultDestination = 0x0071;
inline constexpr std::uint16_t kPortPart = 0x0083;
inline constexpr std::uint16_t kDestinationPart = 0x0094;
inline constexpr std::uint16_t kComparePort = 0x00A1;
inline constexpr std::uint16_t kCompareKeyword = 0x00AE;
inline constexpr std::uint16_t kAppendKeywordLetter = 0x00BB;
inline constexpr std::uint16_t kAppendColon = 0x00C2;
inline constexpr std::uint16_t kPortOpenName = 0x00CF;
inline constexpr std::uint16_t kOpenPort = 0x00DA;
inline constexpr std::uint16_t kReadField = 0x00E9;
inline constexpr std::uint16_t kClosePort = 0x00F3;
inline constexpr std::uint16_t kOpenDestination = 0x0105;
inline constexpr std::uint16_t kWriteField = 0x0114;
inline constexpr std::uint16_t kEndLine = 0x0119;
inline constexpr std::uint16_t kCloseDestination = 0x0123;
inline constexpr std::uint16_t kEndProgram = 0x0128;
inline constexpr std::uint16_t kUsagePrint = 0x0140;     // the five lines: 0140h, 0150h, ... 0180h
inline constexpr std::uint16_t kUsageLineEnd = 0x0145;   // their line ends, 5 further on each
inline constexpr std::uint16_t kUsageLineStride = 0x0010;
inline constexpr std::uint16_t kUsageEnd = 0x0191;

// The capture's own calls, where it departs from the one transfer above.
inline constexpr std::uint16_t kCapturePortOpenName = 0x0200;
inline constexpr std::uint16_t kCaptureOpenDestination = 0x020B;
inline constexpr std::uint16_t kCaptureOpenPort = 0x0216;
inline constexpr std::uint16_t kCaptureReadField = 0x0221;
inline constexpr std::uint16_t kCaptureWriteField = 0x022C;
inline constexpr std::uint16_t kCaptureEndLine = 0x0237;
inline constexpr std::uint16_t kCaptureCommit = 0x0242;
inline constexpr std::uint16_t kCaptureClosePort = 0x024D;
inline constexpr std::uint16_t kCaptureCloseDestination = 0x0258;
inline constexpr std::uint16_t kCaptureEndProgram = 0x0263;
inline constexpr std::uint16_t kCaptureEmptyDestination = 0x026E;
inline constexpr std::uint16_t kCaptureEndPartLine = 0x0279;
inline constexpr std::uint16_t kCaptureReopenDestination = 0x0284;
inline constexpr std::uint16_t kCaptureTimestamp = 0x028F;
inline constexpr std::uint16_t kCaptureSend = 0x029A;
inline constexpr std::uint16_t kCaptureKeepRecord = 0x02A5;

// Typing into the focused application, the keyboard destination of a machine that types keys.
inline constexpr std::uint16_t kOpenKeystrokes = 0x02A5;
inline constexpr std::uint16_t kTypeField = 0x02B0;

}  // namespace scanpipe::call_site
