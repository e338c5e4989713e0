/*
 * Turns likelihood rows into consensus bases, qualities and BI/BD characters, and holds the small
 * helpers the event path shares. Base rows have 4 values and indel rows 2 * (m + 1), each with a
 * count array of the same layout. callConsensusBases and callIndelQualities resize their output
 * buffers but add to the ConsensusStat they are given, so one stat can gather many families.
 * Scratch memory comes from one workspace per thread.
 */
#include "algo/umi/ConsensusStat.h"
#include "algo/umi/UMIConsensusCaller_internal.h"
#include "algo/umi/UmiModel.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace variant;

// Calls on the same thread get the same object, so nested users overwrite each other's buffers.
// The reference must not be handed to another thread.
ConsensusWorkspace& consensusWorkspace()
{
    thread_local ConsensusWorkspace ws;
    return ws;
}

// The environment is read on the first call only; later changes have no effect. A variable counts
// as set by being present, whatever its value.
const ConsensusSwitches& ConsensusSwitches::get()
{
    static const ConsensusSwitches switches = [] {
        ConsensusSwitches s;
        s.skipOverlapConsensus = std::getenv("skip_overlap_consensus") != nullptr;
        s.debugBibd = std::getenv("debug_bibd") != nullptr;
        return s;
    }();
    return switches;
}

// An error of 0.001 gives 30, and 0 gives infinity and so the cap. NaN is tested first because it
// would fail the cap comparison and reach the integer conversion.
int32_t probToPhred(double p, int32_t cap)
{
    double q = -10 * std::log10(p);
    if (std::isnan(q))
        return 0;
    if (q >= cap)
        return cap;
    return (int32_t)std::nearbyint(q);
}

void callConsensusBases(const double* L, const int32_t* counts, int32_t n, double weight, const QualityTerms& terms,
                        std::vector<char>& bases, std::vector<uint8_t>& quals, ConsensusStat& stat)
{
    static const char kLetters[4] = {'A', 'C', 'G', 'T'};
    bases.resize((size_t)n + 1);
    quals.resize((size_t)n);
    int64_t total = 0, mismatches = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double* row = L + 4 * (size_t)i;
        const int32_t* count = counts + 4 * (size_t)i;
        // Exact comparison works because untouched rows still hold the 1.0 they were filled with.
        // Such positions add nothing to the statistics.
        if (row[0] == 1.0 && row[1] == 1.0 && row[2] == 1.0 && row[3] == 1.0) {
            bases[i] = 'N';
            quals[i] = 0;
            continue;
        }
        // The strict comparison settles ties in favour of the earlier letter in A, C, G, T order.
        int called = 0;
        for (int b = 1; b < 4; ++b)
            if (row[b] > row[called])
                called = b;
        const double sum = row[0] + row[1] + row[2] + row[3];
        // With row 0.97, 0.01, 0.01, 0.01, preError 0 and postScale 1, the error is 0.03 and the
        // quality 15.
        const double error = terms.preError + terms.postScale * (1 - row[called] / sum);
        const int32_t q = probToPhred(error, terms.cap);
        const int64_t observed = (int64_t)count[0] + count[1] + count[2] + count[3];
        total += observed;
        mismatches += observed - count[called];
        // A quality that rounds to 0 also gives N, but its observations have already been counted.
        bases[i] = q == 0 ? 'N' : kLetters[called];
        quals[i] = (uint8_t)q;
    }
    bases[n] = '\0';
    stat.nobs += (int64_t)std::nearbyint(weight * (double)total);
    stat.nsub += mismatches;
}

