// What the Realigner's files share: the bits of the "dbglevel" mask, the
// base codes of the mismatch sums and the record lines of the traces.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace variant {
struct bam1_t;
}
class Read;

namespace realign {

// Bits of the "dbglevel" mask; every trace goes to standard error.
enum DebugBit : uint32_t {
    DBG_EMIT = 1u << 0,      // reads handed to the mate fixer
    DBG_CLEAN = 1u << 1,     // realignment of a target and its output
    DBG_TARGET = 1u << 2,    // each realigned target
    DBG_EVENT = 1u << 3,     // each new target event
    DBG_MARK = 1u << 4,      // each mark of target creation
    DBG_MATEFIX = 1u << 5,   // the mate fixer
    DBG_STEP = 1u << 6,      // each exec step
    DBG_MEMORY = 1u << 7,    // window and memory after each step
};

// 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte (lower case included) 4.
inline constexpr std::array<uint8_t, 256> kBaseCodes = [] {
    std::array<uint8_t, 256> t{};
    t.fill(4);
    t['A'] = 0;
    t['C'] = 1;
    t['G'] = 2;
    t['T'] = 3;
    return t;
}();
inline uint8_t baseCode(uint8_t b) { return kBaseCodes[b]; }

// A record as one tab-separated trace line: name, flag, contig index,
// pos + 1, mapping quality, cigar ("*" without one), mate contig ("=" for
// its own), mate pos + 1, insert size, bases, qualities + 33 and, with tags,
// every tag as SAM text. pos, mpos and isize are given so that mate-fix
// entries can show the values they will write.
std::string recordLine(const variant::bam1_t* b, int32_t pos, int32_t mpos, int32_t isize, bool tags);
// The same for a record's own values, and for a read of the cache.
std::string recordLine(const variant::bam1_t* b, bool tags = false);
std::string readLine(Read* read);

}  // namespace realign
