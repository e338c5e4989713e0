// Haplotype selection, soft-clip k-mers and the path CIGARs of dangling paths.
#include "algo/assembler/PathHaplotypes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Assembler_internal.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/KmerPathGraph.h"
#include "algo/assembler/PathCigar.h"
#include "algo/assembler/ReadSequenceList.h"
#include "base/Assert.h"
#include "base/Timer.h"

using SMITHWATERMAN::SWPairwiseAlignment;
using SMITHWATERMAN::SWPairwiseAlignmentResult;

// A mismatch undoes four matches, so a local alignment gains by crossing one only when more than
// four matches follow. Only the first alignment of a dangling path uses these values; the
// re-alignment and the final batch score differently.
const SMITHWATERMAN::Parameters DANGLING_SW_PARAMETERS(1, -4, -6, -1);

namespace {

using HashSet = std::unordered_set<uint64_t>;

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }
const uint8_t* bytes(const std::string& s) { return bytes(s.data()); }

bool isDangling(const HaplotypeInfo& p) { return !p.isRef && (!p.is_start || !p.is_end); }

char tf(bool b) { return b ? 't' : 'f'; }

// Whether every k-mer hash of seq[0, len) is in hashes; n counts them.
bool allIn(const char* seq, size_t len, int K, const HashSet& hashes, int& n, int& found) {
    HashSet group;
    AssemblerBase::getKmerHashs(seq, len, K, group);
    // The set folds repeated k-mers together, so n counts distinct hashes and can be smaller than
    // the number of windows in the sequence.
    n = (int)group.size();
    found = (int)std::count_if(group.begin(), group.end(), [&](uint64_t h) { return hashes.count(h) != 0; });
    return found == n;
}

// An end is supported when all its tested k-mers are among the soft-clip hashes. Both flags start
// false, so a path too short to test counts as unsupported at both ends.
struct EndSupport {
    bool head = false;
    bool tail = false;
};

// The first n k-mers and n k-mers ending one base before the path's end,
// with n = min(D, length - K); none of either when n < 1.
EndSupport testEnds(const std::string& b, int K, int D, const HashSet& softClips, bool trace) {
    EndSupport s;
    // The bound is length - K, one less than the number of k-mers, so that the tail window, which
    // starts K + n bases before the end, cannot start before the path. With 50 bases, K 10 and D
    // 5, n is 5 and span 14: the head covers bases 0 to 13 and the tail 35 to 48.
    const int n = std::min(D, (int)b.size() - K);
    if (n < 1) return s;
    const size_t span = (size_t)(n + K - 1);
    int size, found;
    s.head = allIn(b.data(), span, K, softClips, size, found);
    if (trace) fprintf(stderr, "dangling_hashs %d join_hash_cnt %d head_sc %c\n", size, found, tf(s.head));
    s.tail = allIn(b.data() + b.size() - (size_t)(K + n), span, K, softClips, size, found);
    if (trace) fprintf(stderr, "dangling_hashs %d join_hash_cnt %d tail_sc %c\n", size, found, tf(s.tail));
    return s;
}

// Both pointers must have n readable bases; recoverClips checks the reference side before each
// call.
int countEqual(const char* a, const char* b, size_t n) {
    int m = 0;
    for (size_t i = 0; i < n; ++i) m += a[i] == b[i];
    return m;
}

// The clipping alignment of an unsupported dangling path: a soft clip at
// either end turns back into M when at least half of its bases equal the
// reference bases beside the aligned part.
void recoverClips(const Haplotype& ref, const std::string& path, Cigar& cigar, int32_t& offset, bool trace) {
    const uint32_t h = leadingSoftClip(cigar);
    // The clip can only become M when the reference has h bases before the aligned part; otherwise
    // the head stays clipped.
    if (h > 0 && offset >= (int32_t)h) {
        const int match = countEqual(path.data(), ref.bases + offset - h, h);
        if (trace) fprintf(stderr, "recover dangling_head sc len %u match %d \n", h, match);
        // The half is rounded down: a clip of 5 needs 2 equal bases, and a clip of 1 needs none.
        if (match >= (int)(h / 2)) {
            Cigar c;
            c.append(h, CigarOperator::M);
            for (size_t i = 1; i < cigar.size(); ++i) c.append(cigar[i]);
            cigar = std::move(c);
            // M consumes reference bases where S did not, so the start moves back by the clip.
            // 5S30M at 20 becomes 35 matched bases at 15, and the stop computed below is 50 either
            // way.
            offset -= (int32_t)h;
        }
    }
    const uint32_t e = trailingSoftClip(cigar);
    const int64_t stop = offset + (int64_t)cigar.getReferenceLength();
    // The tail needs e reference bases after the aligned part, the mirror of the head's test on
    // offset.
    if (e > 0 && (int64_t)ref.len - stop >= (int64_t)e) {
        const int match = countEqual(path.data() + path.size() - e, ref.bases + stop, e);
        if (trace) fprintf(stderr, "recover dangling_tail sc len %u match %d \n", e, match);
        if (match >= (int)(e / 2)) {
            cigar.popBack();
            cigar.append(e, CigarOperator::M);
        }
    }
}

