// Progress bookkeeping with a hand-driven clock: throttle, bar, time left, Cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Platform.h"
#include "common/StatusDialog.h"

namespace {

// Runs TStatusDialog against a hand-set clock to check when it refreshes, how the bar and the time
// left are worked out, and what a new Setup resets or keeps. The fixture installs its Now as the
// tick source and the recording subclass refers to the same variable, so advancing Now moves the
// dialog's clock and the recorded ticks together. Tests set MaxValue, StepSize and UpdateInterval,
// then call Setup, then StepIt or UpdateDue. Time-left tests go through StartTimed and StepAfter,
// because a first step has to start the measurement.
class RecordingDialog : public TStatusDialog {
 public:
  // Keeps a reference, not a copy, so BarTicks gets the clock's value at the moment of the
  // refresh. The variable passed in has to outlive the dialog.
  explicit RecordingDialog(const uint32_t& now) : Now(now) {}
  std::vector<uint32_t> BarTicks;  // clock at each bar refresh
  int TextChanges = 0;

 protected:
  void BarChanged() override { BarTicks.push_back(Now); }
  void TextsChanged() override { ++TextChanges; }

 private:
  const uint32_t& Now;
};

class StatusDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    SetTickSource([this] { return Now; });
  }
  // The installed lambda captures the fixture, so it has to be replaced before the fixture goes
  // away; otherwise the tick source would read a destroyed object.
  void TearDown() override { SetTickSource({}); }

  // Setup for an operation with a bar and a time-left line, then the first step
  // that starts the time measurement.
  void StartTimed(uint32_t maxValue) {
    Dialog.MaxValue = maxValue;
    Dialog.UpdateInterval = 500;
    Dialog.Setup("Find lost data - Please wait...", "", "", "", "", true, true);
    // A step of 0 starts the clock measurement while the position stays at 0, so later amounts add
    // up from zero.
    Dialog.StepSize = 0;
    Dialog.StepIt();
  }
  // One step of `amount` after `ms` more milliseconds.
  void StepAfter(uint32_t ms, int32_t amount) {
    // The clock moves before the step, so `ms` becomes the chunk of time this step measures.
    Now += ms;
    Dialog.StepSize = amount;
    Dialog.StepIt();
  }

  // Has to stay above Dialog: members are built in declaration order and Dialog binds to Now. The
  // large start value also makes the first update overdue, as the last update tick begins at 0.
  uint32_t Now = 100000;
  RecordingDialog Dialog{Now};
};

TEST_F(StatusDialogTest, FirstUpdateDueAndFirstStepRefreshAtOnce) {
  Dialog.MaxValue = 4;
  Dialog.StepSize = 1;
  Dialog.UpdateInterval = 500;
  Dialog.Setup("c", "1", "", "", "", true, false);
  EXPECT_TRUE(Dialog.UpdateDue());
  // Drops anything Setup recorded, so the count below belongs to StepIt alone.
  Dialog.BarTicks.clear();
  Dialog.StepIt();
  EXPECT_EQ(Dialog.BarTicks.size(), 1u);
  EXPECT_EQ(Dialog.BarPercent, 25);
  EXPECT_TRUE(Dialog.UpdateDue());  // reports the refresh StepIt made
  // The clock has not moved and the refresh was already reported, so a second question gets no.
  EXPECT_FALSE(Dialog.UpdateDue());
}

