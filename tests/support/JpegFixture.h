// Photos made at test time by the JPEG encoder (cjpeg) from generated pixels:
// gradients with noise, so that the entropy-coded data is as dense as a camera's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// True when `cjpeg` runs.
bool CjpegAvailable();

/// A `width` x `height` picture, varied by `seed`, encoded with `cjpeg OPTIONS`;
/// empty on failure.
std::vector<uint8_t> EncodeJpeg(uint32_t width, uint32_t height, uint32_t seed,
                                const std::vector<std::string>& options = {});
