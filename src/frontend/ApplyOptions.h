// Handing the settings to the sector access layer and the debug log.
#pragma once

class TOptions;

/// Sets the layer's switches `UseINT13`, `UseINT13EXT`, `UseINT25` and
/// `EnableCache` and the log's `DebugLevel` from `options`. The file list font
/// is the front end's to apply; the critical-error mode has no Linux counterpart.
void ApplyOptions(const TOptions& options);
