// TNhaplotyper2 region steps: active regions cut from the activity track are
// intersected with the intervals, admitted at the shard edges, extended,
// filled with reads (pairs with distant mates thinned), clipped, given their
// alleles from the "given" VCF, assembled and trimmed before calcRegion.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "algo/annotator/AnnotationContext.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/ReadSequenceList.h"
#include "algo/onco/common/AssemblyTrace.h"
#include "algo/onco/common/GivenAlleleTrim.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
#include "algo/ReferenceWindow.h"
#include "base/PhredTables.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Reads whose mate lies on the same contig and whose insert size is below this many bases are left
// alone by filterDistantMates.
constexpr int64_t kDistantInsert = 1000000;
// A given allele is spliced into at most this many haplotypes, taken from the front of the
// assembly result.
constexpr size_t kGivenHaplotypes = 5;

// Accepts either case because readGivenRecord converts the accepted alleles to upper case
// afterwards.
bool acgtn(char c)
{
    switch (c) {
    case 'A': case 'C': case 'G': case 'T': case 'N':
    case 'a': case 'c': case 'g': case 't': case 'n':
        return true;
    default:
        return false;
    }
}

// The cast to unsigned char is needed because toupper is undefined for negative char values other
// than EOF.
std::string upper(std::string s)
{
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// Builds a non-reference haplotype with new bases on the location of like, even when like is the
// reference itself. The caller owns the returned object. The CIGAR must already describe the new
// bases, as nothing here checks it against them.
Haplotype* copyHaplotype(const std::string& bases, const Haplotype& like, Cigar cigar)
{
    auto* h = new Haplotype;
    char* b = (char*)std::malloc(bases.size() + 1);
    if (!b) {
        delete h;
        throw std::bad_alloc();
    }
    std::memcpy(b, bases.data(), bases.size());
    // The terminating zero is extra and is not counted in len.
    b[bases.size()] = '\0';
    h->bases = b;
    h->ownsBases = true;
    h->len = bases.size();
    h->loc = like.loc;
    h->isRef = false;
    h->cigar = std::move(cigar);
    return h;
}

// The haplotype's CIGAR with the match element holding offset split for a
// length change of alt - ref at offset; false when that element ends before
// the allele does.
bool splitCigar(const Cigar& in, int64_t offset, int32_t refLength, int32_t altLength, Cigar& out)
{
    bool split = false;
    // q counts haplotype bases, so it advances on read-consuming elements alone and can be
    // compared with offset directly.
    int64_t q = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const CigarOperator op = Cigar::getOp(in[i]);
        const int64_t len = Cigar::getLen(in[i]);
        if (!split && op == CigarOperator::M && q <= offset && offset < q + len) {
            // The whole reference allele has to sit inside this one match element. An allele that
            // runs into a neighbouring insertion or deletion cannot be expressed by a single
            // split.
            if (offset + refLength > q + len)
                return false;
            // The base at offset stays matched as the anchor, hence the + 1. With 100M and offset
            // 40, a 3-base ref and 1-base alt give 41M 2D 57M, while a 1-base ref and 4-base alt
            // give 41M 3I 59M. The lengths must differ, which spliceGivenAlleles checks before
            // calling.
            const int64_t a = offset - q + 1;
            const int64_t deleted = std::max(0, refLength - altLength);
            out.append((uint32_t)a, CigarOperator::M);
            if (altLength > refLength)
                out.append((uint32_t)(altLength - refLength), CigarOperator::I);
            else
                out.append((uint32_t)deleted, CigarOperator::D);
            // An allele that ends exactly at the end of the element leaves no remainder, and then
            // no zero-length match is written.
            if (len - a - deleted > 0)
                out.append((uint32_t)(len - a - deleted), CigarOperator::M);
            split = true;
        } else {
            out.append(in[i]);
        }
        if (Cigar::consumesRead(op))
            q += len;
    }
    // Still false when no match element holds offset, for example when it falls inside an
    // insertion. The contents of out are then just a copy and must not be used as a split.
    return split;
}

} // namespace

