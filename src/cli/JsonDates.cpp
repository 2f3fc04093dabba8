// ISO 8601 dates of files and folders for the JSON output.
#include "cli/JsonDates.h"

#include "common/DosTime.h"
#include "diskfs/Directory.h"

std::string MtimeText(const TObject* object) {
  std::string iso;
  if (const auto* file = dynamic_cast<const TFATFile*>(object))
    iso = DosDateTimeToIso(file->Time, file->Date);
  else if (const auto* folder = dynamic_cast<const TFATDirectory*>(object);
           folder && folder->Parent)
    iso = DosDateTimeToIso(folder->Time, folder->Date);
  return iso;
}
