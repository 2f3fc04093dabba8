// MP3 files made at test time by the lame encoder from a generated wave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// True when `lame` runs.
bool LameAvailable();

/// Eight seconds of 44.1 kHz 16-bit stereo PCM in a RIFF WAVE file: a sweep, a
/// tone and a little noise, so that an encoder's frames vary in size.
std::vector<uint8_t> MakeTestWave();

/// Encodes the test wave with `lame --quiet OPTIONS`; empty on failure (with
/// the encoder's output in `error` when given).
std::vector<uint8_t> EncodeMp3(const std::vector<std::string>& options,
                               std::string* error = nullptr);
