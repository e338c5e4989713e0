// The standard CRC-32 (zlib, gzip, PNG) through one routine chosen once per
// process, and a streaming context that folds input in 64-byte pieces.
#pragma once

#include <cstddef>
#include <cstdint>

// The updated CRC, exactly as zlib's crc32(crc, bytes, length). The first call
// reads "crc32_impl": "intel" selects the alternative routine, anything else
// the default one; both give the same results, only the speed differs.
uint32_t fastCrc32(uint32_t crc, const void* bytes, size_t length);

// Feeds a CRC in 64-byte pieces; belongs to one thread.
struct Crc32Stream {
    uint8_t buffer[64];
    int32_t buffered;
    uint32_t crc;

    Crc32Stream() { init(); }
    void init();
    void update(const void* bytes, uint64_t length);
    // Folds what is buffered, stores the CRC here and in *out when out is set.
    uint32_t finish(uint32_t* out = nullptr);
};
