// TNhaplotyper2 region calling up to the somatic test: the haplotypes'
// events become the site map, reads are scored against the haplotypes with
// the PairHMM (in chunks on the pool), marked well modelled, realigned to
// their chosen haplotype and written to the haplotype BAM; per site, the
// haplotype likelihoods become per-allele likelihoods.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <span>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "algo/onco/common/AssemblyTrace.h"
#include "algo/onco/common/CallerBamWriter.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HapRealign.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/Assert.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

constexpr double kLn10 = 2.302585092994046;
constexpr double kChoiceTie = 0.0001;
constexpr double kChoiceSpread = 0.2;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool upperACGT(const char* b, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (b[i] != 'A' && b[i] != 'C' && b[i] != 'G' && b[i] != 'T')
            return false;
    return true;
}

void printClipLine(int index, const ReadClip& c, int32_t flag, int32_t normalSampleId)
{
    Read& r = *c.read;
    fprintf(stderr, "R%d\t%c\t%s\t%u\t%d\t%d\t", index, tumorNormalLetter(r, normalSampleId), r.qname, c.refStart + 1,
            (int)r.qual, flag);
    fwrite(r.getBases() + c.readStart, 1, (size_t)(c.readEnd - c.readStart), stderr);
    const uint8_t* q = r.getQuals();
    if (q && q[0] != 0xff) {
        std::vector<uint8_t> buffer((size_t)(c.readEnd - c.readStart + c.leftPad + c.rightPad));
        const uint8_t* quals = ReadClip::getQuals(buffer.data(), c);
        fputc('\t', stderr);
        for (int32_t o = 0; o < c.readEnd - c.readStart; ++o)
            fputc(quals[c.leftPad + o] + 33, stderr);
    }
    fputc('\n', stderr);
}

void printHaplotypes(const std::vector<const Haplotype*>& haps)
{
    for (const Haplotype* h : haps) {
        fprintf(stderr, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->loc.start + 1, (unsigned long)h->len,
                h->cigar.toString().c_str());
        fwrite(h->bases, 1, h->len, stderr);
        fputc('\n', stderr);
    }
}

// The listing of the reads that carry mask and have a row, tumor reads
// first: numbered by clip index, or by their index among the masked reads.
void printReadRows(const std::vector<ReadClip>& clips, const std::vector<int32_t>& flags, int32_t mask,
                   const double* matrix, size_t columns, int32_t tumorSampleId, bool numberAmongMasked,
                   int& tumorCount, int& normalCount)
{
    tumorCount = normalCount = 0;
    std::vector<int> number(clips.size(), -1);
    int masked = 0;
    for (size_t i = 0; i < clips.size(); ++i)
        if (flags[i] & mask)
            number[i] = numberAmongMasked ? masked++ : (int)i;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < clips.size(); ++i) {
            const double* row = matrix + i * columns;
            if (number[i] < 0 || columns == 0 || std::isnan(row[0]))
                continue;
            const Read& r = *clips[i].read;
            const bool tumor = r.readGroup && r.readGroup->sampleIndex == tumorSampleId;
            if (tumor != (pass == 0))
                continue;
            ++(tumor ? tumorCount : normalCount);
            fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", number[i], r.qname, clips[i].refStart + 1,
                    clips[i].readEnd - clips[i].readStart, r.cigarString().c_str(), tumor ? 'T' : 'N');
            for (size_t h = 0; h < columns; ++h)
                fprintf(stderr, "\t%.2f", row[h] * kLn10);
            fputc('\n', stderr);
        }
}

} // namespace

// ---- read likelihoods

size_t TNhaplotyper2Base::Engine::chunkCount(int32_t chunkSize, size_t reads, size_t H, bool pool)
{
    if (!pool || chunkSize < 1 || H == 0 || reads == 0 || (uint64_t)chunkSize >= (uint64_t)reads * H)
        return 0;
    const size_t rows = ((size_t)chunkSize + H - 1) / H;
    return (reads + rows - 1) / rows;
}