// Stores both texts first and then an event that points into them with raw pointers, so the
// strings in texts must stay alive and in place for as long as sites is used. Repeated positions
// append to the same list, without a check for duplicates.
void GivenAlleleMap::add(Locus pos, const std::string& ref, const std::string& alt)
{
    texts.push_back(ref);
    const std::string& r = texts.back();
    texts.push_back(alt);
    const std::string& a = texts.back();
    SiteEvent e;
    // No assembled haplotype stands behind a given allele, so the index is -1.
    e.haplotype = -1;
    e.refBases = (const uint8_t*)r.data();
    e.refLength = (int32_t)r.size();
    e.altBases = (const uint8_t*)a.data();
    e.altLength = (int32_t)a.size();
    // The top bit marks alleles whose ref and alt lengths differ.
    e.flags = r.size() != a.size() ? (int32_t)0x80000000u : 0;
    sites[pos].push_back(e);
}

// Thins reads whose mates map far away. Candidates are grouped by sample, unclipped start and
// first-in-pair flag, then by mate contig. A contig holding more than half of its group keeps its
// first read in list order, and the other candidates are removed. Erasing takes pointers out of
// the list and does not delete the reads.
void filterDistantMates(std::list<Read*>& reads)
{
    using Key = std::pair<int32_t, int64_t>;
    std::map<Key, size_t> count;
    std::map<Key, std::map<std::string, std::vector<std::list<Read*>::iterator>>> groups;
    for (auto it = reads.begin(); it != reads.end(); ++it) {
        const Read& r = **it;
        // Unpaired reads and reads with an unmapped mate have no mate position to judge, so they
        // stay.
        if (!(r.flag & 0x1) || (r.flag & 0x8))
            continue;
        const char* mateContig = r.mateContigName();
        if (!mateContig)
            continue;
        const bool otherContig = r.tid >= 0 && r.mtid >= 0 && r.tid != r.mtid;
        if (!otherContig && std::llabs((long long)r.isize) < kDistantInsert)
            continue;
        const int64_t start = (int64_t)r.unclippedStart() + 1;
        // The sign of the start separates first-in-pair reads from the others. Adding one to start
        // first matters because position 0 would otherwise give the same key for both. Reads
        // without a read group share sample index -1.
        const Key key{r.readGroup ? r.readGroup->sampleIndex : -1, (r.flag & 0x40) ? start : -start};
        ++count[key];
        // Iterators are stored for later erasure, which works because erasing from a std::list
        // leaves iterators to the other elements valid.
        groups[key][mateContig].push_back(it);
    }
    for (auto& [key, byContig] : groups) {
        // With five reads in a group, three with mates on one contig and two on another, n / 2 is
        // 2: the first contig keeps one read and the second keeps none. A lone read stays, since 1
        // > 0, but two reads with mates on different contigs are both removed.
        const size_t n = count[key];
        for (auto& [contig, entries] : byContig)
            for (size_t i = entries.size() > n / 2 ? 1 : 0; i < entries.size(); ++i)
                reads.erase(entries[i]);
    }
}

// Cuts one active region against the interval list and appends the overlaps in list order. current
// points into an array in which index entries precede it, so it can be stepped back safely by at
// most index places. Intervals after current are not examined.
void TNhaplotyper2Base::Engine::regionPieces(const char* contig, Locus begin, Locus end, const Interval* current,
                                             int32_t index, std::vector<Interval>& pieces, Locus maxPiece)
{
    if (!current || index < 0)
        return;
    auto sameContig = [contig](const Interval& iv) { return iv.contig && strcmp(iv.contig, contig) == 0; };
    int32_t back = 0;
    // Stops at the first earlier interval that ends at or before begin, which relies on the
    // intervals being ordered along the contig.
    while (back < index && sameContig(current[-(back + 1)]) && current[-(back + 1)].end > begin)
        ++back;
    for (int32_t k = back; k >= 0; --k) {
        const Interval& iv = current[-k];
        if (!sameContig(iv) || iv.end <= begin)
            continue;
        const Locus b = std::max(begin, iv.start), e = std::min(end, iv.end);
        // Pieces are at most maxPiece long: an overlap of 700 with a limit of 300 gives 300, 300
        // and 100. Testing e - p instead of p + maxPiece means the sum is formed only when it lies
        // below e, so it cannot overflow.
        for (Locus p = b; p < e; p = e - p > maxPiece ? p + maxPiece : e)
            pieces.push_back(Interval{contig, p, e - p > maxPiece ? p + maxPiece : e});
    }
}

