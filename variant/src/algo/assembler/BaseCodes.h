// Base codes of the local assembly: A/a 0, C/c 1, G/g 2, T/t 3, the anchor
// mark Z/z 5, every other byte 4. A base counts as ACGT when its code is
// below 4.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::array<int, 256> assemblyBaseCode = [] {
    std::array<int, 256> t{};
    t.fill(4);
    t['A'] = t['a'] = 0;
    t['C'] = t['c'] = 1;
    t['G'] = t['g'] = 2;
    t['T'] = t['t'] = 3;
    t['Z'] = t['z'] = 5;
    return t;
}();

inline bool isAssemblyACGT(uint8_t base) { return assemblyBaseCode[base] < 4; }
