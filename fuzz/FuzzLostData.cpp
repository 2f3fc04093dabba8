// Fuzz target: the lost data search on a small volume of arbitrary bytes, then
// a walk of what it put into "Lost".
#include "FuzzSupport.h"
#include "common/Log.h"
#include "recovery/LostData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DebugLog().ClearLines();  // each input starts with an empty log
  auto device = Fuzz::MakeDevice(data, size);
  auto drive = Fuzz::OpenDrive(*device);
  if (!drive->LayoutValid || !drive->LostFolder) return 0;
  // Keep the search small: large cluster counts only cost time here.
  const uint32_t last = std::min<uint32_t>(drive->ClusterCount + 1, 4096);
  FindLostData(*drive, 2, last, nullptr);
  Fuzz::WalkFolder(*drive->LostFolder, 1000, 32, 16384);
  // A second run over a range that starts past the clusters.
  FindLostData(*drive, drive->ClusterCount + 1, 0xFFFFFFFFu, nullptr);
  return 0;
}