// Decides whether this shard handles the region. One that straddles shardBegin is accepted, and
// one starting at or after shardEnd is accepted only as the continuation of the last admitted
// region. With shardEnd 1000 and 900-1000 just admitted, 1000-1100 is taken as well, whereas
// 1001-1100 is refused because of the gap.
bool TNhaplotyper2Base::Engine::admitRegion(Locus begin, Locus end, Locus shardBegin, Locus shardEnd,
                                            Locus& lastBegin, Locus& lastEnd)
{
    if (end <= shardBegin)
        return false;
    // A chain of touching regions that started inside the shard is finished here.
    if (begin >= shardEnd && !(lastEnd > lastBegin && lastBegin < shardEnd && lastEnd >= begin))
        return false;
    // Updated on admission only, so a refused region leaves the last pair as it was.
    lastBegin = begin;
    lastEnd = end;
    return true;
}

// Turns one VCF record into upper-case alleles in out. Unusable ALT entries are dropped one by
// one, so the remaining alleles of a multi-allelic record still count.
void TNhaplotyper2Base::Engine::readGivenRecord(Locus pos, const std::string& refText, const std::string& altField,
                                                Locus extendedEnd, GivenAlleleMap& out)
{
    std::vector<std::string> alts;
    if (altField != ".") {
        size_t from = 0;
        // The <= lets a trailing empty entry go through the loop once more, where it is skipped.
        // An empty field likewise takes one pass and yields nothing.
        while (from <= altField.size()) {
            const size_t comma = std::min(altField.find(',', from), altField.size());
            std::string a = altField.substr(from, comma - from);
            from = comma + 1;
            const bool symbolic = a.size() == 1 && (unsigned char)a[0] <= 31;
            // The base check also rejects bracketed symbolic alleles and breakends, since their
            // punctuation is not a base letter.
            if (a.empty() || symbolic || a == "*" || !std::all_of(a.begin(), a.end(), acgtn))
                continue;
            alts.push_back(upper(a));
        }
    }
    // A record without REF bases has nothing to replace.
    if (alts.empty() || refText.empty())
        return;
    // Lower-case texts would reach haplotypes and the PairHMM as they are.
    std::string ref = upper(refText);
    if (!trimGivenAlleles(ref, alts, pos, extendedEnd))
        return;
    for (const std::string& alt : alts) {
        std::string r = ref, a = alt;
        // A length-changing pair must reduce to one where the shorter allele is a single base. ACG
        // to ATTCG shares the suffix CG and becomes A to ATT. ACG to ATTT does not share its last
        // two bases and is skipped.
        if (r.size() != a.size() && r.size() > 1 && a.size() > 1) {
            const size_t k = std::min(r.size(), a.size()) - 1;
            if (r.compare(r.size() - k, k, a, a.size() - k, k) != 0)
                continue;
            r.resize(r.size() - k);
            a.resize(a.size() - k);
        }
        out.add(pos, r, a);
    }
}

// The feature graph pass runs when chosen outright, or as a fallback when the first pass left at
// most one haplotype. A first pass that did not run counts as zero haplotypes and so also triggers
// the fallback.
bool TNhaplotyper2Base::Engine::runsFeatureGraph(int32_t mode, int32_t depth, int32_t resampleDepth,
                                                 size_t haplotypesAfterFirst)
{
    const AssemblerChoice c = TNhaplotyper::assemblerChoice(mode, depth, resampleDepth);
    return c.featureGraph || (c.featureFallback && haplotypesAfterFirst <= 1);
}

