// Progress bookkeeping of long operations: texts, the percentage bar, the
// time-left estimate, the refresh throttle and the Cancel flag. The front ends
// render it by overriding the view hooks; the logic is all here.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class TStatusDialog {
 public:
  virtual ~TStatusDialog() = default;

  /// Prepares a new operation (see the field notes below). Neither shows the
  /// dialog nor clears `Cancelled`.
  void Setup(const std::string& caption, const std::string& line1, const std::string& line2,
             const std::string& line3, const std::string& line4, bool showProgress,
             bool showTimeLeft);
  /// Sets caption and lines; an empty text leaves its line unchanged.
  void SetLines(const std::string& caption, const std::string& line1, const std::string& line2,
                const std::string& line3, const std::string& line4);
  /// Adds `StepSize` to `Position`; refreshes bar and time left when due.
  void StepIt();
  /// `StepIt` for `steps` steps with one look at the clock; nothing for 0.
  void StepBy(uint32_t steps);
  /// True when the caller should refresh its texts, pump messages and look at
  /// `Cancelled`: once after a refresh made by `StepIt`, or when a refresh is due
  /// (then the bar and time left are refreshed as by `StepIt`).
  bool UpdateDue();
  void RestartTimeEstimate() { EstimateTick = 0; }
  /// The Cancel button and Esc.
  void CancelBtnClick() { Cancelled = true; }
  /// Shows the dialog modelessly and clears `Cancelled`.
  void Show();
  void Hide();

  bool Cancelled = false;
  uint64_t MaxValue = 0;  ///< 64-bit: a save's total passes 4 GiB
  int32_t StepSize = 0;
  uint32_t UpdateInterval = 0;

  // Bookkeeping, readable for tests and views.
  uint64_t Position = 0;
  uint32_t LastUpdateTick = 0;
  bool UpdatePending = false;
  bool TimeLeftEnabled = false;
  uint32_t EstimateTick = 0;
  uint32_t ElapsedSeconds = 0;

  // What the window shows.
  std::string Caption;
  std::array<std::string, 4> Lines;
  bool BarVisible = false;
  int BarPercent = 0;
  std::string TimeLeftText;
  bool Visible = false;

 protected:
  /// Called after caption, lines, bar or time-left text changed.
  virtual void TextsChanged() {}
  virtual void BarChanged() {}
  virtual void VisibilityChanged() {}

 private:
  bool RefreshDue(uint32_t now) const;
  void Refresh(uint32_t now);
  void UpdateTimeLeft();
};
