// Saving from the window as the options say: a recovery report beside the saved
// files and the entries' dates on them.
#pragma once

#include <string>

#include "save/Save.h"

class TFATdrive;
class TOptions;

/// One save command of the window. `Session` goes to each `SaveItems` call the
/// command makes; `Finish` comes after the last.
class TWindowSave {
 public:
  /// Takes "Write a recovery report" and "Restore file dates" from `options`
  /// (none: neither).
  explicit TWindowSave(const TOptions* options);

  /// Writes the report into the chosen destination folder when one was asked for
  /// and a folder was chosen (a report that cannot be written is shown as a
  /// warning); logs the entries whose dates were invalid. `ReportPath` gets the
  /// report's path.
  void Finish(const TFATdrive& drive);

  TSaveSession Session;
  std::string ReportPath;

 private:
  bool WriteReport = false;
  std::string Started;
};
