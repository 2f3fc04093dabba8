// Progress bookkeeping: throttle, percentage and time-left estimate.
#include "common/StatusDialog.h"

#include <cmath>

#include "common/Format.h"
#include "common/Platform.h"

namespace {
// Rounds to the nearest integer, halves to even (the default rounding mode).
double RoundHalfEven(double value) {
  return std::nearbyint(value);
}

uint32_t ToUInt32(double value) {
  if (!(value > 0)) return 0;  // also NaN
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(value);
}
}  // namespace

void TStatusDialog::Setup(const std::string& caption, const std::string& line1,
                          const std::string& line2, const std::string& line3,
                          const std::string& line4, bool showProgress, bool showTimeLeft) {
  TimeLeftText.clear();
  if (showProgress) {
    BarPercent = 0;
    BarVisible = true;
    Position = 0;
    LastUpdateTick = 0;
    EstimateTick = 0;
    ElapsedSeconds = 0;
    UpdatePending = true;
  } else {
    BarVisible = false;
  }
  TimeLeftEnabled = showTimeLeft;
  Caption = caption;
  Lines = {line1, line2, line3, line4};
  BarChanged();
  TextsChanged();
}

void TStatusDialog::SetLines(const std::string& caption, const std::string& line1,
                             const std::string& line2, const std::string& line3,
                             const std::string& line4) {
  bool changed = false;
  auto set = [&changed](std::string& field, const std::string& text) {
    if (text.empty() || field == text) return;
    field = text;
    changed = true;
  };
  set(Caption, caption);
  set(Lines[0], line1);
  set(Lines[1], line2);
  set(Lines[2], line3);
  set(Lines[3], line4);
  if (changed) TextsChanged();
}

// Differences of ticks are taken modulo 2^32 so that the throttle keeps working
// when the tick wraps after about 49.7 days.
bool TStatusDialog::RefreshDue(uint32_t now) const {
  return LastUpdateTick == 0 || static_cast<uint32_t>(now - LastUpdateTick) > UpdateInterval;
}

void TStatusDialog::StepIt() {
  StepBy(1);
}

void TStatusDialog::StepBy(uint32_t steps) {
  if (steps == 0) return;
  Position += uint64_t{static_cast<uint32_t>(StepSize)} * steps;
  const uint32_t now = GetTickCount();
  if (!RefreshDue(now)) return;
  UpdatePending = true;
  Refresh(now);
}

bool TStatusDialog::UpdateDue() {
  if (UpdatePending) {
    UpdatePending = false;
    return true;
  }
  const uint32_t now = GetTickCount();
  if (!RefreshDue(now)) return false;
  // Whichever call sees the new tick first takes the refresh; the bar and the
  // estimate are refreshed here too, or a loop whose UpdateDue comes first
  // would keep its bar standing.
  Refresh(now);
  return true;
}

void TStatusDialog::Refresh(uint32_t now) {
  LastUpdateTick = now;
  // A zero maximum or a position past it would give no sensible bar; keep 0..100.
  double percent = MaxValue == 0 ? 0.0 : RoundHalfEven(double(Position) / double(MaxValue) * 100.0);
  BarPercent = static_cast<int>(std::fmin(percent, 100.0));
  BarChanged();

  if (!TimeLeftEnabled) return;
  if (EstimateTick == 0) {
    EstimateTick = now;
    return;
  }
  const uint32_t measured = now - EstimateTick;
  if (measured > 5000) {
    ElapsedSeconds += ToUInt32(RoundHalfEven(measured / 1000.0));
    EstimateTick = now;
    UpdateTimeLeft();
  }
}

void TStatusDialog::UpdateTimeLeft() {
  // Nothing done yet gives no rate to estimate from; keep the line as it is.
  if (Position == 0) return;
  double total = RoundHalfEven(double(MaxValue) / double(Position) * double(ElapsedSeconds));
  // Past the maximum the estimate would go below zero: nothing is left then.
  uint32_t remaining = ToUInt32(total - double(ElapsedSeconds));
  const std::string text = remaining <= 60 ? Printf("Time left: %u second(s)", remaining)
                                           : Printf("Time left: %u minute(s)",
                                                    ToUInt32(RoundHalfEven(remaining / 60.0)));
  if (TimeLeftText != text) {
    TimeLeftText = text;
    TextsChanged();
  }
}

void TStatusDialog::Show() {
  Cancelled = false;
  if (!Visible) {
    Visible = true;
    VisibilityChanged();
  }
}

void TStatusDialog::Hide() {
  if (Visible) {
    Visible = false;
    VisibilityChanged();
  }
}
