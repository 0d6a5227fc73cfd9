// Fields one after another from a port kept open: whole lines, the time-out, the stop.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial/field_reader.h"
#include "serial/read_com_byte_until.h"
#include "tests/serial/serial_fixture.h"

namespace scanpipe {
namespace {

using Nanoseconds = sim::SimClock::Nanoseconds;
constexpr Nanoseconds kTick = sim::SimClock::kTickPeriod;
constexpr Nanoseconds kMillisecond = 1'000'000;

class FieldReaderTest : public testing::SerialTest {
 protected:
  FieldReaderTest() { OpenProgramPort(1); }

  // Fields until the reader gives none, at most `limit`.
  std::vector<std::string> Fields(FieldReader& reader, std::size_t limit) {
    std::vector<std::string> fields;
    while (fields.size() < limit) {
      const std::optional<Text> field = reader.Next(runTime(), 1);
      if (!field) break;
      fields.emplace_back(AsChars(*field));
    }
    return fields;
  }
  void StopAt(Nanoseconds when) { machine().clock.Schedule(when, [this] { machine().stopRequest.Request(); }); }
};

TEST_F(FieldReaderTest, WholeLinesEndAtCrOrLfAndKeepEverythingElse) {
  struct Case {
    const char* sent;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"ST,GS,+0012.50kg\r\n", {"ST,GS,+0012.50kg"}},
      {"A1\nB2\n", {"A1", "B2"}},
      {"A1\r\nB2\r\n", {"A1", "B2"}},               // CR LF is one end
      {"A1\r\r\nB2\r", {"A1", "", "B2"}},            // an empty line between
      {"A1\n\rB2\r", {"A1", "", "B2"}},              // LF CR is two ends
      {"  \"q\"\tx , \x1A\r", {"  \"q\"\tx , \x1A"}},  // blanks, quotes, tabs, commas, 1Ah kept
  };
  // One reader for all: an LF left after a case's last CR belongs to that CR.
  FieldReader reader({.wholeLine = true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Arrive(1, c.sent);
    EXPECT_EQ(Fields(reader, c.lines.size()), c.lines);
  }
}

TEST_F(FieldReaderTest, ACrLfSplitAcrossTwoReadsIsStillOneEnd) {
  FieldReader reader({.wholeLine = true});
  Arrive(1, "A1\r");
  EXPECT_EQ(Fields(reader, 1), std::vector<std::string>{"A1"});
  Arrive(1, "\nB2\n");
  EXPECT_EQ(Fields(reader, 1), std::vector<std::string>{"B2"});
}

TEST_F(FieldReaderTest, FieldsEndAtCrLfCrLfOrCommaAndAQuotedFieldIsOne) {
  struct Case {
    const char* sent;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"A1\rB2\r", {"A1", "B2"}},
      {"111\n222\n333\n", {"111", "222", "333"}},   // LF alone, as many scanners leave it
      {"A1\r\nB2\r\n", {"A1", "B2"}},                // CR LF is one end
      {"A1\r\r\nB2\r", {"A1", "", "B2"}},             // an empty field between
      {"A1\n\rB2\r", {"A1", "", "B2"}},               // LF CR is two ends
      {"A1,B2\r", {"A1", "B2"}},
      {"  A\tB \r", {"AB "}},                         // leading blanks skipped, a tab dropped
      {"\"Q1\"\r\"Q2\"\r\"Q3\"\r", {"Q1", "Q2", "Q3"}},  // the line end is the quoted field's own
      {"\"Q,1\"\r\n\"Q2\",X\r", {"Q,1", "Q2", "X"}},
      {"\"Q1\"junk,B\r", {"Q1", "B"}},                // up to the comma after the quote
      {"\"A\rB\"\n", {"A\rB"}},
  };
  // One reader for all: an LF left after a case's last CR belongs to that CR.
  FieldReader reader({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Arrive(1, c.sent);
    EXPECT_EQ(Fields(reader, c.fields.size()), c.fields);
  }
  Arrive(1, "\x1A");
  EXPECT_EQ(ErrorOf([&] { reader.Next(runTime(), 1); }), 62);
}

// Seconds to ticks, rounded up; a wait too long to count is the longest there is, never none.
TEST(TicksOfSecondsTest, RoundsUpAndKeepsAnOverlongWaitTimed) {
  struct Case {
    double seconds;
    std::uint32_t ticks;
  };
  for (const Case c : {Case{0.0, 0}, Case{0.05, 1}, Case{0.5, 10}, Case{86'400.0, 1'573'043}, Case{1e12, 0x7FFFFFFF}}) {
    EXPECT_EQ(TicksOfSeconds(c.seconds), c.ticks) << c.seconds;
  }
}

TEST_F(FieldReaderTest, TheTimeOutEndsAFieldWaitWithError24NeverEarly) {
  // 0.05 s is less than a tick: still a time-out, of one tick.
  struct Case {
    bool wholeLine;
    int milliseconds;
  };
  for (const Case c : {Case{false, 500}, Case{true, 500}, Case{false, 50}}) {
    SCOPED_TRACE(c.milliseconds);
    const std::uint32_t ticks = TicksOfSeconds(c.milliseconds / 1000.0);
    FieldReader reader({.wholeLine = c.wholeLine, .timeoutTicks = ticks});
    const Nanoseconds start = machine().clock.now();
    EXPECT_EQ(ErrorOf([&] { reader.Next(runTime(), 1); }), 24);
    const Nanoseconds waited = machine().clock.now() - start;
    EXPECT_GE(waited, c.milliseconds * kMillisecond);
    EXPECT_LE(waited, c.milliseconds * kMillisecond + 2 * kTick);
  }
}

TEST_F(FieldReaderTest, TheTimeOutCountsForEachFieldAndAStalledFieldToo) {
  FieldReader reader({.timeoutTicks = TicksOfSeconds(0.5)});
  // A field every 0.4 s never times out, however long the capture runs.
  for (int field = 1; field <= 4; ++field) {
    machine().clock.Schedule(400 * kMillisecond, [this] { machine().uart(1).Send("42\r"); });
    EXPECT_EQ(AsChars(*reader.Next(runTime(), 1)), "42");
  }
  // Half a field, then nothing: the field's own wait runs out.
  Arrive(1, "12");
  EXPECT_EQ(ErrorOf([&] { reader.Next(runTime(), 1); }), 24);
}

TEST_F(FieldReaderTest, AStopEndsTheReaderOnceWhatWasSentHasBeenRead) {
  machine().stopRequest.Arm();
  FieldReader reader({.wholeLine = true});
  Arrive(1, "A1\rB2\r");
  StopAt(kMillisecond / 2);  // before the bytes are in: they are still read
  EXPECT_EQ(Fields(reader, 10), (std::vector<std::string>{"A1", "B2"}));
  EXPECT_GE(machine().clock.now(), kTick);
}

TEST_F(FieldReaderTest, AFieldCutOffByTheStopIsDroppedAndSaidSo) {
  machine().stopRequest.Arm();
  struct Case {
    bool wholeLine;
    const char* sent;
    std::vector<std::string> fields;
    std::size_t dropped;
  };
  const Case cases[] = {
      {false, "A1\r  BC", {"A1"}, 4},
      {true, "A1\r  BC", {"A1"}, 4},
      {false, "A1\r\n", {"A1"}, 0},  // the LF of the CR LF is no field
      {true, "A1\r\n", {"A1"}, 0},
      {false, "\"Q1", {}, 3},
      {false, "\"Q1\"", {"Q1"}, 0},    // complete at its closing quote
      {true, "A1\nB", {"A1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    machine().diagnostics = {};
    FieldReader reader({.wholeLine = c.wholeLine});
    Arrive(1, c.sent);
    StopAt(5 * kMillisecond);
    EXPECT_EQ(Fields(reader, 10), c.fields);
    EXPECT_EQ(reader.dropped(), c.dropped);
    const std::vector<std::string> said = machine().diagnostics.lines();
    if (c.dropped == 0) {
      EXPECT_TRUE(said.empty());
    } else {
      EXPECT_EQ(said, std::vector<std::string>{"a field cut off by the stop was not written (" +
                                               std::to_string(c.dropped) + (c.dropped == 1 ? " byte" : " bytes") +
                                               " dropped)"});
    }
  }
}

TEST_F(FieldReaderTest, AFieldCutOffByTheTimeOutIsSaidBeforeError24) {
  FieldReader reader({.timeoutTicks = TicksOfSeconds(0.5)});
  Arrive(1, "7");
  EXPECT_EQ(ErrorOf([&] { reader.Next(runTime(), 1); }), 24);
  EXPECT_EQ(machine().diagnostics.lines(),
            std::vector<std::string>{"a field cut off by the time-out was not written (1 byte dropped)"});
}

TEST_F(FieldReaderTest, ADeviceThatNeverPausesCannotHoldTheStopOff) {
  machine().stopRequest.Arm();
  for (int n = 1; n <= 2000; ++n) {
    machine().clock.Schedule(n * kMillisecond, [this] { machine().uart(1).Send("AB\r"); });
  }
  StopAt(20 * kMillisecond);
  FieldReader reader({});
  const std::vector<std::string> fields = Fields(reader, 5000);
  EXPECT_GE(machine().clock.now(), 20 * kMillisecond + kTick);
  EXPECT_LE(machine().clock.now(), 20 * kMillisecond + kTicksAfterStop * kTick + kMillisecond);
  EXPECT_GE(fields.size(), 50U);
  EXPECT_EQ(fields, std::vector<std::string>(fields.size(), "AB"));
}

TEST_F(FieldReaderTest, AFieldThatNeverEndsCannotHoldTheStopOff) {
  machine().stopRequest.Arm();
  for (int n = 1; n <= 2000; ++n) {
    machine().clock.Schedule(n * kMillisecond, [this] { machine().uart(1).Send("x"); });
  }
  StopAt(20 * kMillisecond);
  FieldReader reader({});
  EXPECT_EQ(reader.Next(runTime(), 1), std::nullopt);
  EXPECT_LE(machine().clock.now(), 20 * kMillisecond + kTicksAfterStop * kTick + kMillisecond);
  EXPECT_GE(reader.dropped(), 50U);
}

TEST_F(FieldReaderTest, ALineErrorDropsTheFieldItHitAndTheReaderGoesOn) {
  struct Case {
    const char* what;
    std::function<void(sim::Uart8250&)> fault;
    std::vector<std::string> fields;
    std::vector<std::string> said;
  };
  // Mid-field the fault hits the field under way; between fields the next one, whose character
  // it took, unless it was a break, which takes none.
  const Case cases[] = {
      {"framing", [](sim::Uart8250& uart) { uart.SendFramingError('x'); }, {"A1", "D3", "F5"},
       {"a framing error on the line: the field it hit was not written (4 bytes dropped)",
        "a framing error on the line: the field it hit was not written (3 bytes dropped)"}},
      {"break", [](sim::Uart8250& uart) { uart.SendBreak(); }, {"A1", "D3", "E4", "F5"},
       {"a break on the line: the field it hit was not written (4 bytes dropped)",
        "a break on the line: between fields, nothing dropped"}},
  };
  for (const bool wholeLine : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (wholeLine ? " -w" : ""));
      machine().diagnostics = {};
      FieldReader reader({.wholeLine = wholeLine, .skipFaultyFields = true});
      Arrive(1, "A1\rB");
      machine().clock.Schedule(3 * kMillisecond, [this, &c] { c.fault(machine().uart(1)); });
      machine().clock.Schedule(4 * kMillisecond, [this] { machine().uart(1).Send("C2\rD3\r"); });
      machine().clock.Schedule(6 * kMillisecond, [this, &c] { c.fault(machine().uart(1)); });
      machine().clock.Schedule(7 * kMillisecond, [this] { machine().uart(1).Send("E4\rF5\r"); });
      EXPECT_EQ(Fields(reader, c.fields.size()), c.fields);
      EXPECT_EQ(machine().diagnostics.lines(), c.said);
    }
  }
  // A field ends at its comma, and the LF of the CR LF that ended a dropped field is no field.
  // Two faulty fields in a row are counted each on its own.
  {
    machine().diagnostics = {};
    FieldReader reader({.skipFaultyFields = true});
    const auto sendThenFault = [this](Nanoseconds at, std::string bytes) {
      machine().clock.Schedule(machine().clock.now() + at, [this, bytes] {
        machine().uart(1).Send(bytes);
        machine().uart(1).SendFramingError('x');
      });
    };
    sendThenFault(1 * kMillisecond, "A1,B");
    sendThenFault(2 * kMillisecond, "2,C");
    sendThenFault(3 * kMillisecond, "3,D4\r\nE");
    sendThenFault(4 * kMillisecond, "5\r\nF6\r\n");
    machine().clock.Schedule(machine().clock.now() + 5 * kMillisecond, [this] { machine().uart(1).Send("\rG7\r"); });
    EXPECT_EQ(Fields(reader, 4), (std::vector<std::string>{"A1", "D4", "F6", "G7"}));
    const std::string said = "a framing error on the line: the field it hit was not written (3 bytes dropped)";
    const std::string one = "a framing error on the line: the field it hit was not written (1 byte dropped)";
    EXPECT_EQ(machine().diagnostics.lines(), (std::vector<std::string>{said, said, said, one}));
  }
  // Without being asked to go on, a line error is error 57 as for one field.
  FieldReader reader({});
  machine().uart(1).SendFramingError('x');
  EXPECT_EQ(ErrorOf([&] { reader.Next(runTime(), 1); }), 57);
}

// The bytes that came before a fault are read before it: a field they complete is whole.
TEST_F(FieldReaderTest, ALineErrorComesAfterTheBytesThatCameBeforeIt) {
  FieldReader reader({.skipFaultyFields = true});
  machine().clock.Schedule(kMillisecond, [this] {
    machine().uart(1).Send("A1\r");
    machine().uart(1).SendFramingError('x');
    machine().uart(1).Send("B2\rC3\r");
  });
  EXPECT_EQ(Fields(reader, 2), (std::vector<std::string>{"A1", "C3"}));

  // A reader that does not skip faulty fields fails at once, as the one-field program does.
  FieldReader failing({});
  machine().clock.Schedule(machine().clock.now() + kMillisecond, [this] {
    machine().uart(1).Send("D4\r");
    machine().uart(1).SendFramingError('x');
  });
  EXPECT_EQ(ErrorOf([&] { failing.Next(runTime(), 1); }), 57);
}

TEST_F(FieldReaderTest, ADeviceGoneIsError57EvenWhenLineErrorsAreSkipped) {
  FieldReader reader({.skipFaultyFields = true});
  machine().serialDevices.gone[0] = true;
  machine().uart(1).SendBreak();
  EXPECT_EQ(ErrorOf([&] { reader.Next(runTime(), 1); }), 57);
}

TEST_F(FieldReaderTest, AStopBeforeTheProgramArmsItChangesNothing) {
  FieldReader reader({});
  machine().stopRequest.Request();
  Arrive(1, "7\r");
  EXPECT_EQ(Fields(reader, 1), std::vector<std::string>{"7"});
  machine().cpu.SetIdleTickLimit(64);
  EXPECT_THROW(reader.Next(runTime(), 1), sim::WouldWaitForever);
}

}  // namespace
}  // namespace scanpipe