namespace {

// (value in Phred) -> the character of a BI/BD text.
char indelChar(double value, int32_t cap)
{
    // The cap is tested before rounding, so infinity never reaches the conversion. The floor of 1
    // makes '"' the lowest character; a value of 30 becomes '?'.
    int64_t q = std::isnan(value) ? 0 : value >= cap ? cap : (int64_t)std::nearbyint(value);
    if (q < 1)
        q = 1;
    return (char)(q + 33);
}

// Phred of log10 probability x after the extension correction of an event
// `steps` longer than one base.
double extendedPhred(double x, double logExtension, int steps)
{
    if (steps <= 0)
        return -10 * x;
    // With x = -4, a log extension of -1 and 2 steps, shifted is -2 and the result 20 instead of
    // 40. A sum above 0 would be a probability over 1 and gives 0.
    const double shifted = x - logExtension * steps;
    return shifted > 0 ? 0 : -10 * shifted;
}

struct IndelPick {
    double o, t;
    int v = -1, w = -1;   // argmax above and below the match state, -1 for none
};

// Index m is the match state, deletions lie below it and insertions above, with the one-base
// events next to it. For m = 3 and C = 8, deletions are 0 to 2 and insertions 4 to 7. Without
// observations the priors a and b come back with v and w at -1, which turns off the extension
// correction.
IndelPick pickIndel(const double* row, const int32_t* count, int C, int m, double a, double b)
{
    IndelPick pick{a, b};
    if (!row)
        return pick;
    int64_t observed = 0;
    double total = 0;
    for (int k = 0; k < C; ++k) {
        observed += count[k];
        total += row[k];
    }
    if (observed <= 0 || !(total > 0))
        return pick;
    pick.v = m + 1;
    for (int k = m + 2; k < C; ++k)
        if (row[k] > row[pick.v])
            pick.v = k;
    pick.w = 0;
    for (int k = 1; k < m; ++k)
        if (row[k] > row[pick.w])
            pick.w = k;
    pick.o = row[pick.v] / total;
    pick.t = row[pick.w] / total;
    return pick;
}

}  // namespace

void callIndelQualities(const UMI_MODEL::IndelErrorModel& model, const double* L, const int32_t* counts, int32_t n,
                        const IndelTerms& terms, std::vector<char>& bi, std::vector<char>& bd, ConsensusStat& stat)
{
    const int m = model.maxLength();
    const int C = 2 * (m + 1);
    bi.assign((size_t)n + 1, '\0');
    bd.assign((size_t)n + 1, '\0');
    const double a = model.getPrior(1, 1);
    const double b = model.getPrior(-1, 1);
    const double dI = model.logRates()[1];
    const double dD = model.logRates()[3];
    for (int32_t i = 0; i < n; ++i) {
        const double* row = L ? L + (size_t)i * C : nullptr;
        const int32_t* count = L ? counts + (size_t)i * C : nullptr;
        // Identical rows give identical characters: computed once.
        if (i > 0 && (!L || (std::memcmp(row, row - C, sizeof(double) * C) == 0 &&
                             std::memcmp(count, count - C, sizeof(int32_t) * C) == 0))) {
            bi[i] = bi[i - 1];
            bd[i] = bd[i - 1];
            continue;
        }
        IndelPick pick = pickIndel(row, count, C, m, a, b);
        if (terms.preIns)
            pick.o += terms.insProb;
        if (terms.preDel)
            pick.t += terms.delProb;
        const double x = std::log10(pick.o), y = std::log10(pick.t);
        // The steps count bases beyond the first: with m = 3, both v = 6 and w = 0 give 2, an
        // event of three bases.
        const double insValue = pick.v >= 0 ? extendedPhred(x, dI, pick.v - m - 1) : -10 * x;
        const double delValue = pick.w >= 0 ? extendedPhred(y, dD, (m - 1) - pick.w) : -10 * y;
        bi[i] = indelChar(insValue, terms.insCap);
        bd[i] = indelChar(delValue, terms.delCap);
    }
    if (!L)
        return;
    // Counted in a pass of its own because the loop above skips repeated rows, whose events must
    // still be added.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t* count = counts + (size_t)i * C;
        int64_t observed = 0;
        for (int k = 0; k < C; ++k)
            observed += count[k];
        if (observed == 0)
            continue;
        for (int k = m + 1; k < C; ++k)
            stat.nins += count[k];
        for (int k = 0; k < m; ++k)
            stat.ndel += count[k];
    }
}

// Picks the first read flagged as first of its pair (0x40), else the first read. reads must not be
// empty.
const Read* familyTemplate(const ReadArray& reads)
{
    for (const Read* r : reads)
        if (r->flag & 0x40)
            return r;
    return reads.front();
}

// Entry i of clips belongs to reads[i], as a (leading, trailing) pair; callers index both arrays
// together.
void readClipLengths(const ReadArray& reads, ReadClips& clips)
{
    clips.clear();
    for (const Read* read : reads) {
        int32_t leading = 0, trailing = 0;
        read->clipLengths(leading, trailing);
        clips.emplace_back(leading, trailing);
    }
}