// Adds haplotypes for given alleles that the assembly did not find. Each missing allele is written
// into the leading haplotypes where it fits, identical sequences are merged, and the outcome is
// added to result at the end.
void TNhaplotyper2Base::Engine::spliceGivenAlleles(AssemblyResultSet& result, const GivenAlleleMap& given,
                                                   int32_t maxMnpDistance)
{
    const Haplotype* ref = result.refHaplotype;
    if (given.empty() || !ref)
        return;
    // The count is fixed here and new haplotypes are held back until the loops finish, so
    // events[i] keeps matching haplotypes[i] and one given allele is not spliced on top of
    // another.
    const size_t n = result.haplotypes.size();
    std::vector<std::vector<Event>> events(n);
    // The reference keeps an empty event list, so no variant can block a splice into it.
    for (size_t i = 0; i < n; ++i)
        if (!result.haplotypes[i]->isRef)
            result.haplotypes[i]->getEvents(*ref, events[i], maxMnpDistance);
    std::vector<std::unique_ptr<Haplotype>> collected;
    std::vector<bool> fromRef;
    for (const auto& [p, alleles] : given.sites) {
        for (const SiteEvent& g : alleles) {
            if (g.altLength == 0)
                continue;
            bool present = false;
            for (size_t i = 0; i < n && !present; ++i)
                for (const Event& e : events[i]) {
                    if (e.loc.start != (int32_t)p)
                        continue;
                    // Substitutions and insertions must agree in length and bases with the given
                    // alt, while a deletion is compared by its reference span alone.
                    if (e.type == Event::SUBSTITUTION || e.type == Event::INSERTION)
                        present = e.length == g.altLength &&
                                  std::memcmp(e.haplotype->bases + e.offset, g.altBases, (size_t)g.altLength) == 0;
                    else if (e.type == Event::DELETION)
                        present = e.loc.end - (int32_t)p == g.refLength;
                    else
                        present = true;
                    if (present)
                        break;
                }
            if (present)
                continue;
            const bool lengthChange = g.refLength != g.altLength;
            for (size_t i = 0; i < std::min(kGivenHaplotypes, n); ++i) {
                const Haplotype& h = *result.haplotypes[i];
                // The full reference span of the allele must lie within the haplotype's location.
                if ((int64_t)h.loc.start > (int64_t)p || (int64_t)p + g.refLength > (int64_t)h.loc.end)
                    continue;
                int64_t offset = (int64_t)p - h.loc.start;
                bool usable = true;
                for (const Event& e : events[i]) {
                    // Events starting after the allele do not shift its offset.
                    if ((int64_t)e.loc.start >= (int64_t)p + g.refLength)
                        continue;
                    // An overlapping event makes this haplotype unusable for the allele. One that
                    // ends exactly at p is tolerated for equal-length alleles but not for
                    // insertions or deletions.
                    if ((int64_t)e.loc.end > (int64_t)p || ((int64_t)e.loc.end == (int64_t)p && lengthChange)) {
                        usable = false;
                        break;
                    }
                    // Anchor bases included, as the offset walk has always counted them.
                    if (e.type == Event::INSERTION)
                        offset += e.length;
                    else if (e.type == Event::DELETION)
                        offset -= e.loc.end - e.loc.start;
                }
                if (!usable || offset < 0 || offset + g.refLength > (int64_t)h.len)
                    continue;
                Cigar cigar;
                // Replacing bases by the same number leaves the alignment unchanged, so the CIGAR
                // is reused as it is.
                if (!lengthChange)
                    cigar = h.cigar;
                else if (!splitCigar(h.cigar, offset, g.refLength, g.altLength, cigar))
                    continue;
                std::string bases(h.bases, (size_t)offset);
                bases.append((const char*)g.altBases, (size_t)g.altLength);
                bases.append(h.bases + offset + g.refLength, h.len - (size_t)(offset + g.refLength));
                std::unique_ptr<Haplotype> made(copyHaplotype(bases, h, std::move(cigar)));
                size_t same = 0;
                // Different source haplotypes can lead to the same sequence, so compare with those
                // already collected before keeping a new one.
                while (same < collected.size() &&
                       !(collected[same]->len == made->len &&
                         std::memcmp(collected[same]->bases, made->bases, made->len) == 0))
                    ++same;
                if (same == collected.size()) {
                    collected.push_back(std::move(made));
                    fromRef.push_back(h.isRef);
                } else if (h.isRef) {
                    // For equal sequences the copy derived from the reference wins, which keeps
                    // its simpler CIGAR.
                    collected[same] = std::move(made);
                    fromRef[same] = true;
                }
            }
        }
    }
    for (const auto& h : collected)
        result.add(h.get());
}

// ---- the engine's region steps

void TNhaplotyper2Base::Engine::callRegions()
{
    static Timer* regionTimer = getTimer("region");
    TimerScope t(regionTimer);
    const Shard& s = ctx_->shard;
    // Without an interval list the whole contig acts as the single interval, with index 0 so that
    // regionPieces does not step back from this local object.
    const Interval whole{s.contig, 0, (Locus)ctx_->contig->end};
    const Interval* current = s.region ? s.region : &whole;
    const int32_t index = s.region ? s.regionIndex : 0;
    uint32_t begin = 0, end = 0;
    std::vector<Interval> pieces;
    while (track_.nextRegion(begin, end, 50, max_region_size)) {
        pieces.clear();
        regionPieces(s.contig, begin, end, current, index, pieces, (Locus)max_region_size);
        for (const Interval& piece : pieces)
            processRegion(piece);
    }
    // loadGivenAlleles uses the smaller of this value and the region start as the lower edge of
    // its VCF window.
    winBegin_ = marginBefore(end, region_extension);
}