TEST_F(StatusDialogTest, ThrottleRefreshesOncePerIntervalAndUpdateDueFollows) {
  // The tick may change during the unit of work (StepIt sees it first) or
  // between passes (UpdateDue sees it first); the rhythm is the same.
  for (bool tickDuringWork : {true, false}) {
    SCOPED_TRACE(tickDuringWork ? "tick seen by StepIt" : "tick seen by UpdateDue");
    Dialog.MaxValue = 1000000;
    Dialog.StepSize = 1;
    Dialog.UpdateInterval = 500;
    Dialog.Setup("c", "", "", "", "", true, false);
    Dialog.BarTicks.clear();
    std::vector<uint32_t> dueTicks;
    const uint32_t start = Now;
    // A million steps over two seconds of clock.
    for (int pass = 0; pass < 1000000; ++pass) {
      if (Dialog.UpdateDue()) dueTicks.push_back(Now);
      // The clock advances once per 500 passes, so a million passes cover 1000000 / 500 = 2000 ms.
      const bool tick = pass % 500 == 499;
      if (tick && tickDuringWork) ++Now;
      Dialog.StepIt();
      if (tick && !tickDuringWork) ++Now;
    }
    // Strictly more than 500 ms between refreshes.
    const std::vector<uint32_t> expected{start, start + 501, start + 1002, start + 1503};
    // A fifth refresh would need start + 2004, but the clock stops at start + 2000.
    EXPECT_EQ(Dialog.BarTicks, expected);
    // UpdateDue answers after Setup and at each refresh.
    std::vector<uint32_t> expectedDue{start};
    // The start tick appears twice: once for the question right after Setup, and once for the
    // refresh the first StepIt makes at that same tick.
    expectedDue.insert(expectedDue.end(), expected.begin(), expected.end());
    EXPECT_EQ(dueTicks, expectedDue);
    EXPECT_EQ(Dialog.Position, 1000000u);
    // At 1503 ms about 1503 * 500 = 751500 steps are done, which is 75 percent. Position goes on
    // to the end, but the bar keeps the value of its last refresh.
    EXPECT_EQ(Dialog.BarPercent, 75);  // last refresh at 1503 ms
    // The dialog is reused for the second round, so the clock jumps well past the last refresh and
    // the first update is due at once again.
    Now += 10000;
  }
}

TEST_F(StatusDialogTest, UpdateDueKeepsItsOwnRhythmWithoutSteps) {
  Dialog.UpdateInterval = 500;
  Dialog.Setup("Scanning devices", "", "Please wait...", "", "", false, false);
  EXPECT_TRUE(Dialog.UpdateDue());  // LastUpdateTick still 0 from creation
  Now += 500;
  // Exactly 500 ms is not enough; the interval has to be exceeded, which happens one tick later.
  EXPECT_FALSE(Dialog.UpdateDue());
  Now += 1;
  EXPECT_TRUE(Dialog.UpdateDue());
}

TEST_F(StatusDialogTest, ZeroIntervalRefreshesAtEveryTickChange) {
  Dialog.MaxValue = 100;
  Dialog.StepSize = 1;
  Dialog.UpdateInterval = 0;
  Dialog.Setup("Saving files...", "Preparing for saving...", "", "", "", true, true);
  Dialog.BarTicks.clear();
  Dialog.StepIt();
  Dialog.StepIt();
  Now += 1;
  Dialog.StepIt();
  // Three steps give two refreshes: the first step and the one after the tick changed. The second
  // step falls on an unchanged tick and is skipped even with an interval of 0.
  EXPECT_EQ(Dialog.BarTicks.size(), 2u);
}

TEST_F(StatusDialogTest, TimeLeftStaysEmptyForTheFirstFiveSeconds) {
  StartTimed(100);
  StepAfter(4000, 10);
  StepAfter(1000, 10);  // exactly 5000 ms measured: not yet
  EXPECT_EQ(Dialog.TimeLeftText, "");
  StepAfter(600, 10);
  // The chunks 4000 + 1000 + 600 make 5600 ms, which rounds to 6 seconds.
  EXPECT_EQ(Dialog.ElapsedSeconds, 6u);
  // 100 / 30 * 6 = 20, minus 6.
  EXPECT_EQ(Dialog.TimeLeftText, "Time left: 14 second(s)");
}

TEST_F(StatusDialogTest, TimeLeftStaysEmptyWhenNotShown) {
  Dialog.MaxValue = 100;
  Dialog.UpdateInterval = 500;
  Dialog.Setup("c", "", "", "", "", true, false);
  // Ten steps of 6 seconds go far beyond the five-second wait, so only the last Setup argument,
  // false, can keep the text empty.
  for (int i = 0; i < 10; ++i) StepAfter(6000, 5);
  EXPECT_EQ(Dialog.TimeLeftText, "");
  EXPECT_EQ(Dialog.ElapsedSeconds, 0u);
}

