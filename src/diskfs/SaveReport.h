// The recovery report of a save: every item with where it came from, where it
// went, how it was read and the SHA-256 of the bytes written; JSON or CSV.
#pragma once

#include <string>

#include "diskfs/Save.h"

/// The local time now as ISO 8601 ("2026-12-15T10:42:21").
std::string LocalTimeNow();

/// The report of `session.Records`: CSV with a header line, or the JSON document
/// {"source","drive","started","items":[...]}.
std::string SaveReportText(bool csv, const std::string& source, const std::string& drive,
                           const std::string& started, const TSaveSession& session);

/// Writes `session.Records` to `file`: CSV when the name ends in ".csv" (any
/// case), else the JSON document {"source","drive","started","items":[...]}.
/// False with `error` set when the file cannot be written.
bool WriteSaveReport(const std::string& file, const std::string& source, const std::string& drive,
                     const std::string& started, const TSaveSession& session, std::string& error);

/// Writes the JSON report into `folder` under a name nothing there has yet,
/// "recovery-report-YYYYMMDD-HHMMSS.json" from `started` (then "-2", "-3", ...),
/// so that no saved file is replaced. `written` gets the path; false with
/// `error` ("PATH: reason") set when it cannot be written.
bool WriteSaveReportBeside(const std::string& folder, const std::string& source,
                           const std::string& drive, const std::string& started,
                           const TSaveSession& session, std::string& written, std::string& error);
