// Handing the settings to the sector access layer and the debug log.
#include "frontend/ApplyOptions.h"

#include "common/Log.h"
#include "diskio/Device.h"
#include "settings/Options.h"

void ApplyOptions(const TOptions& options) {
  UseINT13 = options.UseINT13;
  UseINT13EXT = options.UseINT13EXT;
  UseINT25 = options.UseINT25;
  EnableCache = options.EnableCache;
  DebugLog().DebugLevel = options.DebugLevel;
}