void TNhaplotyper2Base::Engine::markShortClips(const std::vector<ReadClip>& clips, size_t H, int32_t minLength,
                                               std::vector<int32_t>& flags, std::vector<double>& likelihoods)
{
    for (size_t i = 0; i < clips.size(); ++i) {
        if (clips[i].readEnd - clips[i].readStart < minLength) {
            if (H > 0)
                likelihoods[i * H] = kNaN;
        } else {
            flags[i] |= CLIP_PASS_BASE_FILTER;
        }
    }
}

void TNhaplotyper2Base::Engine::filterShortClips(const std::vector<Allele>& haplotypes,
                                                 const std::vector<ReadClip>& clips, std::vector<int32_t>& flags,
                                                 std::vector<double>& likelihoods)
{
    markShortClips(clips, haplotypes.size(), min_likelihood_read_len, flags, likelihoods);
}

void TNhaplotyper2Base::Engine::pairhmm(const Interval& region, const Interval&, const std::vector<Allele>& haplotypes,
                                        const std::vector<ReadClip>& clips, int32_t debug, std::vector<int32_t>& flags,
                                        std::vector<double>& likelihoods)
{
    const size_t n = clips.size(), H = haplotypes.size();
    flags.resize(n, 0);
    likelihoods.resize(n * H, 0.0);
    filterShortClips(haplotypes, clips, flags, likelihoods);
    const int32_t d = debug & 0xff;
    if (d & 8) {
        fputs("c reads after filtering:\n", stderr);
        const std::vector<int32_t>& clipstatus = flags;
        int listed = 0;
        for (size_t ir = 0; ir < n; ++ir) {
            if (H > 0 && std::isnan(likelihoods[ir * H])) {
                ALWAYS_ASSERT(!(clipstatus[ir] & CLIP_PASS_BASE_FILTER));
                continue;
            }
            printClipLine(listed++, clips[ir], flags[ir], normalSampleId_);
        }
        fprintf(stderr, "+%s:%u-%u R%zuxH%zu\n", region.contig, region.start + 1, region.end, (size_t)listed, H);
    }
    const size_t chunks = chunkCount(phmm_chunk_size, n, H, ctx_->pool != nullptr);
    if (chunks > 0 && (d & 8))
        fprintf(stderr, "CHUNK %s:%u-%u R%luxH%lu split into %lu chunks\n", region.contig, region.start, region.end,
                (unsigned long)n, (unsigned long)H, (unsigned long)chunks);
    static Timer* phmmTimer = getTimer("pairhmm");
    TimerScope t(phmmTimer);
    // The reads' lazily decoded bases and qualities are filled here, on
    // their owner's thread, before any chunk runs on the pool.
    computeReadLikelihoodsInChunks(*stage_.pairHmm, clips, haplotypes, likelihoods.data(),
                                   chunks > 0 ? ctx_->pool : nullptr, phmm_chunk_size, (d & 8) ? -1 : 0);
}

// ---- sites

