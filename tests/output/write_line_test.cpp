/*
 * Drives WriteText and EndLine on the simulated PC against a disk file, the console, DOS character
 * devices, the screen, the null device, printers and a random-access record. A typical test opens
 * file 1, writes a field, ends the line, and then compares the bytes that arrived with the cursor
 * or position kept in the file record. That record is the state the two calls share, while a
 * printer's column is kept apart from it and outlives the file. Failures are checked by the
 * run-time error number, mostly through ErrorOf, and often with a second look at what got through
 * before the error. SCRN: needs ScreenInit before it is opened.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen_writer.h"
#include "tests/output/output_fixture.h"
#include "tests/support/case_name.h"

namespace scanpipe {
namespace {

using sim::DosFunction;
using testing::OutputTest;
using testing::T;

class WriteLineTest : public OutputTest {
 protected:
  // Text and line end go out as two separate calls, which is why the disk and CON tests count two
  // DOS writes for one field. It works on file number 1 only.
  void WriteField(std::string_view field) {
    WriteText(runTime(), 1, T(field));
    EndLine(runTime(), 1);
  }
  // The printer number counts from zero: 0 is LPT1: and 1 is LPT2:.
  std::string Printed(std::uint8_t printer) const {
    const auto& bytes = sim.machine.printers.received(printer);
    return {bytes.begin(), bytes.end()};
  }
};

TEST_F(WriteLineTest, DiskFileHoldsExactlyTheFieldAndItsLineEnd) {
  // The last field carries CR, LF, the DOS end-of-file byte 1A and FF, which must reach the disk
  // as plain data.
  for (const std::string& field : std::vector<std::string>{"", "4006381333931", std::string("A\rB\nC\x1A\xFF", 7)}) {
    // Opening for output again starts the file over, so the comparison at the end of the pass sees
    // this field alone.
    Open("SCAN.TXT");
    // The request list keeps growing over the passes, so the new writes are found by their offset
    // from this count.
    const std::size_t before = files().requestsOf(DosFunction::kWrite).size();
    WriteField(field);
    const auto writes = files().requestsOf(DosFunction::kWrite);
    ASSERT_EQ(writes.size(), before + 2);  // one for the field, even when empty, one for the line end
    EXPECT_EQ(writes[before].value, field.size());
    // The position counts the line end too: the 13-digit field leaves it at 15, the empty one at
    // 2.
    EXPECT_EQ(FindFile(runTime(), 1)->position, field.size() + 2);
    CloseFile(runTime(), 1);
    EXPECT_EQ(DiskFile("SCAN.TXT"), field + "\r\n");
  }
}

TEST_F(WriteLineTest, ConsoleAndDosCharacterDevicesTakeTheBytesUnchanged) {
  std::string high;
  // The counter is an int because an 8-bit one would wrap from FF to 0 and the loop would not end.
  for (int c = 0x80; c <= 0xFF; ++c) high.push_back(static_cast<char>(c));
  Open("CONS:");
  WriteText(runTime(), 1, T(high));
  EXPECT_EQ(FindFile(runTime(), 1)->cursor, high.size());
  EndLine(runTime(), 1);
  EXPECT_EQ(FindFile(runTime(), 1)->cursor, 0);
  CloseFile(runTime(), 1);
  Open("CON");  // DOS's own console device: one write for the field, one for the line end
  const std::size_t writes = files().requestsOf(DosFunction::kWrite).size();
  WriteField("dos");
  EXPECT_EQ(files().requestsOf(DosFunction::kWrite).size(), writes + 2);
  // Both devices end in the same standard output, in the order written. The 128 high bytes come
  // out with no break among them, though they are longer than an 80-column row.
  EXPECT_EQ(sim.machine.dos.standardOutput(), high + "\r\n" + "dos\r\n");
}

TEST_F(WriteLineTest, ScreenTakesTheFieldAsOnePrintItemInVideoMemory) {
  // The cursor is placed before ScreenInit so that the run time starts from it. From column 70
  // only 11 columns are left on the row, too few for the 20 bytes.
  sim.machine.video.PlaceCursor(0, 0, 69);  // column 70 of row 1
  ScreenInit(runTime());
  Open("SCRN:");
  WriteText(runTime(), 1, T("ABCDEFGHIJKLMNOPQRST"));  // 20 bytes do not fit on the row: a new row first
  EXPECT_EQ(sim.machine.video.CharacterAt(1, 70), 0);
  EXPECT_EQ(sim.machine.video.CharacterAt(2, 1), 'A');
  EXPECT_EQ(sim.machine.video.CharacterAt(2, 20), 'T');
  // The file's cursor counts the bytes of the field, so it is 20 here and takes no account of the
  // starting column 70.
  EXPECT_EQ(FindFile(runTime(), 1)->cursor, 20);
  EndLine(runTime(), 1);
  EXPECT_EQ(runTime().screen.screenRow, 3);
  EXPECT_EQ(runTime().screen.screenColumn, 1);
  EXPECT_EQ(FindFile(runTime(), 1)->cursor, 0);
  EXPECT_TRUE(sim.machine.dos.standardOutput().empty());
  EXPECT_TRUE(files().requests().empty());
}

TEST_F(WriteLineTest, NullDeviceTakesNothingAndCountsTheColumn) {
  Open("NULL:");
  WriteText(runTime(), 1, T("abc"));
  EXPECT_EQ(FindFile(runTime(), 1)->cursor, 3);
  EndLine(runTime(), 1);
  EXPECT_EQ(FindFile(runTime(), 1)->cursor, 0);
}

// The start column is the number of columns already used on the line, so 75 with a width of 80
// leaves room for five bytes.
struct PrinterCase {
  const char* name;
  std::string field;
  std::uint16_t startColumn;
  std::uint16_t width;
  std::string printed;  // what reaches the printer, with EndLine's line end
};

class PrinterTest : public WriteLineTest, public ::testing::WithParamInterface<PrinterCase> {};

TEST_P(PrinterTest, BreaksLinesByPrintableBytes) {
  const PrinterCase& c = GetParam();
  // The column is set before the open, so these cases also rely on opening LPT1: leaving it as it
  // is.
  runTime().files.printers[0] = {c.startColumn, c.width};
  Open("LPT1:");
  WriteField(c.field);
  EXPECT_EQ(Printed(0), c.printed);
  EXPECT_EQ(runTime().files.printers[0].printerColumn, 0);
}

const std::string k80(80, 'x');
// A field that fits a whole line but not the rest of this one gets a break first: 10 bytes at
// column 75. A field longer than a line fills the rest instead: 90 bytes go out as 5, 80 and 5.
// The break comes as soon as the last column is filled, so exactly 80 bytes are followed by two
// line ends, the break and EndLine's own.
INSTANTIATE_TEST_SUITE_P(
    Printers, PrinterTest,
    ::testing::Values(PrinterCase{"EmptyField", "", 0, 80, "\r\n"}, PrinterCase{"ShortField", "ABC", 0, 80, "ABC\r\n"},
                      PrinterCase{"FullLine", k80, 0, 80, k80 + "\r\n\r\n"},
                      PrinterCase{"OneByteOverTheLine", k80 + "y", 0, 80, k80 + "\r\ny\r\n"},
                      PrinterCase{"ControlBytesTakeNoColumn", "\t\f" + k80, 0, 80, "\t\f" + k80 + "\r\n\r\n"},
                      // A CR in the field resets nothing: the break still comes after the 80th printable byte.
                      PrinterCase{"CrResetsNothing", std::string(78, 'a') + "\rbc", 0, 80,
                                  std::string(78, 'a') + "\rbc\r\n\r\n"},
                      // Does not fit: a break first.
                      PrinterCase{"FieldThatDoesNotFitBreaksFirst", "0123456789", 75, 80, "\r\n0123456789\r\n"},
                      PrinterCase{"FieldLongerThanALineFillsTheRestFirst", std::string(90, 'z'), 75, 80,
                                  "zzzzz\r\n" + std::string(80, 'z') + "\r\n" + std::string(5, 'z') + "\r\n"},
                      // Width 255 starts the column again but sends no line end of its own.
                      PrinterCase{"Width255SendsNoBreak", "0123456789", 250, 255, "0123456789\r\n"},
                      PrinterCase{"Width255LongField", std::string(300, 'w'), 0, 255, std::string(300, 'w') + "\r\n"},
                      PrinterCase{"WidthTwo", "ab", 0, 2, "ab\r\n\r\n"}),
    testing::CaseName());

TEST_F(WriteLineTest, PrinterStatusGivesPaperOutOverIoErrorOverTimeOut) {
  namespace status = platform::printer_status;
  struct Case {
    std::uint8_t status;
    int error;
  };
  for (const Case& c : {Case{status::kOutOfPaper | status::kIoError | status::kTimeOut, 27},
                        Case{status::kOutOfPaper | status::kTimeOut, 27}, Case{status::kIoError | status::kTimeOut, 57},
                        Case{status::kTimeOut, 24}, Case{status::kNotBusy | status::kSelected | status::kAcknowledge, 0}}) {
    // A new machine for each case starts the call count and the received bytes from zero.
    sim::SimPc machine;
    RunTime run(machine.pc());
    OpenFile(run, 1, T("LPT2:"), open_mode::kOutput, 128);
    // The first byte, 'a', gets the ready status and the second, 'b', gets the status under test.
    // On an error 'c' is not sent, which gives two calls instead of three.
    machine.printers.ScriptStatus(1, {sim::SimPrinters::kReady, c.status});
    int error = 0;
    try {
      WriteText(run, 1, T("abc"));
    } catch (const RaisedError&) {
      error = run.errors.errorNumber;
    }
    EXPECT_EQ(error, c.error) << int{c.status};
    // One BIOS call a byte and none after the failure; the byte sent before it stays sent.
    EXPECT_EQ(machine.printers.calls(1), c.error != 0 ? 2 : 3);
    EXPECT_EQ(machine.printers.received(1).front(), 'a');
  }
}

TEST_F(WriteLineTest, PrinterColumnBelongsToThePrinterNotTheFile) {
  Open("LPT1:");
  WriteText(runTime(), 1, T(std::string(70, 'a')));
  CloseFile(runTime(), 1);
  EXPECT_EQ(runTime().files.printers[0].printerColumn, 70);
  Open("LPT1:");
  WriteText(runTime(), 1, T(std::string(20, 'b')));
  // The closed file left 70 columns used, so the 20 bytes of the next one do not fit and a break
  // goes out before them.
  EXPECT_EQ(Printed(0), std::string(70, 'a') + "\r\n" + std::string(20, 'b'));
  EXPECT_EQ(FindFile(runTime(), 1)->cursor, 20);
}

// Error 52 means no file is open under the number; 54 means the file's mode does not take this
// kind of write, as with input and binary files.
TEST_F(WriteLineTest, RefusedWrites) {
  EXPECT_EQ(ErrorOf([&] { WriteText(runTime(), 1, T("x")); }), 52);
  EXPECT_EQ(ErrorOf([&] { EndLine(runTime(), 1); }), 52);
  Open("KYBD:", open_mode::kInput);
  EXPECT_EQ(ErrorOf([&] { WriteText(runTime(), 1, T("x")); }), 54);
  PutDiskFile("IN.TXT", "data");
  Open("IN.TXT", open_mode::kInput, 128, 2);
  EXPECT_EQ(ErrorOf([&] { EndLine(runTime(), 2); }), 54);
  Open("BIN.DAT", open_mode::kBinary, 128, 3);
  EXPECT_EQ(ErrorOf([&] { WriteText(runTime(), 3, T("x")); }), 54);
}

TEST_F(WriteLineTest, RandomRecordTakesTextUpToItsLength) {
  Open("R.DAT", open_mode::kRandom, 4);
  // Five bytes do not fit a record of four, and the field is refused whole: the cursor stays at 0
  // and no part of it is stored.
  EXPECT_EQ(ErrorOf([&] { WriteText(runTime(), 1, T("ABCDE")); }), 50);
  EXPECT_EQ(FindFile(runTime(), 1)->cursor, 0);
  WriteField("AB");
  const FileRecord* record = FindFile(runTime(), 1);
  EXPECT_EQ(record->cursor, 4);  // the line end stays in the record
  EXPECT_EQ(std::string(record->buffer.begin(), record->buffer.end()), "AB\r\n");
  // "AB" and its line end fill the four bytes exactly, so even a bare line end now gives error 50.
  EXPECT_EQ(ErrorOf([&] { EndLine(runTime(), 1); }), 50);
  EXPECT_TRUE(files().requestsOf(DosFunction::kWrite).empty());
}

TEST_F(WriteLineTest, ShortWritesGiveDiskFullOrDeviceError) {
  // The disk takes "ABC" of the six bytes. The position must count those three although the call
  // raises an error.
  files().FillDiskAfter(3);
  Open("FULL.TXT");
  EXPECT_EQ(ErrorOf([&] { WriteText(runTime(), 1, T("ABCDEF")); }), 61);
  EXPECT_EQ(FindFile(runTime(), 1)->position, 3U);
  EXPECT_EQ(ErrorOf([&] { EndLine(runTime(), 1); }), 61);
  CloseFile(runTime(), 1);
  EXPECT_EQ(DiskFile("FULL.TXT"), "ABC");

  Open("NUL");
  // A character device cannot be full, so a short write there gives 57 and not 61. The call number
  // counts from this line, which is why it is set again before EndLine.
  files().ShortWriteOnCall(1, 1);
  EXPECT_EQ(ErrorOf([&] { WriteText(runTime(), 1, T("ABC")); }), 57);
  EXPECT_EQ(FindFile(runTime(), 1)->cursor, 1);
  files().ShortWriteOnCall(1, 1);
  EXPECT_EQ(ErrorOf([&] { EndLine(runTime(), 1); }), 57);
}

// A redirected standard output that refuses the bytes must not lose the field unseen.
TEST_F(WriteLineTest, RefusedStandardOutputGivesDeviceError) {
  for (const char* name : {"CONS:", "CON"}) {
    SCOPED_TRACE(name);
    // The limit counts from this call, not from the start of the output: both passes get "AB"
    // through and lose the "C", which gives "ABAB" at the end.
    sim.machine.dos.FillStandardOutputAfter(2);
    Open(name);
    EXPECT_EQ(ErrorOf([&] { WriteText(runTime(), 1, T("ABC")); }), 57);
    sim.machine.dos.FillStandardOutputAfter(0);
    EXPECT_EQ(ErrorOf([&] { EndLine(runTime(), 1); }), 57);
    CloseFile(runTime(), 1);
  }
  EXPECT_EQ(sim.machine.dos.standardOutput(), "ABAB");
}

// A screen whose text reaches no one is a device that refused the field.
TEST_F(WriteLineTest, ScreenThatReachesNoOneGivesDeviceError) {
  ScreenInit(runTime());
  Open("SCRN:");
  // The display goes only after the screen is set up and opened, so the error comes from the
  // writes themselves.
  sim.machine.video.LoseDisplay();
  EXPECT_EQ(ErrorOf([&] { WriteText(runTime(), 1, T("ABC")); }), 57);
  EXPECT_EQ(ErrorOf([&] { EndLine(runTime(), 1); }), 57);
}

TEST_F(WriteLineTest, FailingDosWriteGivesItsMappedNumber) {
  Open("WP.TXT");
  // This failure goes through the critical-error handler that the fixture puts in the vector and
  // comes out as 70. The second one is an error code returned by DOS itself, which maps to 51.
  files().CriticalErrorOnCall(DosFunction::kWrite, 1, platform::critical_error::kWriteProtected);
  EXPECT_EQ(ErrorOf([&] { WriteText(runTime(), 1, T("x")); }), 70);
  files().FailCall(DosFunction::kWrite, 1, platform::dos_error::kInvalidHandle);
  EXPECT_EQ(ErrorOf([&] { EndLine(runTime(), 1); }), 51);
}

}  // namespace
}  // namespace scanpipe
