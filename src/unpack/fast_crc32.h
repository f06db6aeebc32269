// The CRC-32 of zip and gzip data, as zlib's crc32() computes it (the same start value
// and result), folded 64 bytes a step with carry-less multiplies where the CPU has them.
// Every byte of a member is checked on the one thread that unpacks it, and zlib's own
// loop ran at a third of the speed of the reads and the inflating around it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane {

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace zorvane
