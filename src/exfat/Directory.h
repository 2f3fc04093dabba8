// Walks an exFAT directory's clusters and yields its entry sets, whether they
// cross cluster boundaries, are cut short or lie among garbage.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "exfat/Entries.h"
#include "exfat/Volume.h"

class TExfatDirectory {
 public:
  /// The directory whose clusters start at `firstCluster`: contiguous for
  /// `noFatChain`, else its FAT chain, `dataLength` bytes long (at most 256 MiB).
  TExfatDirectory(const TExfatVolume& volume, uint32_t firstCluster, bool noFatChain,
                  uint64_t dataLength);
  /// The root directory of `volume`: it has no length, so its chain is followed
  /// to its end (at most the largest directory the format allows).
  explicit TExfatDirectory(const TExfatVolume& volume);
  /// The directory held by the clusters of `chain` (a deleted folder's, as
  /// `TExfatVolume::DeletedDirectoryChain` finds them), at most `dataLength` bytes.
  TExfatDirectory(const TExfatVolume& volume, TExfatChain chain, uint64_t dataLength);

  /// The next entry set: in-use sets of every kind and deleted file sets. False at
  /// the end-of-directory entry (unless `PastEnd`) or after the last entry. The
  /// entries of a sector that cannot be read are passed over (`Problem` says
  /// which was the first).
  bool Next(TExfatEntrySet& set);

  /// Go on past the end-of-directory entry, for sets left beyond it.
  bool PastEnd = false;
  /// In-use entries that belong to no set (secondaries without their primary).
  uint64_t OrphanEntries = 0;
  /// Why the clusters fall short (chain problem) or a read failed; empty otherwise.
  std::string Problem;
  /// The volume's sectors of this directory that could not be read, each once.
  std::set<uint64_t> LostSectors;
  const TExfatChain& Clusters() const { return Chain; }
  uint64_t EntryCount() const { return Entries; }

 private:
  bool EntryAt(uint64_t index, uint8_t* out);
  void Take(TExfatChain chain, uint64_t dataLength);

  const TExfatVolume& Volume;
  TExfatChain Chain;
  std::vector<uint64_t> RunStarts;  // cluster ordinal where each run starts
  uint64_t Entries = 0;
  uint64_t NextIndex = 0;
  uint32_t BlockSize = 0;
  // Two blocks, so that a set that crosses a block boundary reads each once.
  struct TBlock {
    uint64_t Ordinal = UINT64_MAX;
    std::vector<uint8_t> Bytes;
    std::vector<bool> Lost;  // per 512 bytes: could not be read
  };
  TBlock Blocks[2];
  unsigned NextSlot = 0;
  std::vector<uint8_t> SetBuffer;
};