// For each path marked unsupported, the read segments whose k-mer range only
// it contains among all paths.
std::vector<uint32_t> markedReadSupport(const GRAPH::ReadSequenceList& reads, const std::vector<HaplotypeInfo>& paths,
                                        const std::vector<bool>& marked) {
    std::vector<uint32_t> support(paths.size(), 0);
    for (const auto& entry : reads.entries()) {
        if (!entry.readSegment) continue;
        const GRAPH::ReadSequence& s = entry.sequence;
        if (s.anchorEnd <= s.anchorStart || s.anchorStart < 0) continue;
        // The range between the anchors is searched as exact text, so one differing base is enough
        // for a path not to contain the segment.
        const std::string_view text(reinterpret_cast<const char*>(s.bases) + s.anchorStart,
                                    (size_t)(s.anchorEnd - s.anchorStart));
        int holder = -1, markedHolders = 0;
        bool unmarkedHolder = false;
        // One unmarked path with the text settles that the segment supports nobody, so the search
        // ends there.
        for (size_t i = 0; i < paths.size() && !unmarkedHolder; ++i) {
            if (std::string_view(paths[i].bases).find(text) == std::string_view::npos) continue;
            if (marked[i]) {
                holder = (int)i;
                ++markedHolders;
            } else {
                unmarkedHolder = true;
            }
        }
        // A segment found in two marked paths counts for neither. holder is meaningful only here,
        // where exactly one marked path set it.
        if (markedHolders == 1 && !unmarkedHolder) ++support[(size_t)holder];
    }
    return support;
}

}  // namespace

void collectSoftClipKmers(const GRAPH::ReadSequenceList& reads, int K, HashSet& hashes, int verbosity) {
    const bool trace = (verbosity & 4) != 0;
    for (const auto& entry : reads.entries()) {
        if (!entry.readSegment) continue;
        const GRAPH::ReadSequence& q = entry.sequence;
        const int s = q.start, t = q.stop, ks = q.anchorStart, ke = q.anchorEnd;
        // Past this test the segment has at least K + 1 bases, so a window that takes the whole
        // segment still holds a k-mer.
        if (t - s <= K) continue;
        const char* b = reinterpret_cast<const char*>(q.bases);
        auto take = [&](int from, int to, const char* side) {
            AssemblerBase::getKmerHashs(b + from, (size_t)(to - from), K, hashes);
            if (trace)
                fprintf(stderr, "seq %s (%d-%d) sc(%d-%d) K %d %s soft clip seq : %.*s\n", q.name ? q.name : "", s, t,
                        ks, ke, K, side, to - from, b + from);
        };
        if (s < ks) {
            // The window runs K bases past the k-mer start and so also holds the first unclipped
            // k-mer. With s 0, t 100, ks 12 and K 10 it is bases 0 to 21, whose k-mers start at 0
            // to 12.
            const int end = s + std::min(ks - s + K, t - s);
            if (end - s >= K) take(s, end, "head");
        }
        // Going back K bases includes the last k-mer before the clip. With ke 90, t 100 and K 10
        // the window is 80 to 99; with ke equal to t there is no clip and nothing is taken.
        const int from = ke - K;
        if (from < s)
            take(s, t, "tail");
        else if (from < t - K)
            take(from, t, "tail");
    }
}

