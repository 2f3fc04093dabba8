// The read-only file stream of the viewer: positions and reads mapped onto the
// drive's chunked file read.
#include "diskfs/Stream.h"

#include <algorithm>
#include <limits>

#include "diskfs/Directory.h"

TFATStream::TFATStream(TFATdrive& drive, uint8_t fatChoice, uint64_t size, uint32_t firstCluster)
    : Size(std::min<uint64_t>(size, INT64_MAX)),
      FirstCluster(firstCluster),
      Drive(&drive),
      FatChoice(fatChoice) {
  TFATdrive::InitFileRead(firstCluster, size, ReadState);
}

TFATStream::TFATStream(TFATdrive& drive, uint8_t fatChoice, const TFATFile& file)
    : Size(std::min<uint64_t>(file.Size, INT64_MAX)),
      FirstCluster(file.FirstCluster),
      Drive(&drive),
      FatChoice(fatChoice) {
  TFATdrive::InitFileRead(file, ReadState);
}

int32_t TFATStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || Position < 0 || static_cast<uint64_t>(Position) >= Size) return 0;
  uint32_t bytesRead = 0;
  if (!Drive->ReadFileData(ReadState, static_cast<uint32_t>(count), bytesRead, FatChoice, buffer)) {
    return 0;
  }
  Position += bytesRead;
  return static_cast<int32_t>(bytesRead);
}

int64_t TFATStream::Seek(int64_t offset, int origin) {
  switch (origin) {
    case FromBeginning:
      Position = offset;
      break;
    case FromCurrent:
      Position += offset;
      break;
    case FromEnd:
      Position = static_cast<int64_t>(Size) + offset;
      break;
    default:
      break;
  }
  if (Position < 0 || static_cast<uint64_t>(Position) >= Size) return Position;
  const auto target = static_cast<uint64_t>(Position);
  if (Drive->SeekFileData(ReadState, target, FatChoice)) return Position;
  // The read state must follow the position even when the seek fails, or a later
  // read would deliver the bytes of the old place. The seek fails only where the
  // sound data has ended (reads there deliver nothing) or the file cannot be read.
  ReadState.Position = target;
  return Position;
}

int64_t TFATStream::GetSize() {
  const int64_t saved = Position;
  const int64_t end = Seek(0, FromEnd);
  Seek(saved, FromBeginning);
  return end;
}