void TNhaplotyper2Base::Engine::haplotypeEvents(const Haplotype& refHap,
                                                const std::vector<const Haplotype*>& haplotypes, int32_t maxMnpDistance,
                                                SiteMap& sites, std::vector<Allele>& alleles)
{
    std::vector<Event> events;
    for (const Haplotype* hp : haplotypes) {
        const Haplotype& h = *hp;
        const int32_t i = (int32_t)alleles.size();
        events.clear();
        h.getEvents(refHap, events, maxMnpDistance);
        std::set<int64_t> insertions;
        for (const Event& e : events)
            if (e.type == Event::INSERTION)
                insertions.insert(e.loc.start);
        const Event* prev = nullptr;
        auto spanning = [&](const Event& p) {
            const SiteEvent& rec = sites[(Locus)p.loc.start].back();
            const int32_t L = rec.refLength, A = rec.altLength;
            int32_t k0 = L;
            if (p.type == Event::SUBSTITUTION) {
                if (L > 1)
                    k0 = L <= A ? 1 : A;
            } else if (A < L) {
                k0 = A;
            }
            for (int32_t k = k0; k < L; ++k) {
                if (k == L - 1 && insertions.count((int64_t)p.loc.start + L - 1))
                    continue;
                SiteEvent s;
                s.haplotype = i;
                s.refLength = 1;
                sites[(Locus)(p.loc.start + k)].push_back(s);
            }
        };
        for (const Event& e : events) {
            const char* refBases = refHap.bases + (e.loc.start - refHap.loc.start);
            const int32_t refLength = e.loc.end - e.loc.start;
            if (!upperACGT(refBases, refLength) || !upperACGT(h.bases + e.offset, e.length))
                continue;
            if (prev && prev->loc.start == e.loc.start) {
                // A substitution and an insertion at one base become one record.
                SiteEvent& last = sites[(Locus)e.loc.start].back();
                last.refLength = std::max(last.refLength, refLength);
                last.altLength = std::max(last.altLength, (int32_t)e.length);
                prev = &e;
                continue;
            }
            if (prev)
                spanning(*prev);
            SiteEvent s;
            s.haplotype = i;
            s.refBases = (const uint8_t*)refBases;
            s.refLength = refLength;
            s.altBases = (const uint8_t*)(h.bases + e.offset);
            s.altLength = e.length;
            s.flags = e.type == Event::INSERTION || e.type == Event::DELETION ? (int32_t)0x80000000u : 0;
            sites[(Locus)e.loc.start].push_back(s);
            prev = &e;
        }
        if (prev)
            spanning(*prev);
        alleles.push_back(Allele{(const uint8_t*)h.bases, (int32_t)h.len, h.isRef ? 1u : 0u});
    }
}

