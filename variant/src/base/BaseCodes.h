// The code of an upper-case nucleotide letter: 'A' 0, 'C' 1, 'G' 2, 'T' 3;
// every other byte, lower case and 'N' included, 4.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::array<uint8_t, 256> upperBaseCode = [] {
    std::array<uint8_t, 256> t{};
    t.fill(4);
    t['A'] = 0;
    t['C'] = 1;
    t['G'] = 2;
    t['T'] = 3;
    return t;
}();