// Loads the reference bases and then the reads for the extended region, and returns the number of
// bases obtained. refBases, refStart and refEnd always describe the same stretch afterwards; on
// failure it is empty and no reads are returned.
int64_t TNhaplotyper2Base::Engine::fetchRegion(const Interval& extended, std::list<Read*>& reads)
{
    static Timer* refTimer = getTimer("fetch_ref");
    static Timer* readTimer = getTimer("fetch_region");
    reads.clear();
    int64_t n = 0;
    {
        TimerScope t(refTimer);
        n = (int64_t)fetchReferenceWindow(*ctx_->reference, algo_->name(), extended.contig, extended.start,
                                          extended.end, refBases);
    }
    if (n < 1) {
        refBases.clear();
        refStart = refEnd = extended.start;
        return 0;
    }
    refBases.resize((size_t)n);
    refStart = extended.start;
    // Fewer bases than requested may arrive, so the end follows the real count. Reads are fetched
    // for that range, and processRegion takes refEnd over as its extended end.
    refEnd = extended.start + (Locus)n;
    std::vector<Read*> fetched;
    {
        TimerScope t(readTimer);
        reads_->fetch(refStart, refEnd, fetched);
    }
    reads.assign(fetched.begin(), fetched.end());
    return n;
}

// Collects given alleles for one region; without a given VCF the map stays empty. The window
// reaches to the extended end, but alleles are taken from the unextended region.
void TNhaplotyper2Base::Engine::loadGivenAlleles(const Interval& region, const Interval& extended,
                                                 GivenAlleleMap& out)
{
    if (!given)
        return;
    given->setWindow(std::min(winBegin_, region.start), extended.end);
    events_.clear();
    given->getEvents(region.start, region.end, events_);
    for (const VCFCache::Event* ev : events_) {
        // A record belongs to the region that holds its position. One that starts earlier and
        // merely reaches in is left out, so neighbouring regions do not both load it.
        if (ev->pos < region.start || ev->pos >= region.end)
            continue;
        if (!given_include_all) {
            // Unless all records are wanted, only those with an unset or PASS filter are used.
            const std::string filter(ev->column(4), ev->columnLength(4));
            if (filter != "." && filter != "PASS")
                continue;
        }
        readGivenRecord(ev->pos, std::string(ev->column(1), ev->columnLength(1)),
                        std::string(ev->column(2), ev->columnLength(2)), extended.end, out);
    }
}