namespace {

// The site's distinct ALTs, each written against the longest REF R (texts
// at cursor), with the event that introduced it, whether a given record
// has it, and its haplotypes; hapLists[0] gets the haplotypes without an
// event here (hapBits cleared again).
void collectSiteAlleles(std::vector<SiteEvent>& events, const std::vector<SiteEvent>* given, const uint8_t* ref,
                        const uint8_t* refText, int32_t R, size_t H, uint8_t*& cursor, std::vector<char>& hapBits,
                        SiteAlleles& site, std::vector<std::vector<int>>& hapLists)
{
    for (SiteEvent& e : events) {
        if (e.haplotype < 0 && ref)
            e.refBases = ref;
        if (e.altLength == 0) {
            if (e.haplotype < 0)
                continue;
            hapBits[(size_t)e.haplotype] = 1;
        } else {
            if (e.haplotype >= 0)
                hapBits[(size_t)e.haplotype] = 1;
            if (!(e.refLength == R && e.flags == 0)) {
                // Every ALT is written against the site's longest REF.
                uint8_t* text = cursor;
                *cursor++ = e.flags != 0 ? e.refBases[0] : e.altBases[0];
                for (int32_t j = 1; j < e.altLength; ++j)
                    *cursor++ = e.altBases[j];
                for (int32_t j = e.refLength; j < R; ++j)
                    *cursor++ = refText[j];
                const int32_t diff = R - e.refLength;
                e.altBases = text;
                e.altLength += diff;
                e.refLength += diff;
                e.flags = diff;
            }
        }
        size_t k = 0;
        while (k < site.alts.size() &&
               !(site.alts[k].length == e.altLength &&
                 (e.altLength == 0 || std::memcmp(site.alts[k].bases, e.altBases, (size_t)e.altLength) == 0)))
            ++k;
        if (k == site.alts.size()) {
            site.alts.push_back(Allele{e.altBases, e.altLength, 0});
            site.sources.push_back(&e);
            int32_t isGiven = 0;
            if (given && e.altLength > 0)
                for (const SiteEvent& g : *given) {
                    if (g.altLength <= 0 || g.altLength + e.refLength != e.altLength + g.refLength ||
                        e.altLength < g.altLength || g.refLength > R)
                        continue;
                    if (std::memcmp(g.altBases, e.altBases, (size_t)g.altLength) == 0 &&
                        std::memcmp(g.refBases, refText, (size_t)g.refLength) == 0)
                        isGiven = 1;
                }
            site.given.push_back(isGiven);
            hapLists.push_back(e.haplotype >= 0 ? std::vector<int>{e.haplotype} : std::vector<int>{});
        } else if (e.haplotype < 0) {
            site.given[k] = 1;
        } else {
            hapLists[k + 1].push_back(e.haplotype);
        }
    }
    for (size_t h = 0; h < H; ++h) {
        if (!hapBits[h])
            hapLists[0].push_back((int)h);
        hapBits[h] = 0;
    }
}

void traceSiteAlleles(Locus s, const std::vector<std::pair<std::string, int>>& names, const SiteAlleles& site,
                      const std::vector<std::vector<int>>& hapLists)
{
    fprintf(stderr, "Events at loc %d\n", (int)s + 1);
    fprintf(stderr, "[%s*", names[0].first.c_str());
    for (const Allele& a : site.alts)
        if (a.length > 0)
            fprintf(stderr, ", %.*s", (int)a.length, (const char*)a.bases);
    fputs("]\n", stderr);
    for (size_t k = 0; k < hapLists.size(); ++k) {
        if (k > 0 && site.alts[k - 1].length == 0)
            continue;
        for (size_t j = 0; j < hapLists[k].size(); ++j)
            fprintf(stderr, j ? " %d" : "%d", hapLists[k][j]);
        fputc('\n', stderr);
    }
}

// Each clip's row of allele likelihoods (an allele's best haplotype) and,
// unless mates count independently, its fragment's, with the clip's site
// flags; a clip that does not count gets NaN first. True when a row counts.
bool clipAlleleRows(Locus s, int32_t R, const std::vector<ReadClip>& clips, size_t H,
                    const std::vector<double>& likelihoods, const std::vector<const double*>& fragmentRows,
                    const std::vector<std::pair<Locus, Locus>>& fragmentExtents, std::vector<int32_t>& flags,
                    bool independentMates, const std::vector<std::vector<int>>& hapLists, SiteAlleles& site)
{
    const size_t nA = site.alts.size() + 1, n = clips.size();
    site.alleleLik.assign(n * nA, 0.0);
    if (independentMates)
        site.fragmentLik.clear();
    else
        site.fragmentLik.assign(n * nA, 0.0);
    auto fill = [&](const double* row, double* out) {
        for (size_t a = 0; a < nA; ++a) {
            double best = -INFINITY;
            for (int h : hapLists[a])
                best = std::max(best, row[h]);
            out[a] = best;
        }
    };
    bool any = false;
    for (size_t r = 0; r < n; ++r) {
        const ReadClip& c = clips[r];
        int32_t& f = flags[r];
        f &= CLIP_PASS_BASE_FILTER | CLIP_PASS_ERROR_FILTER;
        // The read's full length, soft clips included, reaches within 2 bases.
        const bool overlaps = (int64_t)c.refStart < (int64_t)s + R + 2 + c.readStart &&
                              (int64_t)s < (int64_t)c.refEnd + (c.read->len - c.readEnd) + 2;
        const double* row = likelihoods.data() + r * H;
        double* out = site.alleleLik.data() + r * nA;
        const bool scored = H > 0 && !std::isnan(row[0]);
        if (independentMates) {
            if (overlaps)
                f |= CLIP_OVERLAPS_SITE;
            if (f == (CLIP_PASS_BASE_FILTER | CLIP_PASS_ERROR_FILTER | CLIP_OVERLAPS_SITE) && scored) {
                fill(row, out);
                any = true;
            } else {
                out[0] = kNaN;
            }
            continue;
        }
        if (!scored || !overlaps) {
            out[0] = kNaN;
        } else {
            f |= CLIP_OVERLAPS_SITE;
            fill(row, out);
            any = true;
        }
        const double* fragment = r < fragmentRows.size() ? fragmentRows[r] : nullptr;
        double* fout = site.fragmentLik.data() + r * nA;
        if (fragment && r < fragmentExtents.size() && fragmentExtents[r].first < s + (Locus)R &&
            s < fragmentExtents[r].second)
            fill(fragment, fout);
        else
            fout[0] = kNaN;
    }
    return any;
}

} // namespace

