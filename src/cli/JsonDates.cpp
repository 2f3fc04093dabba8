// ISO 8601 dates of files and folders for the JSON output.
#include "cli/JsonDates.h"

#include <ctime>

#include "common/DosTime.h"
#include "common/Format.h"
#include "diskfs/Directory.h"
#include "diskfs/Exfat.h"

namespace {

// An exFAT timestamp in this machine's local time, with its hundredths.
std::string ExfatIso(const TExfatTime& stamp) {
  int64_t seconds = 0;
  int hundredths = 0;
  // An empty string is the failure value here and below; `MtimeJson` turns it into null.
  if (!ExfatTimeAsUnix(stamp, seconds, hundredths)) return {};
  const auto moment = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) return {};
  // `tm_year` counts from 1900 and `tm_mon` from 0, so 110 and 0 print as 2010-01.
  return Printf("%04d-%02d-%02dT%02d:%02d:%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, hundredths);
}

}  // namespace

std::string MtimeText(const TObject* object) {
  std::string iso;
  // An entry with an exFAT record takes its date from there; the others use the DOS date and time
  // fields. A folder without a parent matches neither branch and leaves `iso` empty.
  if (const auto* file = dynamic_cast<const TFATFile*>(object))
    iso = file->Exfat ? ExfatIso(file->Exfat->Modified) : DosDateTimeToIso(file->Time, file->Date);
  else if (const auto* folder = dynamic_cast<const TFATDirectory*>(object);
           folder && folder->Parent)
    iso = folder->Exfat ? ExfatIso(folder->Exfat->Modified)
                        : DosDateTimeToIso(folder->Time, folder->Date);
  return iso;
}
