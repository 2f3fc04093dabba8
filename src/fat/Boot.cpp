// Boot sector decoding: the layout and why a boot sector is refused.
#include "fat/Boot.h"

#include <algorithm>
#include <limits>

#include "common/Format.h"
#include "common/SectorSize.h"
#include "common/Text.h"

TBootDecode DecodeBootRecord(const uint8_t* record, uint32_t deviceSectorBytes,
                             TFatLayout& layout) {
  TBootDecode decode;
  const auto bad = [&](std::string reason) {
    decode.Verdict = TBootVerdict::Bad;
    decode.Reason = std::move(reason);
    return decode;
  };
  TFatLayout& l = layout;
  const uint32_t bytesPerSector = BootBytesPerSector(record);
  const uint32_t numberOfFATs = record[BPB_NumFATs];
  if (bytesPerSector == 0) return bad("bytes per sector is 0");
  // The FAT layer counts 512-byte units: the sector fields of a volume of larger
  // sectors are scaled into them here. Other sizes are refused below.
  const bool sectorSizeReadable = IsReadableSectorSize(bytesPerSector);
  l.UnitsPerSector = sectorSizeReadable ? bytesPerSector / FatSectorSize : 1;
  const uint32_t sectorsPerCluster = BootSectorsPerCluster(record, l.UnitsPerSector);
  const uint32_t reservedSectors = BootReservedSectors(record, l.UnitsPerSector);

  // The root area takes whole sectors of the volume.
  l.RootDirSectors =
      static_cast<uint16_t>((LoadLE16(record + BPB_RootEntCnt) * 32u + bytesPerSector - 1) /
                            bytesPerSector * l.UnitsPerSector);
  const uint16_t fatSize16 = LoadLE16(record + BPB_FATSz16);
  const uint32_t fatSize32 = LoadLE32(record + BPB_FATSz32);
  // The areas are added in 64 bits: a damaged boot sector must not wrap them.
  const uint64_t fatSize = uint64_t{fatSize16 != 0 ? fatSize16 : fatSize32} * l.UnitsPerSector;
  if (fatSize > std::numeric_limits<uint32_t>::max()) return bad("FAT beyond 32 bits");
  l.SectorsPerFAT = static_cast<uint32_t>(fatSize);
  const uint64_t fatArea = static_cast<uint64_t>(l.SectorsPerFAT) * numberOfFATs;
  const uint64_t firstData = fatArea + reservedSectors + l.RootDirSectors;
  l.FATAreaSectors = static_cast<uint32_t>(fatArea);
  if (firstData > std::numeric_limits<uint32_t>::max()) return bad("FAT area beyond 32 bits");
  l.FirstDataSector = static_cast<uint32_t>(firstData);

  const uint16_t total16 = LoadLE16(record + BPB_TotSec16);
  const uint64_t volumeUnits =
      uint64_t{total16 != 0 ? total16 : LoadLE32(record + BPB_TotSec32)} * l.UnitsPerSector;
  // Beyond 32-bit units the volume is refused below; its front is still laid out.
  l.VolumeSectors =
      static_cast<uint32_t>(std::min<uint64_t>(volumeUnits, std::numeric_limits<uint32_t>::max()));
  if (l.FirstDataSector > l.VolumeSectors) {
    return bad(Printf("the areas before the data (%u sectors) exceed the volume (%u sectors)",
                      l.FirstDataSector, l.VolumeSectors));
  }
  l.DataSectors = l.VolumeSectors - l.FirstDataSector;
  if (sectorsPerCluster == 0) return bad("sectors per cluster is 0");
  l.ClusterCount = l.DataSectors / sectorsPerCluster;

  // A 16-bit FAT size of 0 beside a 32-bit one is FAT32 whatever the cluster
  // count, as the kernel and fsck.fat decide (small EFI partitions, mkfs.fat -F 32
  // on a small medium); only the others are told apart by their count.
  l.FATType = fatSize16 == 0 && fatSize32 != 0 ? FatType32 : FatTypeForClusters(l.ClusterCount);

  const uint32_t clusterBytes = FatSectorSize * sectorsPerCluster;
  l.BytesPerCluster = clusterBytes;
  const uint32_t rootCluster = LoadLE32(record + BPB_RootClus);
  // The note looks at the product's low 16 bits: odd sizes above 32 KiB
  // (100 sectors of 512 bytes) are named, while 64 KiB and the larger powers of
  // two that other systems write are not.
  if (static_cast<uint16_t>(clusterBytes) > 32768) {
    decode.Notes.push_back("bad parameter in boot sector: bytes per sector (" +
                           std::to_string(static_cast<uint16_t>(clusterBytes)) + ") > 32768 !");
  }
  if (l.FATType == FatType32) {
    if (rootCluster > l.ClusterCount) {
      decode.Notes.push_back("bad parameter in boot sector: root directory cluster (" +
                             std::to_string(rootCluster) + ") > count of clusters !");
    } else if (rootCluster < 2) {
      decode.Notes.push_back("bad parameter in boot sector: root directory cluster (" +
                             std::to_string(rootCluster) + ") < 2 !");
    }
    l.RootCluster = rootCluster;
    // A root cluster outside the data clusters gets no sector: the root then reads nothing.
    l.RootDirSector = l.IsValidCluster(rootCluster)
                          ? static_cast<uint32_t>((uint64_t{rootCluster} - 2) * sectorsPerCluster +
                                                  l.FirstDataSector)
                          : 0;
  } else {
    l.RootCluster = 0;
    l.RootDirSector = static_cast<uint32_t>(fatArea + reservedSectors);
  }

  // What the layer cannot read is refused rather than misread.
  decode.Verdict = TBootVerdict::Refused;
  if (!sectorSizeReadable || deviceSectorBytes != FatSectorSize) {
    const uint32_t shown = !sectorSizeReadable ? bytesPerSector : deviceSectorBytes;
    decode.Reason = "Unsupported sector size: " + std::to_string(shown) +
                    " bytes per sector (512, 1024, 2048 or 4096 bytes can be read)";
  } else if (clusterBytes > MaxClusterBytes) {
    decode.Reason = "Unsupported cluster size: " + std::to_string(clusterBytes) +
                    " bytes per cluster (at most " + std::to_string(MaxClusterBytes) +
                    " bytes can be read)";
  } else if (volumeUnits > std::numeric_limits<uint32_t>::max()) {
    decode.Reason = "Unsupported volume size: " + std::to_string(volumeUnits / l.UnitsPerSector) +
                    " sectors of " + std::to_string(bytesPerSector) +
                    " bytes (at most 2 TiB can be read)";
  } else {
    decode.Verdict = TBootVerdict::Valid;
    decode.NoFat = numberOfFATs == 0 || l.SectorsPerFAT == 0;
  }
  return decode;
}

std::string BootLabelText(const uint8_t* record, uint8_t fatType, int codePage) {
  const size_t labelAt = fatType == FatType32 ? BS_VolLab32 : BS_VolLab16;
  size_t length = 0;
  while (length < 11 && record[labelAt + length] != 0) ++length;
  return CodePageToUtf8(record + labelAt, length, codePage);
}
