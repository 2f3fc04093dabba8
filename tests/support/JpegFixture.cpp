// Photos made at test time by the JPEG encoder from generated pixels.
#include "support/JpegFixture.h"

#include <string>

#include "support/Files.h"
#include "support/MtoolsImage.h"

// Pixels are computed in memory, written as a binary PPM into a temporary folder, encoded by an
// external `cjpeg` process and read back. The same arguments give the same pixels, so a test can
// repeat a picture. `CjpegAvailable` lets a caller find out beforehand whether the encoder can be
// started.
bool CjpegAvailable() {
  std::string output;
  return RunProgram({"cjpeg", "-version"}, &output) == 0;
}

std::vector<uint8_t> EncodeJpeg(uint32_t width, uint32_t height, uint32_t seed,
                                const std::vector<std::string>& options) {
  const std::string header =
      "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
  std::vector<uint8_t> ppm(header.begin(), header.end());
  ppm.reserve(ppm.size() + size_t{width} * height * 3);
  uint32_t noise = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      const uint32_t grain = (noise >> 16) & 0x3F;
      // The mask wraps sums past 255: with width 100, x = 99, seed 1 and grain 20, 252 + 37 + 20 =
      // 309 becomes 53.
      ppm.push_back(static_cast<uint8_t>((x * 255 / width + seed * 37 + grain) & 0xFF));
      ppm.push_back(static_cast<uint8_t>((y * 255 / height + grain) & 0xFF));
      ppm.push_back(static_cast<uint8_t>(((x ^ y) + seed * 11 + grain) & 0xFF));
    }
  }
  // Must stay alive until the result has been read.
  TMtoolsImage scratch;  // a private temporary folder
  const std::string in = scratch.Folder + "/in.ppm";
  const std::string out = scratch.Folder + "/out.jpg";
  WriteFileBytes(in, ppm);
  std::vector<std::string> argv = {"cjpeg"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-outfile", out, in});
  std::string output;
  if (RunProgram(argv, &output) != 0) return {};
  return ReadFileBytes(out);
}
