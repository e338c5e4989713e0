/*
 * Realigns a consensus record against the fetched reference and rewrites its CIGAR, position,
 * cached end and bin. realignConsensusRecord narrows the window to the fetched range, aligns with
 * one or two overhang strategies, passes the results through tidyRealignedEdges and scores them by
 * alignedLength. Scratch buffers live in a per-thread RealignWorkspace and are reused from call to
 * call.
 */
#include "algo/dedup/PairRealign.h"
#include "algo/dedup/PairRealign_internal.h"
#include "algo/umi/UmiContext.h"

#include "algo/assembler/Cigar.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace variant;

namespace {

// Rows reference letters, columns record letters: A C G T other.
constexpr int32_t kRealignMatrix[25] = {
    2,  -8, -8, -8, -2,   //
    -8, 2,  -8, -8, -2,   //
    -8, -8, 2,  -8, -2,   //
    -8, -8, -8, 2,  -2,   //
    -2, -2, -2, -2, 2,
};

// Index 0 of the arrays belongs to the clipped aligner, index 1 to the local one; both aligners
// are run with the same param.
struct RealignWorkspace {
    SMITHWATERMAN::Parameters param{0, 0, -12, -2};
    SMITHWATERMAN::SWPairwiseAlignment clipped{SMITHWATERMAN::OVERHANG_CLIP};
    SMITHWATERMAN::SWPairwiseAlignment local{SMITHWATERMAN::OVERHANG_LOCAL};
    std::string bases;
    Cigar cigar;
    std::vector<uint32_t> attempt[2];
    int32_t offset[2] = {0, 0};
    int32_t score[2] = {0, 0};

    RealignWorkspace()
    {
        param.w_matrix = kRealignMatrix;
        param.setAlphabet("ACGT");
    }
};

}  // namespace

using pairrealign::lenOf;
using pairrealign::opOf;
using pairrealign::word;

// Edge insertions become soft clips; a deletion between a leading clip and
// the alignment moves the position instead, one before a trailing clip is
// dropped.
void tidyRealignedEdges(std::vector<uint32_t>& ops, int32_t& offset)
{
    if (ops.empty())
        return;
    if (opOf(ops.front()) == BAM_CINS)
        ops.front() = word(lenOf(ops.front()), BAM_CSOFT_CLIP);
    if (opOf(ops.back()) == BAM_CINS)
        ops.back() = word(lenOf(ops.back()), BAM_CSOFT_CLIP);
    // Runs after the edge insertions became clips, so 3I 2D 50M is by now 3S 2D 50M. It ends as 3S
    // 50M with offset 2 higher, since the position names the first aligned base.
    if (ops.size() > 2 && opOf(ops[0]) == BAM_CSOFT_CLIP && opOf(ops[1]) == BAM_CDEL) {
        offset += (int32_t)lenOf(ops[1]);
        ops.erase(ops.begin() + 1);
    }
    const size_t n = ops.size();
    if (n > 2 && opOf(ops[n - 1]) == BAM_CSOFT_CLIP && opOf(ops[n - 2]) == BAM_CDEL)
        ops.erase(ops.begin() + (ptrdiff_t)(n - 2));
    // A clip made of an edge insertion joins a clip beside it.
    std::vector<uint32_t> joined;
    for (uint32_t w : ops) {
        if (!joined.empty() && opOf(joined.back()) == opOf(w))
            joined.back() = word(lenOf(joined.back()) + lenOf(w), opOf(w));
        else
            joined.push_back(w);
    }
    ops.swap(joined);
}

void UmiContext::realignConsensusRecord(bam1_t* record, uint32_t windowStart, uint32_t windowEnd) const
{
    const uint32_t start = std::max(refStart, windowStart);
    const uint32_t end = std::min(refEnd, windowEnd);
    const int32_t length = record->core.l_seq;
    // Nothing fetched under the record: the aligner needs reference bases.
    if (end <= start || length < 1 || (size_t)end - refStart > refBases.size())
        return;
    thread_local RealignWorkspace ws;
    ws.bases.resize((size_t)length);
    bam1_seq_unpack((size_t)length, bam1_seq(record), ws.bases.data(), false);
    // start is at least refStart and the checks above keep end within refBases, so the pointer and
    // the length passed on stay inside the buffer.
    const uint8_t* ref = (const uint8_t*)refBases.data() + (start - refStart);
    int chosen = 0;
    // The local attempt runs only if the clipped one aligns under 85% of the bases: with length
    // 100, a first score of 90 ends the loop at once. When neither reaches the limit the higher
    // score wins, and a tie keeps the clipped result.
    for (int k = 0; k < 2; ++k) {
        ws.cigar.clear();
        SMITHWATERMAN::SWPairwiseAlignmentResult result(&ws.cigar);
        (k == 0 ? ws.clipped : ws.local)
            .align(result, ref, (int32_t)(end - start), (const uint8_t*)ws.bases.data(), length, ws.param);
        ws.attempt[k].assign(ws.cigar.begin(), ws.cigar.end());
        // A negative offset is raised to 0, so the record cannot be placed before the window's
        // start.
        ws.offset[k] = std::max(result.offset, 0);
        tidyRealignedEdges(ws.attempt[k], ws.offset[k]);
        ws.score[k] = alignedLength(ws.attempt[k].data(), (uint32_t)ws.attempt[k].size());
        chosen = k;
        if (ws.score[k] > 0 && (double)ws.score[k] >= 0.85 * length)
            break;
        if (k == 1)
            chosen = ws.score[1] > ws.score[0] ? 1 : 0;
    }
    const std::vector<uint32_t>& ops = ws.attempt[chosen];
    if (!bam1_set_cigar(record, ops.data(), (uint32_t)ops.size()))
        throw RuntimeError(formatError("%s: out of memory realigning consensus record %s\n", algoName.c_str(),
                                       bam1_qname(record)));
    record->core.pos = (int32_t)(start + (uint32_t)ws.offset[chosen]);
    const uint32_t pos = (uint32_t)record->core.pos;
    // The end is at least one past pos, so a CIGAR that covers no reference still gives reg2bin a
    // non-empty range.
    record->cached_end = std::max(pos + 1, bam1_calc_end(record));
    record->core.bin = (uint16_t)reg2bin(pos, record->cached_end);
}
