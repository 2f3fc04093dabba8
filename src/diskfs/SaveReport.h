// The recovery report of a save: every item with where it came from, where it
// went, how it was read and the SHA-256 of the bytes written; JSON or CSV.
#pragma once

#include <string>

#include "diskfs/Save.h"

/// The local time now as ISO 8601 ("2026-12-15T10:42:21").
std::string LocalTimeNow();

/// Writes `session.Records` to `file`: CSV when the name ends in ".csv" (any
/// case), else the JSON document {"source","drive","started","items":[...]}.
/// False with `error` set when the file cannot be written.
bool WriteSaveReport(const std::string& file, const std::string& source, const std::string& drive,
                     const std::string& started, const TSaveSession& session, std::string& error);
