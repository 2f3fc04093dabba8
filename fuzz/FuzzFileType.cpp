// Fuzz target: file type detection over a block of arbitrary bytes.
#include <string>

#include "common/Log.h"
#include "filedet/FileDet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DebugLog().ClearLines();  // each input starts with an empty log
  std::string type;
  uint8_t kind = 0;
  DetectFileType(data, static_cast<uint32_t>(size), type, kind);
  CountMpegFrames(data, static_cast<uint32_t>(size));
  if (size >= 4) MpegFrameLength(data);
  MpegCrc16(data, static_cast<uint32_t>(size));
  return 0;
}