TEST_F(StatusDialogTest, FiveSecondChunksAddUpAndRoundHalvesToEven) {
  StartTimed(100);
  // 100 / 8 * 5 = 62.5 -> 62 (half to even), minus 5.
  StepAfter(5001, 8);
  EXPECT_EQ(Dialog.TimeLeftText, "Time left: 57 second(s)");
  for (int i = 0; i < 4; ++i) StepAfter(5001, 8);
  StepAfter(5001, 10);
  EXPECT_EQ(Dialog.Position, 50u);
  EXPECT_EQ(Dialog.ElapsedSeconds, 30u);
  // The steps reach 5 * 8 + 10 = 50 in 30 seconds, so 100 / 50 * 30 = 60 seconds in all, minus 30
  // already spent.
  EXPECT_EQ(Dialog.TimeLeftText, "Time left: 30 second(s)");
}

// `position` is the amount of the one measured step; as counting starts at 0, it is also the
// position reached.
struct TimeLeftRow {
  const char* name;
  uint32_t maxValue;
  int32_t position;
  uint32_t measuredMs;
  const char* expected;
};

class TimeLeftTest : public StatusDialogTest, public testing::WithParamInterface<TimeLeftRow> {};

TEST_P(TimeLeftTest, OneMeasuredChunk) {
  const TimeLeftRow& row = GetParam();
  StartTimed(row.maxValue);
  StepAfter(row.measuredMs, row.position);
  EXPECT_EQ(Dialog.TimeLeftText, row.expected);
}

// The estimate is max / position * elapsed - elapsed. 25 of 100 after 61 s gives 244 - 61 = 183 s,
// shown as 3 minutes. Up to 60 the text stays in seconds. Halves go to the even number: 90 s is
// 1.5 minutes and 150 s is 2.5, and both show 2. Past the maximum, 100 / 150 * 10 - 10 is negative
// and shows as 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimeLeftTest,
    testing::Values(
        TimeLeftRow{"HalfAfter30s", 100, 50, 30000, "Time left: 30 second(s)"},
        TimeLeftRow{"QuarterAfter61s", 100, 25, 61000, "Time left: 3 minute(s)"},
        TimeLeftRow{"DoneShowsZero", 100, 100, 42000, "Time left: 0 second(s)"},
        TimeLeftRow{"SixtySecondsStillSeconds", 100, 50, 60000, "Time left: 60 second(s)"},
        TimeLeftRow{"SixtyOneIsOneMinute", 100, 50, 61000, "Time left: 1 minute(s)"},
        TimeLeftRow{"NinetySecondsRoundToTwo", 100, 50, 90000, "Time left: 2 minute(s)"},
        TimeLeftRow{"HundredFiftyRoundToTwo", 100, 50, 150000, "Time left: 2 minute(s)"},
        TimeLeftRow{"ElapsedHalfSecondToEven", 100, 50, 6500, "Time left: 6 second(s)"},
        TimeLeftRow{"PastMaximumShowsZero", 100, 150, 10000, "Time left: 0 second(s)"}),
    [](const testing::TestParamInfo<TimeLeftRow>& p) { return p.param.name; });

TEST_F(StatusDialogTest, DoneShowsFullBar) {
  StartTimed(7);
  // 501 ms is just over the interval, so this step is sure to refresh the bar.
  StepAfter(501, 7);
  EXPECT_EQ(Dialog.BarPercent, 100);
  StepAfter(501, 7);  // beyond the maximum the bar stays full
  EXPECT_EQ(Dialog.BarPercent, 100);
}

TEST_F(StatusDialogTest, ZeroMaximumGivesAnEmptyBar) {
  StartTimed(0);
  StepAfter(6000, 5);
  // With a maximum of 0 there is nothing to divide by, so the percentage has to stay 0 although
  // the position moves.
  EXPECT_EQ(Dialog.BarPercent, 0);
}

TEST_F(StatusDialogTest, SecondOperationStartsFromZero) {
  StartTimed(1000);
  for (int i = 0; i < 40; ++i) StepAfter(6000, 1);  // four minutes
  EXPECT_EQ(Dialog.ElapsedSeconds, 240u);
  EXPECT_NE(Dialog.TimeLeftText, "");

  // A Setup with a bar begins a new operation. Were the 240 seconds or the old position kept, the
  // estimate below would not come out at 30.
  StartTimed(100);
  EXPECT_EQ(Dialog.ElapsedSeconds, 0u);
  EXPECT_EQ(Dialog.TimeLeftText, "");
  StepAfter(30000, 50);
  EXPECT_EQ(Dialog.TimeLeftText, "Time left: 30 second(s)");
}

