// The application options for the length of one test.
#pragma once

#include "settings/Options.h"

/// Saves `AppOptions()` when made and puts them back when it goes, so a test
/// (or a fixture holding one) may set any field.
class TOptionsScope {
 public:
  TOptionsScope() : Saved(AppOptions()) {}
  ~TOptionsScope() { AppOptions() = Saved; }
  TOptionsScope(const TOptionsScope&) = delete;
  TOptionsScope& operator=(const TOptionsScope&) = delete;

 private:
  TOptions Saved;
};
