// Fuzz target: the viewer's rich text reader.
#include <string_view>
#include <vector>

#include "frontend/rtf/RtfReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Rtf::TRtfRun> runs;
  Rtf::LooksLikeRtf(text);
  Rtf::ReadRtf(text, runs);
  return 0;
}
