#include "diskio/MappedImage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/Log.h"
#include "diskio/RescueMap.h"

namespace {

std::string gMapPath;

class TMappedSource : public TSectorSource {
 public:
  TMappedSource(std::unique_ptr<TSectorSource> image, TRescueMap map)
      : Image(std::move(image)), Map(std::move(map)) {}

  std::string Name() const override { return Image->Name(); }
  int ReadAt(uint64_t offset, void* buffer, size_t byteCount) override {
    // A read that touches a sector the copy could not read fails whole, as the
    // device's own read did.
    for (uint64_t pos = offset; pos < offset + byteCount && pos < Map.Size();) {
      const TRescueMap::TBlock block = Map.BlockAt(pos);
      if (block.Status != '+') return EIO;
      pos = block.Pos + block.Size;
    }
    return Image->ReadAt(offset, buffer, byteCount);
  }
  bool GetGeometry(TDiskGeometry& geometry) override { return Image->GetGeometry(geometry); }
  bool ReadsConcurrently() const override { return Image->ReadsConcurrently(); }
  std::vector<std::pair<uint64_t, uint64_t>> UnreadableBytes() const override {
    std::vector<std::pair<uint64_t, uint64_t>> bytes;
    Map.ForEach([&](const TRescueMap::TBlock& block) {
      if (block.Status != '+') bytes.emplace_back(block.Pos, block.Size);
    });
    return bytes;
  }
  // The kernel's copy would pass the map by: only an image without holes offers it.
  int ImageFileDescriptor() const override {
    return Map.Bytes('+') == Map.Size() ? Image->ImageFileDescriptor() : -1;
  }

 private:
  std::unique_ptr<TSectorSource> Image;
  TRescueMap Map;
};

}  // namespace

void SetImageMapPath(const std::string& mapPath) {
  gMapPath = mapPath;
}

std::unique_ptr<TSectorSource> WithImageMap(std::unique_ptr<TSectorSource> image,
                                            const std::string& path, std::string& error) {
  const bool chosen = !gMapPath.empty();
  const std::string mapPath = chosen ? gMapPath : path + ".map";
  struct stat info {};
  if (!image || (!chosen && ::stat(mapPath.c_str(), &info) != 0)) return image;
  std::ifstream in(mapPath, std::ios::binary);
  if (!in) {
    error = "cannot read the map " + mapPath + ": " + std::strerror(errno);
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  // The map may list less or more than the image holds (a copy that stopped
  // early leaves a shorter file): it is read as far as it goes.
  TRescueMap map(UINT64_MAX / 2);
  std::string why;
  if (!map.Parse(text.str(), why)) {
    if (!chosen) {
      LogMessage("left aside " + mapPath + ", which is no rescue map: " + why, 1);
      return image;
    }
    error = "cannot read the map " + mapPath + ": " + why;
    return nullptr;
  }
  TRescueMap listed(map.ListedEnd());
  map.ForEach([&](const TRescueMap::TBlock& block) {
    if (block.Pos < listed.Size()) listed.Set(block.Pos, block.Size, block.Status);
  });
  LogMessage("reading " + path + " through the map " + mapPath + ": " +
                 std::to_string(listed.Size() - listed.Bytes('+')) + " bytes unreadable",
             1);
  return std::make_unique<TMappedSource>(std::move(image), std::move(listed));
}
