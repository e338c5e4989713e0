// Helpers the duplicate-marking files share.
#pragma once

#include "algo/Algo.h"
#include "base/Contig.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

// The duplicate-marking stages' command line: getopt says its own line of an
// unknown option, and the stage's message ends with the letter it returned.
inline constexpr StageCommand kDedupCommand{.unknownOption = ": invalid option ", .quiet = false, .showsLetter = true};

// The directory part of an output path, "." when it has none.
inline std::string outputDirectory(const std::string& path)
{
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? "." : path.substr(0, cut);
}

// A position held inside the range of Locus.
inline Locus clampLocus(int64_t v) { return (Locus)std::clamp<int64_t>(v, 0, UINT32_MAX); }

// Disjoint sets over 0..n-1 whose root is always the lowest member, so
// numbering roots in index order follows each set's first member.
class LowestRootSets {
public:
    explicit LowestRootSets(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
    int32_t find(int32_t i)
    {
        while (parent_[(size_t)i] != i) {
            parent_[(size_t)i] = parent_[(size_t)parent_[(size_t)i]];
            i = parent_[(size_t)i];
        }
        return i;
    }
    // Whether a and b were apart before.
    bool join(int32_t a, int32_t b)
    {
        a = find(a);
        b = find(b);
        if (a == b)
            return false;
        if (a > b)
            std::swap(a, b);
        parent_[(size_t)b] = a;
        return true;
    }

private:
    std::vector<int32_t> parent_;
};
