// Photos encoded by cjpeg from a generated picture, tagged by exiftool.
#include "support/PhotoFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/Files.h"
#include "support/MtoolsImage.h"

// The shell's `&&` gives exit status 0 when both tools are found, so a missing one is enough to
// make this false.
bool PhotoToolsAvailable() {
  return std::system("command -v cjpeg >/dev/null 2>&1 && command -v exiftool >/dev/null 2>&1") ==
         0;
}

std::vector<uint8_t> MakePhoto(const std::string& folder, const TPhotoSpec& spec) {
  // Gradients with noise: the picture compresses as a photo does, not to nothing.
  std::vector<uint8_t> ppm =
      AsBytes("P6\n" + std::to_string(spec.Width) + " " + std::to_string(spec.Height) + "\n255\n");
  // Unsigned arithmetic wraps, so a given seed and size produce the same pixels on each run.
  uint32_t state = spec.Seed * 2654435761u + 1;
  for (uint32_t y = 0; y < spec.Height; ++y)
    for (uint32_t x = 0; x < spec.Width; ++x) {
      state = state * 1103515245u + 12345u;
      ppm.push_back(static_cast<uint8_t>(x * 3 + spec.Seed * 40));
      // The shift keeps the top six bits of the state, noise from 0 to 63; sums past 255 wrap in
      // the cast.
      ppm.push_back(static_cast<uint8_t>(y * 2 + (state >> 26)));
      ppm.push_back(static_cast<uint8_t>((x + y) * spec.Seed));
    }
  // The seed names the files, so a second call with the same folder and seed overwrites the first
  // photo.
  const std::string stem = folder + "/photo" + std::to_string(spec.Seed);
  WriteFileBytes(stem + ".ppm", ppm);
  std::string output;
  // RunProgram uses no shell, and the redirection needs one. The paths go in as `$0` and `$1`, so
  // a space in them does not split the command.
  if (RunProgram({"sh", "-c", "cjpeg -quality 90 \"$0\" > \"$1\"", stem + ".ppm", stem + ".jpg"},
                 &output) != 0) {
    ADD_FAILURE() << "cjpeg failed: " << output;
    return {};
  }
  if (!spec.Taken.empty()) {
    std::vector<std::string> tag = {"exiftool", "-q", "-overwrite_original",
                                    "-DateTimeOriginal=" + spec.Taken};
    if (!spec.Make.empty()) tag.push_back("-Make=" + spec.Make);
    if (!spec.Model.empty()) tag.push_back("-Model=" + spec.Model);
    if (spec.LittleEndian) tag.push_back("-ExifByteOrder=Little-endian");
    tag.push_back(stem + ".jpg");
    if (RunProgram(tag, &output) != 0) {
      ADD_FAILURE() << "exiftool failed: " << output;
      return {};
    }
  }
  return ReadFileBytes(stem + ".jpg");
}
