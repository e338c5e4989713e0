// Byte-indexed codes of nucleotide letters. Two tables, as their users
// differ on lower case and on the assembly's anchor mark.
#pragma once

#include <array>
#include <cstdint>

// The code of an upper-case nucleotide letter: 'A' 0, 'C' 1, 'G' 2, 'T' 3;
// every other byte, lower case and 'N' included, 4.
inline constexpr std::array<uint8_t, 256> upperBaseCode = [] {
    std::array<uint8_t, 256> t{};
    t.fill(4);
    t['A'] = 0;
    t['C'] = 1;
    t['G'] = 2;
    t['T'] = 3;
    return t;
}();

// The local assembly's codes: A/a 0, C/c 1, G/g 2, T/t 3, the anchor mark
// Z/z 5, every other byte 4. A base counts as ACGT when its code is below 4.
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