bool TNhaplotyper2Base::Engine::alleleLikelihoods(
    Locus s, const std::vector<ReadClip>& clips, size_t H, std::vector<SiteEvent>& events,
    const std::vector<SiteEvent>* given, const uint8_t* ref, int32_t debug, uint8_t*& cursor,
    const std::vector<double>& likelihoods, const std::vector<const double*>& fragmentRows,
    const std::vector<std::pair<Locus, Locus>>& fragmentExtents, std::vector<int32_t>& flags,
    std::vector<char>& hapBits, bool independentMates, int32_t tumorSampleId, SiteAlleles& site, Allele& refAllele,
    std::vector<std::pair<std::string, int>>& names, int32_t& refLength, std::vector<std::vector<int>>& hapLists)
{
    site.alts.clear();
    site.sources.clear();
    site.given.clear();
    hapLists.assign(1, {});
    names.clear();
    int32_t R = 0;
    const SiteEvent* refSource = nullptr;
    for (const SiteEvent& e : events)
        if (e.altLength >= 1 && e.refLength > R) {
            R = e.refLength;
            refSource = &e;
        }
    refLength = R;
    const uint8_t* refText = refSource ? (refSource->haplotype < 0 && ref ? ref : refSource->refBases) : ref;
    refAllele = Allele{refText, R, 0};
    collectSiteAlleles(events, given, ref, refText, R, H, cursor, hapBits, site, hapLists);
    if (site.alts.empty() || (site.alts.size() == 1 && site.alts[0].length == 0))
        return false;
    names.emplace_back(std::string((const char*)refText, (size_t)R), 0);
    for (size_t k = 0; k < site.alts.size(); ++k)
        names.emplace_back(std::string((const char*)site.alts[k].bases, (size_t)site.alts[k].length), (int)k + 1);
    std::sort(names.begin() + 1, names.end());
    if (debug & 0x100)
        traceSiteAlleles(s, names, site, hapLists);
    const size_t nA = site.alts.size() + 1;
    const bool any = clipAlleleRows(s, R, clips, H, likelihoods, fragmentRows, fragmentExtents, flags,
                                    independentMates, hapLists, site);
    if (debug & 0x100) {
        fputs("org read likelihoods per allele\n", stderr);
        const std::vector<double>& m = site.fragmentLik.empty() ? site.alleleLik : site.fragmentLik;
        int tumor = 0, normal = 0;
        printReadRows(clips, flags, CLIP_PASS_BASE_FILTER, m.data(), nA, tumorSampleId, true, tumor, normal);
        fprintf(stderr, "Tumor reads: %d, normal reads: %d\n", tumor, normal);
    }
    return any;
}

// ---- realignment

int32_t TNhaplotyper2Base::Engine::realignCost(const Haplotype& h)
{
    const int32_t ref = h.isRef ? 1 : 0;
    return h.cigar.empty() ? ref : ref + 1 - (int32_t)h.cigar.size();
}

int32_t TNhaplotyper2Base::Engine::chooseHaplotype(const double* row, size_t H, const std::vector<int32_t>& costs)
{
    size_t best = 0;
    int64_t second = -1;
    for (size_t c = 1; c < H; ++c) {
        if (row[c] > row[best] + kChoiceTie) {
            second = (int64_t)best;
            best = c;
        } else if (second < 0 || row[c] > row[(size_t)second] + kChoiceTie) {
            second = (int64_t)c;
        }
    }
    size_t choice = best;
    // Near ties go to the simpler haplotype: the reference, then fewer CIGAR elements.
    if (second >= 0 && row[best] - kChoiceSpread < row[(size_t)second])
        for (size_t c = 0; c < H; ++c)
            if (c != best && row[c] >= row[best] - kChoiceSpread && costs[c] > costs[choice])
                choice = c;
    return (int32_t)choice;
}