// Works in two phases. The loop adds the reference path and re-aligned dangling paths at once and
// collects the others by index in batch; after it, the batch is aligned in one call. Batch
// haplotypes therefore enter results last, in path order.
void computeCigar(const GRAPH::ReadSequenceList& reads, std::vector<HaplotypeInfo>& paths, AssemblyResultSet& results,
                  const Haplotype& ref, int K, bool realignInnerClips, int D, int minSupport, int verbosity) {
    const bool trace = (verbosity & 4) != 0;
    const int32_t refLen = (int32_t)ref.len;
    HashSet softClips;
    std::vector<bool> marked(paths.size(), false);
    std::vector<uint32_t> support(paths.size(), 0);
    const bool anyDangling = std::any_of(paths.begin(), paths.end(), isDangling);
    // With D below 1 no path is ever marked, so every dangling path gets the local alignment.
    if (anyDangling && D >= 1) {
        collectSoftClipKmers(reads, K, softClips, verbosity);
        for (size_t i = 0; i < paths.size(); ++i) {
            if (!isDangling(paths[i])) continue;
            const EndSupport ends = testEnds(paths[i].bases, K, D, softClips, false);
            marked[i] = !ends.head && !ends.tail;
        }
        // The support count searches every path for each segment, so it runs only when some path
        // is marked.
        if (std::find(marked.begin(), marked.end(), true) != marked.end())
            support = markedReadSupport(reads, paths, marked);
    }

    // The clipping aligner serves marked paths with enough reads of their own, the local one the
    // other dangling paths, and the leading-gap one the re-alignment between inner clips.
    SWPairwiseAlignment clipping(SMITHWATERMAN::OVERHANG_CLIP);
    SWPairwiseAlignment local(SMITHWATERMAN::OVERHANG_LOCAL);
    SWPairwiseAlignment leadingGap(SMITHWATERMAN::OVERHANG_LEADING_GAP);
    std::vector<size_t> batch;
    for (size_t i = 0; i < paths.size(); ++i) {
        HaplotypeInfo& p = paths[i];
        if (p.isRef) {
            if (p.bases.size() != ref.len) {
                fprintf(stderr, "refHaplotype.length() %d != hi.bases.size() %d\n", refLen, (int)p.bases.size());
                fprintf(stderr, "%.*s\n", refLen, ref.bases);
                fprintf(stderr, "%s\n", p.bases.c_str());
                // The reference path gets its single M without an alignment, which holds only if
                // its length equals the reference's. Both sequences are printed before the
                // assertion stops the run.
                ALWAYS_ASSERT(p.bases.size() == ref.len);
            }
            Haplotype h;
            describePath(h, p, ref);
            h.cigar.append((uint32_t)h.len, CigarOperator::M);
            results.add(&h);
            continue;
        }
        if (!isDangling(p)) {
            // An empty path that is not dangling is dropped here. The batch would otherwise give
            // it a CIGAR that deletes the whole reference, which passes the coverage test below.
            if (!p.bases.empty()) batch.push_back(i);
            continue;
        }
        // The aligners need bases on both sides.
        if (p.bases.empty() || refLen == 0) {
            p.bases.clear();
            continue;
        }
        // The same test ran silently when marking; here it runs with trace, so each dangling
        // path's ends are traced once.
        const EndSupport ends = D < 1 ? EndSupport{true, true} : testEnds(p.bases, K, D, softClips, trace);
        // A negative minSupport is raised to 0 before the cast, since -1 as an unsigned number
        // would be a threshold no path could reach.
        const bool strict = !ends.head && !ends.tail && marked[i] && support[i] >= (uint32_t)std::max(minSupport, 0);
        Cigar cigar;
        SWPairwiseAlignmentResult aligned(&cigar);
        (strict ? clipping : local)
            .align(aligned, bytes(ref.bases), refLen, bytes(p.bases), (int32_t)p.bases.size(), DANGLING_SW_PARAMETERS);
        // A copy, because recoverClips moves the start together with the CIGAR. From here on,
        // offset and cigar belong together and aligned.offset may be out of date.
        int32_t offset = aligned.offset;
        if (strict && offset >= 0) recoverClips(ref, p.bases, cigar, offset, trace);
        if (trace)
            fprintf(stderr, "DanglingHap %s (%c,%c)(%c,%d) align to ref at %d, cigar %s, matching score (%d)\n",
                    p.bases.c_str(), tf(ends.head), tf(ends.tail), tf(marked[i]), (int)support[i], offset,
                    cigar.toString().c_str(), aligned.score);
        if (offset < 0) {
            if (trace)
                fprintf(stderr, "DanglingHap %s failed to aligned to ref has negtive start (%d)\n", p.bases.c_str(),
                        offset);
            p.bases.clear();
            continue;
        }
        // The aligned part covers reference bases offset up to, but not including, stop. It is
        // computed after recoverClips, so recovered clips count as covered.
        const int32_t stop = offset + cigar.getReferenceLength();
        ALWAYS_ASSERT(stop <= refLen);
        const uint32_t a = leadingSoftClip(cigar), b = trailingSoftClip(cigar);
        // A clip is inner when reference bases lie beyond it on its side. On a 300-base reference,
        // 5S60M at 40 has an inner head clip; the same CIGAR at 0 has none.
        const bool innerClip = (a > 0 && offset > 0) || (b > 0 && stop < refLen);
        if (innerClip && realignInnerClips) {
            const size_t middle = p.bases.size() - a - b;
            Cigar again;
            SWPairwiseAlignmentResult realigned(&again);
            if (middle > 0 && stop > offset)
                leadingGap.align(realigned, bytes(ref.bases) + offset, stop - offset, bytes(p.bases) + a,
                                 (int32_t)middle, CigarUtils::pathAlignParameters);
            // The new alignment must span exactly the old range, because the flanks and the
            // location below are derived from offset and stop.
            if (realigned.offset != 0 || again.getReferenceLength() != stop - offset) {
                if (trace)
                    fprintf(stderr,
                            "DanglingHap %s failed to re-align to ref expected range(%d,%d), got range (%d,%d)\n",
                            p.bases.c_str(), offset, stop, realigned.offset,
                            realigned.offset + again.getReferenceLength());
                p.bases.clear();
                continue;
            }
            if (trace)
                fprintf(stderr, "DanglingHap %s realign to ref at range (%d, %d) and got %s\n", p.bases.c_str(), offset,
                        stop, again.toString().c_str());
            // An end with a clip keeps it as S, and an end without one is filled up with reference
            // bases as M. For 5S60M at 40 on 300 reference bases, if the middle aligns again as
            // 60M, the result is 5S, 60M and 200M over 265 bases.
            std::string bases;
            Cigar full;
            if (a > 0)
                full.append(a, CigarOperator::S);
            else if (offset > 0) {
                bases.assign(ref.bases, (size_t)offset);
                full.append((uint32_t)offset, CigarOperator::M);
            }
            // The whole path goes in, clipped bases included, because S consumes sequence and the
            // CIGAR has to match the length of bases.
            bases += p.bases;
            for (uint32_t e : again) full.append(e);
            if (b > 0)
                full.append(b, CigarOperator::S);
            else if (stop < refLen) {
                bases.append(ref.bases + stop, (size_t)(refLen - stop));
                full.append((uint32_t)(refLen - stop), CigarOperator::M);
            }
            Haplotype h;
            h.bases = bases.data();
            h.len = bases.size();
            h.loc.contigName = ref.loc.contigName;
            // The location covers only what the CIGAR consumes of the reference: a clipped end
            // sits at the aligned part, a filled end at the reference's own boundary.
            h.loc.start = ref.loc.start + (a > 0 ? offset : 0);
            h.loc.end = b > 0 ? ref.loc.start + stop : ref.loc.end;
            h.score = p.score;
            h.cigar = std::move(full);
            results.add(&h);
            p.bases.clear();
            continue;
        }
        // Completed with reference bases; clipped bases are lost.
        std::string completed(ref.bases, (size_t)offset);
        // Leaves out the clips at both ends. For 5S60M at 40 on 300 reference bases, 40 + 60 + 200
        // bases make 300.
        completed.append(p.bases, a, p.bases.size() - a - b);
        completed.append(ref.bases + stop, (size_t)(refLen - stop));
        p.bases = std::move(completed);
        // The local CIGAR is discarded here; the completed path is aligned again from end to end
        // with the batch.
        batch.push_back(i);
    }
    if (batch.empty()) return;

    std::vector<CigarUtils::PathBases> altSeqs;
    // These pairs borrow the paths' strings, so they are made only after the loop has finished
    // editing bases, and paths must stay unchanged until the CIGARs are back.
    for (size_t i : batch) altSeqs.emplace_back(paths[i].bases.data(), paths[i].bases.size());
    const std::vector<Cigar> cigars = CigarUtils::calculatePathCigars(ref.bases, ref.len, altSeqs);
    ALWAYS_ASSERT(altSeqs.size() == cigars.size());
    for (size_t j = 0; j < batch.size(); ++j) {
        const Cigar& c = cigars[j];
        const int32_t covered = c.getReferenceLength();
        // An empty CIGAR marks a path without a usable alignment. Since covered must also equal
        // refLen, a reference shorter than 30 bases gets no haplotype from the batch.
        if (c.empty() || hasSkippedRegion(c) || covered < 30 || covered != refLen) continue;
        Haplotype h;
        describePath(h, paths[batch[j]], ref);
        h.cigar = c;
        results.add(&h);
        if (trace)
            hcAssemblerLogger().log(Logger::kInfo, "Adding haplotype %s from graph with kmer %d", c.toString().c_str(),
                                    K);
    }
}

