// Candidates for the tests of the candidate model and its training tables.
#pragma once

#include "algo/sv/longread/SvCandidate.h"

#include <cstdint>

// A junction candidate between two ends.
inline SVCandidate junction(int32_t tid0, uint32_t pos0, bool ori0, int32_t tid1, uint32_t pos1, bool ori1,
                            int32_t len, int32_t status = 0)
{
    SVCandidate c;
    c.bnds[0] = {tid0, pos0, ori0};
    c.bnds[1] = {tid1, pos1, ori1};
    c.len = len;
    c.isSplit = true;
    c.status = status;
    return c;
}