bool TNhaplotyper2Base::Engine::realignClip(const Haplotype& refHap, const Haplotype& hap, int32_t hapIndex,
                                            ReadClip& clip, std::unique_ptr<RealignedRead>& out, bool& misfit)
{
    misfit = false;
    const int32_t len = clip.readEnd - clip.readStart;
    if (len <= 0 || hap.len == 0)
        return false;
    const uint8_t* bases = clip.read->getBases() + clip.readStart;
    static const SMITHWATERMAN::Parameters scores(10, -15, -30, -5);
    SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::OVERHANG_CLIP);
    Cigar swCigar;
    SMITHWATERMAN::SWPairwiseAlignmentResult result(&swCigar);
    sw.align(result, (const uint8_t*)hap.bases, (int32_t)hap.len, bases, len, scores);
    if (result.offset < 0)
        return false;
    Cigar composed;
    int64_t start = (int64_t)hap.loc.start + CigarUtils::composeCigar(swCigar, hap.cigar, composed, result.offset);
    const int64_t refBegin = refHap.loc.start, refEnd = refBegin + (int64_t)refHap.len;
    // Checked for every read: a CIGAR that does not cover the read would
    // make a record that readers refuse.
    if (swCigar.getReadLength() != len || composed.getReadLength() != len || start < refBegin ||
        start + composed.getReferenceLength() > refEnd) {
        misfit = true;
        return false;
    }
    Cigar final;
    size_t indels = 0;
    for (uint32_t e : composed)
        indels += Cigar::getOp(e) == CigarOperator::I || Cigar::getOp(e) == CigarOperator::D;
    if (indels == 1)
        CigarUtils::leftAlignCigarSequentially(composed, refHap.bases, refHap.len, (const char*)bases, (size_t)len,
                                               (int)(start - refBegin), 0, final, false);
    else
        final = composed;
    if (final.getReadLength() != len) {
        misfit = true;
        return false;
    }
    // A leading deletion is dropped and the read starts after it.
    Cigar clipped;
    size_t first = 0;
    if (!final.empty() && Cigar::getOp(final[0]) == CigarOperator::D) {
        start += Cigar::getLen(final[0]);
        first = 1;
    }
    if (clip.readStart > 0)
        clipped.append((uint32_t)clip.readStart, CigarOperator::H);
    for (size_t i = first; i < final.size(); ++i)
        clipped.append(final[i]);
    const int32_t after = clip.read->len - clip.readEnd;
    if (after > 0)
        clipped.append((uint32_t)after, CigarOperator::H);
    out = std::make_unique<RealignedRead>(clip, (Locus)start, std::span<const uint32_t>(clipped.data(), clipped.size()),
                                          hapIndex, false);
    return true;
}

void TNhaplotyper2Base::Engine::realign(const Haplotype& refHap, const std::vector<const Haplotype*>& haplotypes,
                                        const std::vector<Allele>&, const std::vector<double>& likelihoods, int32_t,
                                        std::vector<const Haplotype*>& out, std::vector<ReadClip>& clips)
{
    const size_t H = haplotypes.size();
    out.insert(out.end(), haplotypes.begin(), haplotypes.end());
    realigned_.clear();
    realigned_.resize(clips.size());
    if (H == 0)
        return;
    std::vector<int32_t> costs(H);
    for (size_t h = 0; h < H; ++h)
        costs[h] = realignCost(*haplotypes[h]);
    for (size_t i = 0; i < clips.size(); ++i) {
        const double* row = likelihoods.data() + i * H;
        if (std::isnan(row[0]))
            continue;
        const int32_t h = chooseHaplotype(row, H, costs);
        ReadClip copy = clips[i];
        bool misfit = false;
        if (realignClip(refHap, *haplotypes[(size_t)h], h, copy, realigned_[i], misfit)) {
            clips[i] = copy;
            clips[i].read = realigned_[i].get();
        } else if (misfit) {
            ++realignFallbacks_;
        }
    }
}

