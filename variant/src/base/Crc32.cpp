/*
 * Computes CRC-32 through zlib or libdeflate, a choice made from the environment and cached in an
 * atomic pointer. Crc32Stream gathers short inputs in its buffer and passes whole 64-byte blocks
 * to fastCrc32. A CRC continues from its previous value, so how the input is split does not change
 * the result.
 */
#include "base/Crc32.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>

namespace {

using CrcRoutine = uint32_t (*)(uint32_t, const void*, size_t);

uint32_t zlibCrc(uint32_t crc, const void* bytes, size_t length)
{
    // zlib takes a 32-bit length; feed longer inputs in pieces.
    const Bytef* p = static_cast<const Bytef*>(bytes);
    while (length > 0) {
        // Pieces of at most 1 GiB fit zlib's length type: 2.5 GiB goes in as 1, 1 and 0.5.
        uInt piece = length > 0x40000000u ? 0x40000000u : (uInt)length;
        crc = (uint32_t)crc32(crc, p, piece);
        p += piece;
        length -= piece;
    }
    return crc;
}

// The carry-less-multiply routine: same polynomial and conventions as zlib.
uint32_t clmulCrc(uint32_t crc, const void* bytes, size_t length)
{
    return libdeflate_crc32(crc, bytes, length);
}

// Both candidates agree, so a race between first callers only repeats the
// environment lookup.
std::atomic<CrcRoutine> chosen{nullptr};

CrcRoutine choose()
{
    CrcRoutine r = chosen.load(std::memory_order_relaxed);
    if (r)
        return r;
    const char* impl = std::getenv("crc32_impl");
    r = (impl && std::strcmp(impl, "intel") == 0) ? clmulCrc : zlibCrc;
    // Relaxed order is enough: the pointer names a function and publishes no other data. Later
    // changes to the environment variable have no effect.
    chosen.store(r, std::memory_order_relaxed);
    return r;
}

} // namespace

uint32_t fastCrc32(uint32_t crc, const void* bytes, size_t length)
{
    return choose()(crc, bytes, length);
}

void Crc32Stream::init()
{
    buffered = 0;
    crc = 0;
}

void Crc32Stream::update(const void* bytes, uint64_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // With 10 bytes buffered and 200 arriving, 54 complete the block, 128 are folded directly and
    // 18 stay.
    if ((uint64_t)buffered + length > 63) {
        if (buffered > 0) {
            size_t top = 64 - (size_t)buffered;
            std::memcpy(buffer + buffered, p, top);
            p += top;
            length -= top;
            crc = fastCrc32(crc, buffer, 64);
            buffered = 0;
        }
        // Exactly 64 remaining bytes are buffered instead, so buffered ranges from 0 to 64 and a
        // full buffer waits for the next update or finish.
        if (length > 64) {
            uint64_t whole = length & ~(uint64_t)63;
            crc = fastCrc32(crc, p, whole);
            p += whole;
            length -= whole;
        }
    }
    std::memcpy(buffer + buffered, p, length);
    buffered += (int32_t)length;
}

uint32_t Crc32Stream::finish(uint32_t* out)
{
    if (buffered > 0)
        crc = fastCrc32(crc, buffer, (size_t)buffered);
    // The CRC is kept, so later updates continue it; init() starts a new one.
    buffered = 0;
    if (out)
        *out = crc;
    return crc;
}