void selectHaplotype(const HaplotypeSelection& settings, GRAPH::KmerPathGraph& graph,
                     const std::vector<HaplotypeInfo>& extraHaplotypes, const Haplotype& refHaplotype,
                     AssemblyResultSet& results, const GRAPH::ReadSequenceList& reads) {
    if (refHaplotype.len == 0) {
        hcAssemblerLogger().log(Logger::kWarn, "Warning in Smith-Waterman: zero ref length");
        return;
    }
    std::vector<HaplotypeInfo> paths;
    graph.getHaplotypes(paths, (settings.verbosity & 4) != 0);
    paths.insert(paths.end(), extraHaplotypes.begin(), extraHaplotypes.end());

    // A negative maxHapCnt switches the limit off.
    if (settings.maxHapCnt >= 0 && paths.size() > (size_t)settings.maxHapCnt) {
        const uint64_t segments = (uint64_t)std::max(reads.segmentCount(), 0);
        // The product is taken in 64 bits and bounds the cost of the ranking: 800,000 segments and
        // 130 paths give 104,000,000, so the ranking is skipped and all paths stay.
        if (segments * paths.size() < 100000000u) {
            static Timer* const timer = getTimer("\"selectHaplotype\"");
            TimerScope t(timer);
            std::vector<const char*> haps;
            // The ranking gets borrowed pointers, so paths must not change until evaluateHaps
            // returns.
            for (const HaplotypeInfo& p : paths) haps.push_back(p.bases.c_str());
            std::vector<AssemblerBase::HapCoverInfo> ranking;
            AssemblerBase::evaluateHaps(reads, haps, ranking);
            std::vector<HaplotypeInfo> kept;
            // Each kept path is moved out, so ranking needs at least maxHapCnt entries with
            // distinct iH. From here on the paths are in ranking order, no longer graph paths
            // before extra ones.
            for (size_t i = 0; i < (size_t)settings.maxHapCnt; ++i)
                kept.push_back(std::move(paths[(size_t)ranking[i].iH]));
            paths = std::move(kept);
        } else {
            hcAssemblerLogger().log(Logger::kWarn,
                                    "skip selectHaplotype %s due to big read number %lu and big hap number %lu\n",
                                    refHaplotype.loc.toString().c_str(), (unsigned long)segments,
                                    (unsigned long)paths.size());
        }
    }
    // Must come before the CIGARs: with anchors still in it, the reference path would fail the
    // length assertion of computeCigar.
    if (settings.anchorLength != 0) AssemblerBase::handleAnchor(paths);
    static Timer* const timer = getTimer("\"assemble_computecigar\"");
    TimerScope t(timer);
    // The iterative way takes neither the reads nor the dangling-path settings. In computeCigar,
    // pruneFactor becomes the read support a marked path needs.
    if (settings.iterativeCigar)
        computeCigarIterative(paths, results, refHaplotype, settings.verbosity);
    else
        computeCigar(reads, paths, results, refHaplotype, settings.minKmerSize, settings.realignInnerClips,
                     settings.danglingKmerCount, settings.pruneFactor, settings.verbosity);
}