// ---- one trimmed region

void TNhaplotyper2Base::Engine::calcRegion(const Interval& region, const Interval& trimmed, const Interval& padded,
                                           const Haplotype& refHap, const std::vector<const Haplotype*>& haplotypes,
                                           const std::vector<Read*>& reads, const GivenAlleleMap& given)
{
    SiteMap sites;
    std::vector<Allele> alleles;
    {
        static Timer* buildTimer = getTimer("build_variants");
        TimerScope t(buildTimer);
        haplotypeEvents(refHap, haplotypes, max_mnp_distance, sites, alleles);
    }
    std::vector<ReadClip> clips, mateClips;
    {
        static Timer* clipTimer = getTimer("clip_region");
        TimerScope t(clipTimer);
        makeReadClips(padded.start, padded.end, (uint8_t)min_base_qual, reads, clips, trim_flags + 4);
        resolveMateOverlapsByName(clips, reads, mateClips, 20, 255, 20);
    }
    const int32_t d = debugLevel(trimmed.start, trimmed.end);
    if (d & 8) {
        fputs("c reads before phmm\n", stderr);
        for (size_t i = 0; i < clips.size(); ++i)
            if (clips[i].readEnd - clips[i].readStart >= 10)
                printClipLine((int)i, clips[i], (int)(clips[i].read->flag), normalSampleId_);
        printHaplotypes(haplotypes);
    }
    std::vector<int32_t> flags;
    std::vector<double> likelihoods;
    pairhmm(trimmed, padded, alleles, clips, d & 0xff, flags, likelihoods);
    std::vector<ReadClip> realignedClips = clips;
    std::vector<const Haplotype*> outHaps;
    {
        static Timer* realignTimer = getTimer("realign");
        TimerScope t(realignTimer);
        realign(refHap, haplotypes, alleles, likelihoods, d, outHaps, realignedClips);
    }
    const size_t H = haplotypes.size();
    for (size_t i = 0; i < clips.size(); ++i)
        if (TNhaplotyper::explainedRead(likelihoods.data() + i * H, H, clips[i].readEnd - clips[i].readStart,
                                        max_error_per_read))
            flags[i] |= CLIP_PASS_ERROR_FILTER;
    if (bamPart_ && !realignedClips.empty()) {
        bamPart_->flushBefore((int32_t)marginBefore(region.start, region_extension));
        for (size_t h = 0; h < outHaps.size(); ++h)
            bamPart_->add(unpairedRecord(
                haplotypeRecord(*outHaps[h], *clips[0].read, trimmed.start, trimmed.end, h, stage_.name())));
        for (size_t r = 0; r < realignedClips.size(); ++r) {
            const double* row = likelihoods.data() + r * H;
            if (realigned_[r]) {
                bamPart_->add(unpairedRecord(
                    realignedRecord(*realigned_[r], trimmed.start, trimmed.end, r, row, H, stage_.name())));
                continue;
            }
            ReadClip copy = realignedClips[r];
            RealignedRead own(copy, true);
            bamPart_->add(
                unpairedRecord(realignedRecord(own, trimmed.start, trimmed.end, r, row, H, stage_.name())));
        }
    }
    if (d & 0x10) {
        if (!(d & 8))
            printHaplotypes(outHaps);
        int tumor = 0, normal = 0;
        printReadRows(clips, flags, CLIP_PASS_ERROR_FILTER, likelihoods.data(), H, tumorSampleId_, false, tumor,
                      normal);
    }
    int32_t counter = 0;
    {
        static Timer* callTimer = getTimer("call_region");
        TimerScope t(callTimer);
        callVariants(trimmed, refHap, reads, realignedClips, alleles, d, likelihoods, sites, given, flags, counter);
    }
    realigned_.clear();
}
