// MP3 files made at test time by the lame encoder from a generated wave.
#include "support/Mp3Fixture.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

#include "common/Endian.h"
#include "support/Files.h"
#include "support/MtoolsImage.h"

// A WAVE file is computed in memory, saved to a temporary folder, encoded by an external `lame`
// process and read back. The wave takes no parameters, so differences between two results come
// from the encoder and its options.
bool LameAvailable() {
  return RunProgram({"lame", "--version"}) == 0;
}

std::vector<uint8_t> MakeTestWave() {
  constexpr uint32_t rate = 44100;
  constexpr uint32_t samples = rate * 8;
  std::vector<uint8_t> wave(44 + size_t{samples} * 4);
  const auto put32 = [&wave](size_t at, uint32_t v) { StoreLE32(&wave[at], v); };
  std::memcpy(&wave[0], "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 1411244 - 8 = 1411236.
  put32(4, static_cast<uint32_t>(wave.size() - 8));
  std::memcpy(&wave[8], "WAVEfmt ", 8);
  put32(16, 16);
  // One little-endian store fills two 16-bit fields, the low half first: bytes 01 00 02 00.
  put32(20, 1 | (2u << 16));  // PCM, two channels
  put32(24, rate);
  put32(28, rate * 4);
  put32(32, 4 | (16u << 16));  // block align, bits per sample
  std::memcpy(&wave[36], "data", 4);
  put32(40, samples * 4);
  uint32_t noise = 12345;
  const double pi = std::numbers::pi;
  for (uint32_t i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    noise = noise * 1103515245u + 12345u;
    // The sweep's phase rises by 220 + 400t cycles a second, from 220 Hz to 3420 Hz. The
    // amplitudes sum to at most 0.55, so 17600 after scaling, within 16 bits.
    const double v = 0.3 * std::sin(2 * pi * (220 + 200 * t) * t) +
                     0.2 * std::sin(2 * pi * 1234 * t) * std::sin(3 * t) +
                     0.1 * (double((noise >> 16) & 0x7FFF) / 32768.0 - 0.5);
    const auto left = static_cast<int16_t>(v * 32000);
    const auto right = static_cast<int16_t>(-left / 2);
    // The casts to unsigned stop a negative sample's sign bits from spilling into the other
    // channel.
    put32(44 + 4 * size_t{i},
          static_cast<uint16_t>(left) | (uint32_t{static_cast<uint16_t>(right)} << 16));
  }
  return wave;
}

std::vector<uint8_t> EncodeMp3(const std::vector<std::string>& options, std::string* error) {
  TMtoolsImage scratch;  // a private temporary folder
  const std::string in = scratch.Folder + "/in.wav";
  const std::string out = scratch.Folder + "/out.mp3";
  {
    const std::vector<uint8_t> wave = MakeTestWave();
    WriteFileBytes(in, wave);
  }
  std::vector<std::string> argv = {"lame", "--quiet"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(in);
  argv.push_back(out);
  std::string output;
  if (RunProgram(argv, &output) != 0) {
    if (error) *error = output;
    return {};
  }
  return ReadFileBytes(out);
}
