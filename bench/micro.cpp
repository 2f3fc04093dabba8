// Micro-benchmarks of the per-sector and per-cluster paths that the whole-program
// figures of bench/run rest on: the sector cache, FAT lookups and the tests that
// the lost data search runs on every cluster.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diskfs/Drive.h"
#include "diskio/Device.h"
#include "filedet/FileDet.h"
#include "recovery/Analyser.h"
#include "support/ImageBuilder.h"

namespace {

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// A 64 MiB memory device with the cache on, read one sector at a time in order
// (a file read) or at random (the worst case: every read misses).
void BM_ReadSectorsSequential(benchmark::State& state) {
  std::vector<uint8_t> image = RandomBytes(64 << 20, 1);
  auto device = MakeMemoryDevice(image);
  EnableCache = state.range(0) != 0;
  device->SetCacheable(true);
  device->MeasureReadAhead();
  uint8_t sector[512];
  uint32_t s = 0;
  for (auto _ : state) {
    device->ReadSectors(s, 1, false, sector);
    benchmark::DoNotOptimize(sector[0]);
    if (++s == device->TotalSectors) s = 0;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 512);
  EnableCache = false;
}
BENCHMARK(BM_ReadSectorsSequential)->Arg(0)->Arg(1);

void BM_ReadSectorsRun(benchmark::State& state) {
  std::vector<uint8_t> image = RandomBytes(64 << 20, 2);
  auto device = MakeMemoryDevice(image);
  EnableCache = true;
  device->SetCacheable(true);
  device->MeasureReadAhead();
  const uint16_t count = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> buffer(size_t{count} * 512);
  uint32_t s = 0;
  for (auto _ : state) {
    device->ReadSectors(s, count, false, buffer.data());
    benchmark::DoNotOptimize(buffer[0]);
    s += count;
    if (s + count > device->TotalSectors) s = 0;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * count * 512);
  EnableCache = false;
}
BENCHMARK(BM_ReadSectorsRun)->Arg(8)->Arg(128);

// GetFAT along consecutive clusters (a chain walk) and at random clusters.
void BM_GetFAT(benchmark::State& state) {
  const uint8_t fatType = static_cast<uint8_t>(state.range(0));
  const uint32_t clusters = fatType == FatType12 ? 4000 : fatType == FatType16 ? 60000 : 500000;
  TImageBuilder builder = TImageBuilder::Make(fatType, clusters, 1);
  builder.Format();
  for (uint32_t c = 3; c < clusters; ++c) builder.SetFAT(c, c + 1);
  auto device = builder.MakeDevice();
  auto drive = OpenWholeDrive(*device);
  const bool random = state.range(1) != 0;
  std::mt19937 rng(3);
  uint32_t n = 2;
  for (auto _ : state) {
    n = random ? 2 + rng() % clusters : (n + 1 < clusters ? n + 1 : 2);
    benchmark::DoNotOptimize(drive->GetFAT(n, 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetFAT)
    ->ArgNames({"type", "random"})
    ->Args({FatType12, 0})
    ->Args({FatType16, 0})
    ->Args({FatType32, 0})
    ->Args({FatType32, 1});

// A block of random data (the usual case: rejected at once) and a real directory block.
void BM_IsDirectoryBlock(benchmark::State& state) {
  std::vector<uint8_t> block = RandomBytes(4096, 4);
  if (state.range(0)) {
    std::memset(block.data(), 0, block.size());
    for (int i = 0; i < 128; ++i) {
      TDirEntry entry = TImageBuilder::MakeEntry("FILE" + std::to_string(1000 + i) + "TXT", 0x20,
                                                 static_cast<uint32_t>(100 + i), 1234);
      std::memcpy(block.data() + i * 32, entry.data(), 32);
    }
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(TFATAnalyser::IsDirectoryBlock(block.data(), 4096, 1000000, 1000000));
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_IsDirectoryBlock)->ArgName("directory")->Arg(0)->Arg(1);

// Random data (no type: every test runs) and a JPEG header.
void BM_DetectFileType(benchmark::State& state) {
  std::vector<uint8_t> block = RandomBytes(4096, 5);
  if (state.range(0)) {
    // A JFIF segment of 16 bytes and the marker after it.
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',  0,
                            1,    1,    0,    0,    1,    0,    1,   0,   0,   0xFF, 0xDB};
    std::memcpy(block.data(), jpeg, sizeof jpeg);
  }
  std::string type;
  uint8_t kind = 0;
  for (auto _ : state) benchmark::DoNotOptimize(DetectFileType(block.data(), 4096, type, kind));
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_DetectFileType)->ArgName("jpeg")->Arg(0)->Arg(1);

// Random data and a FAT32 block of consecutive chains, in 512-byte sectors (the
// lost drive search) and 4 KiB clusters.
void BM_GuessFATType(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(1));
  std::vector<uint8_t> block = RandomBytes(4096, 6);
  if (state.range(0)) {
    for (uint32_t i = 0; i < 1024; ++i) {
      uint32_t value = i == 0 ? 0x0FFFFFF8 : i + 1;
      std::memcpy(block.data() + i * 4, &value, 4);
    }
  }
  uint8_t fatType = 0;
  bool isStart = false;
  for (auto _ : state)
    benchmark::DoNotOptimize(TFATAnalyser::GuessFATType(block.data(), size, fatType, isStart));
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_GuessFATType)->ArgNames({"fat", "size"})->ArgsProduct({{0, 1}, {512, 4096}});

}  // namespace

BENCHMARK_MAIN();