// Takes one piece from admission to calcRegion. Each step feeds the next, and the early returns
// cover regions that are outside the shard, empty, without clips where the policy needs them, or
// without an alternative haplotype.
void TNhaplotyper2Base::Engine::processRegion(const Interval& region)
{
    const Shard& s = ctx_->shard;
    if (!admitRegion(region.start, region.end, s.begin, s.end, lastRegionBegin_, lastRegionEnd_))
        return;
    const DebugLoci& setting = stage_.debugLoci;
    if (setting.level & 1)
        fprintf(stderr, "%s\t%d\t%d\tsize=%d\t1.00000\n", region.contig, (int)region.start, (int)region.end,
                (int)(region.end - region.start));
    Interval extended = extendRegion(region, region_extension, (Locus)ctx_->contig->end);
    // A margin that shrinks the region to nothing leaves no bases to call.
    if (extended.start >= extended.end)
        return;
    std::list<Read*> readList;
    if (fetchRegion(extended, readList) > 0)
        extended.end = refEnd;
    // Must come before the vector is built, because clipping, the debug lists and calcRegion all
    // work from that copy.
    filterDistantMates(readList);
    const std::vector<Read*> reads(readList.begin(), readList.end());
    std::vector<ReadClip> clips, mateClips;
    {
        static Timer* clipTimer = getTimer("clip_region");
        TimerScope t(clipTimer);
        makeReadClips(extended.start, extended.end, (uint8_t)min_base_qual, reads, clips, trim_flags + 4);
        // Kept as it has always been for TNhaplotyper2: only a debugged run
        // links the mates here, so the "dbgloc" setting changes what the
        // assembler sees.
        if (stage_.policy().alwaysResolveOverlaps)
            resolveMateOverlapsByName(clips, reads, mateClips, 20, (assemble_mode & 8) ? 0 : 255, 20);
        else if (setting.level > 0)
            resolveMateOverlapsByName(clips, reads, mateClips, 20, 255, 20);
    }
    if (clips.empty() && stage_.policy().regionNeedsClips)
        return;
    GivenAlleleMap givenAlleles;
    loadGivenAlleles(region, extended, givenAlleles);
    const int32_t d = debugLevel(extended.start, extended.end);
    // Declared at function level so that, once taken, the lock is held through calcRegion and the
    // debug output of one region is not mixed with that of another thread's region.
    std::unique_lock<std::mutex> debugLock;
    if (d > 0) {
        debugLock = std::unique_lock<std::mutex>(haplotyperDebugMutex());
        // One call: the locus trace of other threads, written without the
        // lock, must not land inside the line.
        fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", region.contig, region.start + 1, region.end, extended.contig,
                extended.start + 1, extended.end);
        if (d & 2) {
            fputs("c org reads for active region\n", stderr);
            listRegionReads(reads, normalSampleId_);
        }
    }
    // Depth is measured over the region itself, not the extended one.
    RegionDepth depth{(int32_t)region.start, (int32_t)region.end};
    depth.minimum = depthTrack_.minWindowDepth(region.start, region.end);
    if (stage_.policy().depthScaledMultiKmer) {
        depth.median = depthTrack_.medianDepth(region.start, region.end);
        depth.meanQuality = depthTrack_.meanQuality(region.start, region.end);
    }
    // Only after the window statistics above have been read may the track drop these positions.
    depthTrack_.discardBefore(region.end);
    Haplotype refHap;
    const GenomeLoc refLoc{(int32_t)extended.start, (int32_t)(extended.start + refBases.size()), extended.contig};
    refHap.setReference(refBases.data(), refBases.size(), refLoc);
    AssemblyResultSet result;
    {
        static Timer* assembleTimer = getTimer("assemble_region");
        TimerScope t(assembleTimer);
        assembleRegion(extended, refHap, clips, result, depth, givenAlleles);
        if (d & 0x20) {
            fputs("c reads before trim\n", stderr);
            listRegionReads(reads, normalSampleId_);
        }
    }
    Interval trimmed, padded;
    std::vector<Haplotype*> trimmedHaps;
    {
        static Timer* trimTimer = getTimer("trim_region");
        TimerScope t(trimTimer);
        trimRegion(region, refHap, result.haplotypes, trimmed, padded, trimmedHaps);
    }
    // trimRegion hands back raw pointers. Taking ownership at once ensures they are freed on the
    // early return as well.
    std::vector<std::unique_ptr<Haplotype>> owned;
    for (Haplotype* h : trimmedHaps)
        owned.emplace_back(h);
    // With fewer than two haplotypes there is nothing to compare, so the region yields no call.
    if (owned.size() < 2)
        return;
    if (d > 0)
        fprintf(stderr, "#%s:%u-%u\n", trimmed.contig, trimmed.start + 1, trimmed.end);
    std::vector<const Haplotype*> haps;
    for (const auto& h : owned)
        haps.push_back(h.get());
    static Timer* calcTimer = getTimer("calc_region");
    TimerScope t(calcTimer);
    calcRegion(region, trimmed, padded, refHap, haps, reads, givenAlleles);
}

// Passes the region to the trimmer and converts its two result spans into trimmed and padded. Both
// spans start out as the region itself. The haplotypes put into out become the caller's to free.
void TNhaplotyper2Base::Engine::trimRegion(const Interval& region, const Haplotype& refHap,
                                           const std::vector<Haplotype*>& haplotypes, Interval& trimmed,
                                           Interval& padded, std::vector<Haplotype*>& out)
{
    const GenomeLoc loc{(int32_t)region.start, (int32_t)region.end, region.contig};
    GenomeLoc a = loc, e = loc;
    stage_.trimmer.trimWithGivenEvents(loc, refHap, haplotypes, {}, a, e, out,
                                       (debugLevel(region.start, region.end) & 0x20) ? stderr : nullptr);
    trimmed = Interval{region.contig, (Locus)a.start, (Locus)a.end};
    padded = Interval{region.contig, (Locus)e.start, (Locus)e.end};
}

