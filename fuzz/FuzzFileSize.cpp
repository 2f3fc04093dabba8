// Fuzz target: the size finders of files found by type over arbitrary bytes,
// each with the bytes ending at another item and at a limit on reading.
#include <string>

#include "filedet/FileDet.h"
#include "filedet/FileSize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const types[] = {"JPG", "PNG", "GIF", "BMP", "WAV", "ZIP", "PDF",
                                      "EXE", "MP3", "TAR", "RTF", "DOC", "TIF", "HTML"};
  for (const char* type : types) {
    for (bool cut : {false, true}) {
      TMemoryFileBytes bytes(data, size, cut);
      uint64_t found = 0;
      if (FindFileSize(type, bytes, found) && (found == 0 || found > size)) __builtin_trap();
    }
    IsPlausibleFileStart(type, data, static_cast<uint32_t>(size));
  }
  // As the search meets it: the detected type decides the finder.
  std::string type;
  uint8_t kind = 0;
  if (DetectFileType(data, static_cast<uint32_t>(size), type, kind)) {
    TMemoryFileBytes bytes(data, size);
    uint64_t found = 0;
    FindFileSize(type, bytes, found);
  }
  uint64_t tag = 0;
  IsId3v2Header(data, static_cast<uint32_t>(size), tag);
  IsMpegInfoFrame(data, static_cast<uint32_t>(size));
  return 0;
}
