// Shared by the exFAT leaf's tests: a reader over image bytes and the sets of
// a directory collected in order.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "exfat/Directory.h"
#include "exfat/Volume.h"
#include "support/ExfatImageBuilder.h"

/// A reader over `image` (kept by reference): reads past its end fail.
inline TExfatReadBytes ReaderOver(const std::vector<uint8_t>& image) {
  return [&image](uint64_t offset, uint8_t* out, size_t size) {
    if (offset > image.size() || size > image.size() - offset) return false;
    std::memcpy(out, image.data() + offset, size);
    return true;
  };
}

/// The file sets (live and deleted) of `dir`, in order.
inline std::vector<TExfatEntrySet> FileSets(TExfatDirectory& dir) {
  std::vector<TExfatEntrySet> sets;
  TExfatEntrySet set;
  while (dir.Next(set))
    if (set.Kind == TExfatSetKind::File) sets.push_back(set);
  return sets;
}

/// A file's bytes through its layout, at most `limit` of them.
inline std::vector<uint8_t> FileBytes(const TExfatVolume& volume, const TExfatEntrySet& set,
                                      uint64_t limit = UINT64_MAX) {
  const TExfatFileLayout layout = volume.FileLayout(set);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(layout.DataLength, limit)));
  size_t got = 0;
  if (!volume.ReadFile(layout, 0, bytes.data(), bytes.size(), got)) bytes.resize(got);
  return bytes;
}

/// A reader over the file at `path`, by pread (images larger than memory).
TExfatReadBytes ReaderOfFile(const std::string& path);

/// The files of the sample volume, as the builder wrote them into its root.
struct TSampleFile {
  std::string Name;
  std::vector<uint8_t> Data;  ///< bytes as a reader must return them (zeros past the valid length)
  bool Deleted = false;
  bool NoFatChain = false;
  bool Directory = false;
};

/// A small volume with chained, fragmented, contiguous, deleted, empty and
/// half-written files, a Unicode name of several name entries, a live and a
/// deleted folder each holding a file. `files` lists the root's sets in order.
TExfatImageBuilder SampleVolume(std::vector<TSampleFile>& files,
                                const TExfatImageBuilder::TParams& params = {});