// Widens the region by e on both sides and clamps it to the contig. Signed 64-bit arithmetic lets
// start 50 with margin 100 become -50 and then 0 rather than wrap. A negative margin may cross the
// ends: 100-200 with -60 gives 160-140, which processRegion rejects.
Interval TNhaplotyper2Base::Engine::extendRegion(const Interval& region, int64_t e, Locus contigEnd)
{
    const int64_t b = (int64_t)region.start - e, x = (int64_t)region.end + e;
    return Interval{region.contig, (Locus)std::min<int64_t>(std::max<int64_t>(b, 0), contigEnd),
                    (Locus)std::max<int64_t>(std::min<int64_t>(x, contigEnd), 0)};
}

// Derives the depth worth keeping from the error rate and the share of k-mers per read. At quality
// 20 the rate is 0.01, so length 150 and k 25 give 400 * 150 / 125 = 480. A median depth of 1000
// then gives factor 1000 / 480 + 1 = 3, and a median of 480 or less leaves the factor untouched.
MultiKmerInputs TNhaplotyper2Base::Engine::multiKmerDownsampling(int32_t meanQuality, int32_t meanLength, int32_t k,
                                                                 int32_t medianDepth)
{
    MultiKmerInputs in;
    // Set before the early return because assembleRegion needs the rate for the prune factor even
    // when no downsampling takes place. The mask keeps the table index within 0 to 127.
    in.errorRate = qualToErrorProb[meanQuality & 0x7f];
    // At or below k bases a clip holds no k-mer: the target depth has no meaning.
    if (meanLength <= k)
        return in;
    in.targetDepth = (int64_t)std::nearbyint(4.0 / in.errorRate * meanLength / (meanLength - k));
    if (in.targetDepth < medianDepth)
        in.factor = in.targetDepth == 0 ? 1 : (int32_t)(medianDepth / in.targetDepth + 1);
    return in;
}

// Estimates how many erroneous copies of a k-mer to expect: the mean S plus three times its square
// root, scaled by the share of k-mers per input. Rate 0.01, depth 480, length 150 and k 25 give
// (4.8 + 6.57) * 125 / 150 = 9.48, cut to 9.
int32_t TNhaplotyper2Base::Engine::multiKmerPruneFactor(double errorRate, int32_t depth, int32_t meanInputLength,
                                                        int32_t k)
{
    if (meanInputLength <= 0)
        return 0;
    const double S = errorRate * depth;
    const double f = (S + 3 * std::sqrt(S)) * (meanInputLength - k) / meanInputLength;
    // Inputs shorter than k would give a negative factor.
    return f > 0 ? (int32_t)f : 0;
}

// Returns either the original clips or the thinned set in kept, so both must outlive the returned
// pointer. It also records the rate and depth in lastMultiKmer_, from which assembleRegion
// computes the prune factor.
const std::vector<ReadClip>* TNhaplotyper2Base::Engine::downsampleForMultiKmer(const Interval& extended,
                                                                                const std::vector<ReadClip>& clips,
                                                                                const RegionDepth& depth, int32_t k,
                                                                                std::vector<ReadClip>& kept)
{
    int64_t total = 0;
    for (const ReadClip& c : clips)
        total += (int64_t)c.readEnd - c.readStart;
    // An empty input gives length 0, which makes multiKmerDownsampling return before its division.
    const int32_t L = clips.empty() ? 0 : (int32_t)(total / (int64_t)clips.size());
    const MultiKmerInputs in = multiKmerDownsampling(depth.meanQuality, L, k, depth.median);
    lastMultiKmer_ = in;
    // Holds the full median for the case where no thinning happens; the value read back from the
    // downsampler replaces it below.
    lastMultiKmer_.keptDepth = depth.median;
    if (in.factor <= 1)
        return &clips;
    static Timer* downsampleTimer = getTimer("assemble_region_downsample");
    TimerScope t(downsampleTimer);
    int medianDepth = depth.median;
    const GenomeLoc loc{(int32_t)extended.start, (int32_t)extended.end, extended.contig};
    AssemblerBase::downSampleByStart(clips, kept, loc, in.factor, medianDepth, {depth.begin, depth.end},
                                     (assemble_mode & 16) != 0);
    lastMultiKmer_.keptDepth = medianDepth;
    // If thinning removed everything, assembly goes on with the full set.
    return kept.empty() ? &clips : &kept;
}

