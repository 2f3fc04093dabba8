// Fuzz target: the JPEG and EXIF reader over arbitrary bytes, as a JPEG and as
// a bare TIFF structure.
#include <cstddef>
#include <cstdint>

#include "filedet/Exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPhotoFacts facts;
  ReadJpegFacts(data, size, facts);
  TPhotoFacts tiff;
  ReadExifTiff(data, size, tiff);
  return 0;
}
