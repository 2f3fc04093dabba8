// Fuzz target: an exFAT volume from arbitrary bytes, read by the exFAT leaf
// alone: boot region (main or backup), bitmap and up-case table, the root and
// its folders walked with their deleted sets, and the files' data read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "exfat/Directory.h"
#include "exfat/Volume.h"

namespace {

// The input is the start of a medium whose rest reads as zeros, so that a
// prefix of a real volume is a volume; past this size reads fail.
constexpr uint64_t MediumBytes = uint64_t{64} << 20;

struct TBudget {
  size_t Sets = 4000;
  size_t Files = 64;
};

void ReadFile(const TExfatVolume& volume, const TExfatFileLayout& layout) {
  static uint8_t buffer[16384];
  size_t got = 0;
  volume.ReadFile(layout, 0, buffer, sizeof buffer, got);
  if (layout.DataLength > sizeof buffer)
    volume.ReadFile(layout, layout.DataLength - 5000, buffer, sizeof buffer, got);
}

void Walk(const TExfatVolume& volume, TExfatDirectory& dir, int depth, TBudget& budget) {
  TExfatEntrySet set;
  while (budget.Sets > 0 && dir.Next(set)) {
    --budget.Sets;
    if (set.Kind != TExfatSetKind::File) continue;
    volume.Upcase.EqualUtf8(set.Name, "Readme.TXT");
    if (budget.Files > 0) {
      --budget.Files;
      ReadFile(volume, volume.FileLayout(set));
      // A deleted file is also read as undelete would choose its clusters.
      if (!set.InUse) {
        TExfatDeletedRead how;
        ReadFile(volume, volume.DeletedFileLayout(set, how));
      }
    }
    if (set.IsDirectory() && depth < 4) {
      // A deleted folder as undelete walks it: its clusters looked for among the free ones.
      TExfatDirectory child =
          set.InUse ? TExfatDirectory(volume, set.FirstCluster, set.NoFatChain, set.DataLength)
                    : TExfatDirectory(volume,
                                      volume.DeletedDirectoryChain(set.FirstCluster, set.NoFatChain,
                                                                   set.DataLength),
                                      set.DataLength);
      child.PastEnd = !set.InUse;
      Walk(volume, child, depth + 1, budget);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TExfatReadBytes read = [data, size](uint64_t offset, uint8_t* out, size_t n) {
    if (offset > MediumBytes || n > MediumBytes - offset) return false;
    const size_t have =
        offset < size ? static_cast<size_t>(std::min<uint64_t>(n, size - offset)) : 0;
    if (have) std::memcpy(out, data + offset, have);
    std::memset(out + have, 0, n - have);
    return true;
  };
  // The lost drive search places the main and the backup boot sectors.
  for (uint64_t at : {0, 12 * 512, 12 * 4096}) PlaceExfatBootSector(read, at);
  TExfatVolume volume;
  if (!volume.Open(read, MediumBytes)) return 0;
  TBudget budget;
  TExfatDirectory root(volume);
  root.PastEnd = true;
  Walk(volume, root, 0, budget);
  // The lost data search judges heap clusters as directory blocks.
  std::vector<uint8_t> block(
      static_cast<size_t>(std::min<uint64_t>(volume.Boot.BytesPerCluster(), 1 << 16)));
  for (uint32_t n = 0; n < 8; ++n) {
    const uint32_t cluster = 2 + n * 0x1357u;
    volume.Chain(cluster, 1000);
    if (volume.ReadCluster(cluster, 0, block.data(), block.size()))
      JudgeExfatDirectoryBlock(block.data(), block.size(), volume.Boot.ClusterCount);
  }
  volume.Bitmap.NextFree(volume.Boot.ClusterCount / 2);
  return 0;
}
