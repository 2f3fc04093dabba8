// Photos made at test time as a camera makes them: a picture encoded by cjpeg,
// its EXIF block written by exiftool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// True when cjpeg and exiftool are installed.
bool PhotoToolsAvailable();

struct TPhotoSpec {
  uint32_t Width = 64;
  uint32_t Height = 48;
  uint32_t Seed = 1;  ///< varies the pixels, and so the bytes
  std::string Taken;  ///< "YYYY:MM:DD HH:MM:SS"; empty: no EXIF block at all
  std::string Make;   ///< written only with a date
  std::string Model;
  bool LittleEndian = false;  ///< the EXIF block's byte order (exiftool's default is big)
};

/// The JPEG file's bytes, made in `folder`; empty (with a test failure) when a
/// tool fails.
std::vector<uint8_t> MakePhoto(const std::string& folder, const TPhotoSpec& spec);
