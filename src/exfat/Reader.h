// How the exFAT leaf reads a volume: through a function of its caller, so that
// it never opens files or devices itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

/// Reads `size` bytes at byte `offset` from the volume's first byte (its boot
/// sector) into `out`; false when any of them cannot be read.
using TExfatReadBytes = std::function<bool(uint64_t offset, uint8_t* out, size_t size)>;