// Runs the read-threading pass if chosen, adds missing given alleles, then runs the feature graph
// pass if needed. All passes collect into the same result.
void TNhaplotyper2Base::Engine::assembleRegion(const Interval& extended, const Haplotype& refHap,
                                               const std::vector<ReadClip>& clips, AssemblyResultSet& result,
                                               const RegionDepth& regionDepth, const GivenAlleleMap& given)
{
    // The minimum depth selects the assembler, while the median drives the multi-k-mer
    // downsampling.
    const int32_t depth = regionDepth.minimum;
    const int32_t v = debugLevel(extended.start, extended.end) & 4;
    const AssemblerChoice choice = TNhaplotyper::assemblerChoice(assemble_mode, depth, resample_depth);
    Logger& log = stage_.logger();
    if (v)
        traceAssemblyStart(log, extended, refHap, clips.size(), choice);
    static const AssemblyTools tools;
    const bool scaled = stage_.policy().depthScaledMultiKmer;
    if (choice.readThreading && (scaled || !kmer_sizes.empty())) {
        const bool multiK = choice.multiK;
        int32_t minK = multiK && scaled ? prune_min_kmer : *std::min_element(kmer_sizes.begin(), kmer_sizes.end());
        std::unique_ptr<AssemblerBase> assembler;
        // Plain pointer to the multi-k-mer assembler for the steps that need its own type;
        // assembler owns the object.
        MultiKmerAssembler* mkPlain = nullptr;
        if (multiK) {
            std::unique_ptr<MultiKmerAssembler> mk = tools.multiKmer(minK);
            // A starting value, 2 when none is configured. With depth scaling it is replaced once
            // the sequence list is known.
            mk->pruneFactor = prune_factor != 0 ? prune_factor : 2;
            if (scaled) {
                mk->setParams(prune_param, 0, -1);
                mk->maxNonPathVertices = 3000;
            }
            mkPlain = mk.get();
            assembler = std::move(mk);
        } else {
            std::unique_ptr<HCLocalAssembler> hc = tools.readThreading(&kmer_sizes);
            hc->pruneFactor = prune_factor;
            // For the read-threading assembler a prune factor of 0 means adaptive pruning instead
            // of a fixed threshold.
            hc->adaptivePruning = prune_factor == 0;
            hc->pruneInitErr = prune_init_err;
            hc->pruneMinLod = prune_min_lod;
            hc->pruneMinSeedLod = prune_min_seed_lod;
            hc->pruneMaxVars = prune_max_variants;
            assembler = std::move(hc);
        }
        assembler->minBaseQuality = min_base_qual;
        assembler->verbosity = v;
        const std::vector<ReadClip>* input = &clips;
        // Declared outside the downsampling branch because input may point to it until the
        // sequence list is built.
        std::vector<ReadClip> kept;
        if (mkPlain && scaled)
            input = downsampleForMultiKmer(extended, clips, regionDepth, minK, kept);
        std::unique_ptr<GRAPH::ReadSequenceList> list =
            assembler->getReadSequenceList(*input, refHap, {}, v ? stderr : nullptr, minK);
        if (mkPlain && scaled) {
            const int64_t n = (int64_t)list->entries().size();
            int64_t total = 0;
            for (const auto& entry : list->entries())
                total += entry.sequence.stop - entry.sequence.start;
            const int32_t R = n > 0 ? (int32_t)(total / n) : 0;
            // Uses the mean length of the sequences that really enter the graph, not of the clips,
            // and so has to sit between building the list and running the assembly.
            mkPlain->pruneFactor = multiKmerPruneFactor(lastMultiKmer_.errorRate, lastMultiKmer_.keptDepth, R, minK);
            if (v)
                fprintf(stderr,
                        "Assembler inputs: original reads %u, downsampled reads %u, original median dp %d, "
                        "downsampled median dp %d, read_length %d, minKmerSize %d, prune_factor %d\n",
                        (unsigned)clips.size(), (unsigned)input->size(), regionDepth.median, lastMultiKmer_.keptDepth,
                        R, minK, mkPlain->pruneFactor);
        }
        assembler->runLocalAssembly(*list, refHap, result);
        // Done before the fallback test below, so haplotypes added here count there: the reference
        // plus one spliced allele makes two and no fallback is run.
        if (!given.empty())
            spliceGivenAlleles(result, given, max_mnp_distance);
        if (v)
            log.log(Logger::kInfo, "after hc assembler, got %d haplotypes on %s:%d-%d", (int)result.haplotypes.size(),
                    extended.contig, (int)extended.start, (int)extended.end);
    }
    if (runsFeatureGraph(assemble_mode, depth, resample_depth, result.haplotypes.size()))
        featureGraphPass(tools, &fg, v, refHap, clips, result, log, extended);
    if (v)
        listAssembledHaplotypes(result, refHap);
}
