/*
 * Cuts the window to the alignment for any read first, then to the fragment only for reads that
 * pass the length and orientation tests.
 */
#include "algo/ReadFragment.h"

#include <algorithm>
#include <cstdlib>

#include "readdata/reads/Read.h"

void clipReadToFragment(const Read& read, uint32_t& begin, uint32_t& end, int maxFragment)
{
    begin = std::max<uint32_t>(begin, read.pos);
    end = std::min<uint32_t>(end, read.end);
    const int32_t t = read.isize;
    const int64_t limit = maxFragment < 0 ? t : maxFragment == 0 ? 100 : maxFragment;
    if (t == 0 || t > limit)
        return;
    // Paired, both mapped, and the mates on opposite strands.
    if ((read.flag & 0x0d) != 0x01 || ((read.flag >> 4) & 1) == ((read.flag >> 5) & 1))
        return;
    const uint32_t matePos = (uint32_t)read.mpos;
    if (read.isReverse()) {
        if (read.end > matePos + 1)
            begin = std::max(begin, matePos);
    } else if ((int64_t)read.mpos + t >= (int64_t)read.pos) {
        // A forward read at 100 with t = 80 and a window end of 220 gets end 180.
        end = std::min<uint32_t>(end, read.pos + (uint32_t)std::abs(t));
    }
}