TEST_F(StatusDialogTest, RestartTimeEstimateDropsTimeSpentOnABox) {
  StartTimed(100);
  StepAfter(10000, 10);
  EXPECT_EQ(Dialog.ElapsedSeconds, 10u);
  Now += 600000;  // ten minutes in a message box
  Dialog.RestartTimeEstimate();
  StepAfter(1, 10);  // restarts the measurement only
  StepAfter(10000, 30);
  // Only the two 10-second chunks count, not the ten minutes. The position is 10 + 10 + 30 = 50,
  // so 100 / 50 * 20 - 20 = 20 seconds are left.
  EXPECT_EQ(Dialog.ElapsedSeconds, 20u);
  EXPECT_EQ(Dialog.TimeLeftText, "Time left: 20 second(s)");
}

TEST_F(StatusDialogTest, SetupWithoutBarHidesItAndEmptiesTimeLeftButKeepsCounters) {
  StartTimed(100);
  StepAfter(10000, 50);
  ASSERT_NE(Dialog.TimeLeftText, "");
  Dialog.Setup("Scanning devices", "", "Please wait...", "", "", false, false);
  EXPECT_FALSE(Dialog.BarVisible);
  EXPECT_EQ(Dialog.TimeLeftText, "");
  // Without a bar, Setup leaves the counters as they were; with one, it zeroes them.
  EXPECT_EQ(Dialog.Position, 50u);
  EXPECT_EQ(Dialog.ElapsedSeconds, 10u);
  EXPECT_EQ(Dialog.Caption, "Scanning devices");
  EXPECT_EQ(Dialog.Lines[0], "");
  EXPECT_EQ(Dialog.Lines[1], "Please wait...");
}

TEST_F(StatusDialogTest, SetLinesLeavesLinesOfEmptyTexts) {
  Dialog.Setup("cap", "one", "two", "three", "four", false, false);
  Dialog.TextChanges = 0;
  Dialog.SetLines("", "", "", "", "");
  // An empty text means "leave this line", so five of them change nothing and raise no
  // notification.
  EXPECT_EQ(Dialog.TextChanges, 0);
  Dialog.SetLines("", "", "TWO", "", "");
  EXPECT_EQ(Dialog.TextChanges, 1);
  EXPECT_EQ(Dialog.Caption, "cap");
  EXPECT_EQ(Dialog.Lines, (std::array<std::string, 4>{"one", "TWO", "three", "four"}));
}

TEST_F(StatusDialogTest, CancelLastsUntilTheNextShow) {
  Dialog.Setup("c", "", "", "", "", true, true);
  Dialog.Show();
  Dialog.CancelBtnClick();
  // The click only records the wish to cancel; the dialog stays up until it is hidden by the
  // caller.
  EXPECT_TRUE(Dialog.Visible);
  Dialog.Hide();
  EXPECT_TRUE(Dialog.Cancelled);
  Dialog.Setup("c", "", "", "", "", true, true);  // Setup does not clear it
  EXPECT_TRUE(Dialog.Cancelled);
  Dialog.Show();
  EXPECT_FALSE(Dialog.Cancelled);
}

TEST_F(StatusDialogTest, ThrottleSurvivesTheTickWrapping) {
  // 0x1000 = 4096 ticks before the 32-bit clock wraps. Going on to 0x10 makes 4096 + 16 = 4112 ms,
  // which unsigned subtraction still gives correctly, while comparing the two ticks directly would
  // see time running backwards.
  Now = 0xFFFFF000u;
  Dialog.MaxValue = 100;
  Dialog.StepSize = 1;
  Dialog.UpdateInterval = 500;
  Dialog.Setup("c", "", "", "", "", true, false);
  EXPECT_TRUE(Dialog.UpdateDue());
  Dialog.StepIt();
  // Takes up the report of StepIt's refresh, so the answer after the wrap depends on elapsed time
  // alone.
  EXPECT_TRUE(Dialog.UpdateDue());
  Now = 0x10;  // 4112 ms later, after the wrap
  EXPECT_TRUE(Dialog.UpdateDue());
  Now = 0x20;
  EXPECT_FALSE(Dialog.UpdateDue());
}

}  // namespace
