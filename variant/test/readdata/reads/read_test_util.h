// Reads built from a CIGAR text for the clip and overlap tests.
#pragma once

#include "readdata/reads/Read.h"
#include "readdata/bam/bam1.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Turns a CIGAR text and a few alignment fields into a BAM record wrapped in a BAMRead, so that a
// test can state a read in one braced line. buildRead takes the read length from the CIGAR and
// fills in bases and qualities of that length where the spec leaves them empty.
struct ReadSpec {
    std::string cigar;            // e.g. "5S10M2I10M"
    int32_t pos = 0;
    std::string name = "r1";
    uint16_t flag = 0;
    int32_t mpos = -1;
    int32_t isize = 0;
    std::string bases{};          // default: 'A' for every read base
    std::vector<uint8_t> quals{}; // default: 30 for every read base
    std::string aux{};            // serialised aux tags
    uint8_t mapq = 60;
};

inline std::unique_ptr<BAMRead> buildRead(const ReadSpec& s)
{
    using namespace variant;
    std::vector<uint32_t> cigar;
    uint32_t n = 0, qlen = 0;
    for (char c : s.cigar) {
        if (isdigit((unsigned char)c)) {
            n = n * 10 + (uint32_t)(c - '0');
            continue;
        }
        // The letter must occur in kCigarLetters, since strchr's result is used unchecked.
        uint32_t op = (uint32_t)(strchr(kCigarLetters, c) - kCigarLetters);
        // BAM packs the length above a 4-bit operation code, so 10M becomes 10 << 4 | 0 = 160.
        cigar.push_back(n << 4 | op);
        if (cigarConsumesQuery(op))
            qlen += n;
        n = 0;
    }
    std::string bases = s.bases.empty() ? std::string(qlen, 'A') : s.bases;
    std::vector<uint8_t> quals = s.quals.empty() ? std::vector<uint8_t>(qlen, 30) : s.quals;
    // Given bases must match the CIGAR's read length: 5S10M2I10M needs 27.
    EXPECT_EQ(bases.size(), qlen);
    EXPECT_EQ(quals.size(), qlen);
    bam1_t* b = bam1_init();
    EXPECT_EQ(bam1_build(b, s.name.c_str(), s.name.size(), s.flag, 0, s.pos, 0, s.mapq, (uint16_t)cigar.size(), cigar.data(),
                         s.mpos < 0 ? -1 : 0, s.mpos, s.isize, (int32_t)qlen, bases.c_str(), quals.data(),
                         (int32_t)s.aux.size(), (const uint8_t*)s.aux.data()),
              0);
    auto r = std::make_unique<BAMRead>(b, nullptr, 0);
    bam1_destroy(b);
    return r;
}
