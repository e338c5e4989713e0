// The assembly of one Haplotyper task: the reference haplotype of the padded
// window, the read-threading, multi-k and/or feature-graph assemblers, and
// trimming to the region. Runs on a pool thread or on the walker.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/ReadSequenceList.h"
#include "algo/assembler/Trimmer.h"
#include "algo/vcall/AssemblyDump.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "base/ErrorFormat.h"
#include "base/Logger.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"

namespace {

// Taken around the histogram updates in recordAssemblyMetric, since tasks on several pool threads
// can reach them together. As a function-local static it is initialised once even if threads race
// to the first call.
std::mutex& metricMutex()
{
    static std::mutex m;
    return m;
}

// One logger per caller, tagged with its name.
Logger& logger(const std::string& stage)
{
    static std::mutex m;
    static std::map<std::string, std::unique_ptr<Logger>> loggers;
    // Held over both the lookup and the creation, so two threads cannot insert the same stage at
    // once. The returned reference stays valid after unlocking because the map owns each Logger
    // through a pointer and nothing is erased.
    std::lock_guard<std::mutex> lock(m);
    std::unique_ptr<Logger>& log = loggers[stage];
    if (!log)
        log = std::make_unique<Logger>(stage.c_str());
    return *log;
}

// The longest insertion or deletion of any haplotype's CIGAR.
uint32_t longestIndel(const AssemblyResultSet& results)
{
    uint32_t longest = 0;
    for (const Haplotype* h : results.haplotypes)
        for (uint32_t e : h->cigar)
            if (Cigar::getOp(e) == CigarOperator::I || Cigar::getOp(e) == CigarOperator::D)
                longest = std::max(longest, Cigar::getLen(e));
    return longest;
}

// Both graph assemblers prune by the prune factor alone, estimated at most 15.
template <class Assembler>
void setFixedPruning(Assembler& a)
{
    // The prune factor itself is not set here: threadReads sets it afterwards from the region's
    // depth, for both assemblers alike.
    a.maxPruneFactor = 15;
    a.adaptivePruning = false;
    a.pruneInitErr = 0.001;
    a.pruneMinLod = 1.0;
    a.pruneMinSeedLod = 4.0;
    a.pruneMaxVars = 100;
}

// A view of the half-open range [start, stop) without copying, so it is valid only as long as the
// sequence's bases are. A stop at or before start gives an empty view instead of a huge unsigned
// length.
std::string_view segmentOf(const GRAPH::ReadSequence& s)
{
    return {reinterpret_cast<const char*>(s.bases) + s.start, s.stop > s.start ? (size_t)(s.stop - s.start) : 0};
}

// Offset of the segment's first occurrence in the haplotype's bases, or npos.
size_t findIn(const Haplotype& hap, std::string_view segment)
{
    // The length is passed explicitly because haplotype bases have no terminator. An empty segment
    // is found at offset 0, so it counts as matched.
    return std::string_view(hap.bases, hap.len).find(segment);
}

// Input sequences that occur in no haplotype's bases.
size_t countUnmatched(const GRAPH::ReadSequenceList& input, const AssemblyResultSet& results)
{
    // The match is exact, so one differing base makes a sequence unmatched. With no haplotypes in
    // the set, every input counts as unmatched.
    size_t unmatched = 0;
    for (const GRAPH::ReadSequenceList::Entry& e : input.entries()) {
        const std::string_view seq = segmentOf(e.sequence);
        bool found = false;
        for (const Haplotype* hap : results.haplotypes)
            found = found || findIn(*hap, seq) != std::string_view::npos;
        unmatched += !found;
    }
    return unmatched;
}

void recordAssemblyMetric(const GRAPH::ReadSequenceList& input, const AssemblyResultSet& results,
                          AssemblyHistograms& histograms)
{
    const size_t h = results.haplotypes.size(), n = input.entries().size();
    // Counted before the lock is taken: the substring search over inputs times haplotypes is the
    // slow part, and other tasks need not wait for it.
    const size_t unmatched = countUnmatched(input, results);
    std::lock_guard<std::mutex> lock(metricMutex());
    // The histogram has bins 0 to 128, so 200 haplotypes land in bin 128 instead of past the end.
    ++histograms.orgHcnt[std::min<size_t>(h, 128)];
    // An empty input has no ratio and would divide by zero. Integer division rounds down: 3
    // unmatched of 8 go to bin 37, and all unmatched go to bin 100, the last one.
    if (n > 0)
        ++histograms.unmatchedReadRatio[unmatched * 100 / n];
}

// The result set's haplotypes in their key order.
void listAssembled(const AssemblyResultSet& results, const Haplotype& refHap)
{
    fprintf(stderr, "haplotype after assembleReads:%zu\n", results.haplotypes.size());
    int i = 0;
    // The number printed is the position in the index order. listMatchingHaps numbers by position
    // in results.haplotypes, so the same number in the two listings need not mean the same
    // haplotype.
    for (const Haplotype* hap : results.index) {
        fprintf(stderr, "%d : ", i++);
        hap->print(stderr, refHap, true);
        fputc('\n', stderr);
    }
}

} // namespace

void listMatchingHaps(const GRAPH::ReadSequenceList& input, const AssemblyResultSet& results)
{
    fputs("read clips matching haps:\n", stderr);
    for (const GRAPH::ReadSequenceList::Entry& e : input.entries()) {
        const std::string_view seq = segmentOf(e.sequence);
        fputs(e.sequence.toString().c_str(), stderr);
        for (size_t i = 0; i < results.haplotypes.size(); ++i) {
            // Each pair printed is the haplotype's position in results.haplotypes and the 0-based
            // offset of the first occurrence; later occurrences in the same haplotype are not
            // shown.
            const size_t at = findIn(*results.haplotypes[i], seq);
            if (at != std::string_view::npos)
                fprintf(stderr, " (%zu,%ld)", i, (long)at);
        }
        fputc('\n', stderr);
    }
    fprintf(stderr, "Total %d unmatched reads\n", (int)countUnmatched(input, results));
}

void listHapEvaluation(const GRAPH::ReadSequenceList& input, const AssemblyResultSet& results,
                       const Haplotype& refHap)
{
    static Timer* evaluateTimer = getTimer("assemble_evaluateHaps");
    TimerScope t(evaluateTimer);
    // The ranking reads terminated texts; haplotype bases are not.
    std::vector<std::string> texts;
    for (const Haplotype* hap : results.haplotypes)
        texts.emplace_back(hap->bases, hap->len);
    // The pointers are taken only after texts is complete, because a growing vector moves its
    // strings and short ones keep their characters inside the object.
    std::vector<const char*> haps;
    for (const std::string& text : texts)
        haps.push_back(text.c_str());
    std::vector<AssemblerBase::HapCoverInfo> ranking;
    AssemblerBase::evaluateHaps(input, haps, ranking);
    fputs("p_cover\tp_distinct\to_distinct\to_cover\n", stderr);
    for (const AssemblerBase::HapCoverInfo& info : ranking) {
        fprintf(stderr, "%d\t%d\t%d\t%d\t", info.p_cover, info.p_distinct, info.o_distinct, info.o_cover);
        // iH can index results.haplotypes directly because haps was filled in that same order.
        results.haplotypes[(size_t)info.iH]->print(stderr, refHap, true);
        fputc('\n', stderr);
    }
}

std::unique_ptr<MultiKmerAssembler> AssemblyTools::multiKmer(int32_t minK) const
{
    return std::make_unique<MultiKmerAssembler>(minK);
}

std::unique_ptr<HCLocalAssembler> AssemblyTools::readThreading(const std::vector<int32_t>* kmerSizes) const
{
    return std::make_unique<HCLocalAssembler>(kmerSizes);
}

void AssemblyTools::featureGraph(const FeatureGraphSettings* settings, uint32_t verbosity, const Haplotype& refHap,
                                 const std::vector<ReadClip>& clips, AssemblyResultSet& results) const
{
    FeatureGraphAssembler(settings, verbosity).assemble(refHap, clips, results);
}

void AssemblyTools::trim(const Trimmer& trimmer, const GenomeLoc& region, int32_t extension, const Haplotype& refHap,
                         const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                         GenomeLoc& active, GenomeLoc& extended, std::vector<Haplotype*>& trimmed, FILE* debug) const
{
    trimmer.trim(region, extension, refHap, haplotypes, givenEvents, active, extended, trimmed, debug);
}

AssemblerChoice chooseAssemblers(int32_t assembleMode, int32_t depth, int32_t resampleDepth, bool given)
{
    AssemblerChoice c;
    c.multiK = (assembleMode & 8) != 0;
    // Bits 8 and 16 are removed before the mode is compared: 9 is mode 1 with multi-k, and 24 is
    // mode 0 with multi-k. multiK alone starts nothing; it only picks the assembler used when
    // readThreading is set.
    const int32_t m = assembleMode & ~(8 | 16);
    // Given alleles override the mode, since only the read-threading path is handed the given
    // haplotypes.
    if (given || m == 0) {
        c.readThreading = true;
    } else if (m == 1 || m == 4) {
        // The threshold itself belongs to the feature graph: with resampleDepth 10000, depth 9999
        // threads reads and 10000 does not.
        c.featureGraph = depth >= resampleDepth;
        c.readThreading = !c.featureGraph;
        // Set for mode 4 at any depth. It matters only below the threshold, because from it on the
        // feature graph runs anyway.
        c.featureFallback = m == 4;
    } else if (m == 2) {
        c.featureGraph = true;
    } else if (m == 3) {
        c.featureGraph = c.readThreading = true;
    }
    // An unlisted mode such as 5 leaves both assemblers off, and the region then ends up with the
    // reference haplotype alone.
    return c;
}

void dumpReadClips(const std::vector<ReadClip>& clips)
{
    for (size_t i = 0; i < clips.size(); ++i) {
        const ReadClip& c = clips[i];
        Read& r = *c.read;
        fprintf(stderr, "R%d\t%s\t%u\t", (int)i, r.qname, c.refStart + 1);
        const uint8_t* bases = r.getBases();
        fwrite(bases + c.readStart, 1, (size_t)(c.readEnd - c.readStart), stderr);
        const uint8_t* quals = r.getQuals();
        // A first quality of 0xff is the BAM convention for a read stored without qualities, so
        // the column is left out.
        if (quals[0] != 0xff) {
            fputc('\t', stderr);
            for (int32_t o = c.readStart; o < c.readEnd; ++o)
                fputc(quals[o] + 33, stderr);
        }
        fputc('\n', stderr);
    }
}

void buildGivenHaplotype(const std::vector<char>& paddedRef, Locus paddedBegin, Locus pos, const GivenAllele& allele,
                         std::string& bases, Cigar& cigar)
{
    // With a 50-base window at 100, pos 110, REF A and ALT ATT: before is 10, after is 39, and the
    // result has 52 bases and CIGAR 11M 2I 39M. REF ATT and ALT A give after 37, 48 bases and 11M
    // 2D 37M. The arithmetic is unsigned, so REF must lie inside the window or before and after
    // wrap round.
    const uint32_t before = pos - paddedBegin, refLen = (uint32_t)allele.ref.size(),
                   altLen = (uint32_t)allele.alt.size();
    const uint32_t after = (uint32_t)paddedRef.size() - before - refLen;
    bases.assign(paddedRef.begin(), paddedRef.begin() + before);
    bases += allele.alt;
    bases.append(paddedRef.end() - after, paddedRef.end());
    cigar = Cigar();
    if (altLen > refLen) {
        // The indel is placed after the shorter allele's full length without comparing bases, so
        // the leading M may cover mismatches between REF and ALT.
        cigar.append(before + refLen, CigarOperator::M);
        cigar.append(altLen - refLen, CigarOperator::I);
        cigar.append(after, CigarOperator::M);
    } else if (altLen < refLen) {
        cigar.append(before + altLen, CigarOperator::M);
        cigar.append(refLen - altLen, CigarOperator::D);
        cigar.append(after, CigarOperator::M);
    } else {
        cigar.append((uint32_t)paddedRef.size(), CigarOperator::M);
    }
}

void Haplotyper::AssemblyTask::operator()()
{
    inactiveConfidence();
    // This has to precede the test below, as it fills haplotypes. They stay empty when the active
    // region is empty, and sideConfidence is then skipped.
    assemble();
    if (gvcf && !haplotypes.empty())
        sideConfidence();
}

void Haplotyper::AssemblyTask::assemble()
{
    // Catches at this level so that the bare CIGAR message gains the stage and region, which the
    // code that throws it does not add.
    try {
        assembleHaplotypes();
    } catch (const HaplotypeCigarError& e) {
        failHaplotype(e);
    }
}

void Haplotyper::AssemblyTask::failHaplotype(const HaplotypeCigarError& e) const
{
    // Positions are 0-based and half-open inside and printed 1-based and inclusive: begin 100, end
    // 200 reads 101-200.
    throw RuntimeError(
        formatError("%s: %s in region %s:%u-%u", stage->c_str(), e.what(), contig, active.begin + 1, active.end));
}

void Haplotyper::AssemblyTask::assembleHaplotypes()
{
    // Set before the early return, so a task with an empty active region is marked as well.
    state = 1;
    if (active.begin >= active.end)
        return;
    const Param& p = *param;
    // A nonzero level prints the region's header; bit 2 adds the clips and bit 4 the verbose
    // listings.
    const int32_t level = debug->levelOf(contig, padded.begin, padded.end);
    // Declared outside the if so that the lock lasts until the function returns. Debugged regions
    // are therefore assembled one at a time, while regions at level 0 do not wait.
    std::unique_lock<std::mutex> debugLock;
    if (level) {
        debugLock = std::unique_lock<std::mutex>(haplotyperDebugMutex());
        fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", contig, active.begin + 1, active.end, contig, padded.begin + 1,
                padded.end);
        if (level & 2)
            dumpReadClips(clips);
    }
    FILE* verbose = (level & 4) ? stderr : nullptr;

    Haplotype refHap;
    refHap.setReference(ref.data(), ref.size(), GenomeLoc{(int32_t)padded.begin, (int32_t)padded.end, contig});
    if (verbose) {
        fprintf(stderr, "extened active region %s:%u-%u\n", contig, padded.begin + 1, padded.end);
        fputs("refHaplotype : ", stderr);
        refHap.print(stderr, refHap, false);
        fputc('\n', stderr);
    }

    // Given alleles become haplotypes of their own and events the trimmer keeps.
    std::vector<std::string> givenBases;
    std::vector<std::unique_ptr<Haplotype>> givenHaps;
    std::vector<Event> givenEvents;
    // The three containers stay in this frame until trimming is done, because the haplotypes point
    // into givenBases and the events point at the haplotypes.
    givenHaplotypes(refHap, givenBases, givenHaps, givenEvents);
    std::vector<const Haplotype*> givenList;
    for (const auto& h : givenHaps)
        givenList.push_back(h.get());

    static const AssemblyTools realTools;
    const AssemblyTools& make = tools ? *tools : realTools;
    const AssemblerChoice choice = chooseAssemblers(p.assemble_mode, regionDepth, p.resample_depth, !given.empty());
    if (verbose)
        logger(*stage).log(2, "%s:%d-%d, %zu reads, doFeatureAssemble=%c doHCAssemble=%c", contig, (int)padded.begin,
                           (int)padded.end, clips.size(), choice.featureGraph ? 't' : 'f',
                           choice.readThreading ? 't' : 'f');

    // Shared by both assemblers: in mode 3 the feature graph receives the set that read threading
    // has already filled.
    AssemblyResultSet results;
    if (choice.readThreading)
        threadReads(refHap, givenList, make, choice.multiK, level, verbose, results);
    // Tested after read threading so that the fallback sees its haplotype count; none or a single
    // one triggers it.
    if (choice.featureGraph || (choice.featureFallback && results.haplotypes.size() < 2)) {
        static Timer* fgTimer = getTimer("fg_assemble");
        TimerScope t(fgTimer);
        make.featureGraph(&p.fg, (uint32_t)level, refHap, clips, results);
        if (verbose)
            logger(*stage).log(2, "after fg assembler, got %d haplotypes on %s:%d-%d", (int)results.haplotypes.size(),
                         contig, (int)padded.begin, (int)padded.end);
    }
    // Trimming thus starts from at least one haplotype, whichever assemblers ran and whatever they
    // found.
    if (results.haplotypes.empty())
        results.add(&refHap);
    if (verbose)
        listAssembled(results, refHap);

    trimHaplotypes(refHap, results, givenEvents, make, level, verbose);
}

void Haplotyper::AssemblyTask::givenHaplotypes(const Haplotype& refHap, std::vector<std::string>& bases,
                                               std::vector<std::unique_ptr<Haplotype>>& haps,
                                               std::vector<Event>& events)
{
    for (auto& [pos, alleles] : given)
        for (GivenAllele& a : alleles) {
            // A skipped allele keeps its haplotype index unchanged. With padded.end 200, REF ACG
            // at 198 would end at 201 and is skipped, while AC ends at 200 and is kept.
            if (a.alt.empty() || pos + (Locus)a.ref.size() > padded.end)
                continue;
            bases.emplace_back();
            auto h = std::make_unique<Haplotype>();
            buildGivenHaplotype(ref, padded.begin, pos, a, bases.back(), h->cigar);
            h->loc = refHap.loc;
            // The index is taken before the push. bases, haps and events gain one element per kept
            // allele, so it is valid for all three, and the final loop relies on that.
            a.haplotype = (int32_t)haps.size();
            Event e;
            e.type = a.alt.size() == a.ref.size() ? Event::SUBSTITUTION
                     : a.alt.size() > a.ref.size() ? Event::INSERTION : Event::DELETION;
            // The location spans REF, while length is the size of ALT and not of the indel: REF
            // ATT and ALT A at 500 give a DELETION over 500-503 with length 1.
            e.loc = GenomeLoc{(int32_t)pos, (int32_t)(pos + a.ref.size()), contig};
            e.offset = (int)(pos - padded.begin);
            e.length = (int)a.alt.size();
            events.push_back(e);
            haps.push_back(std::move(h));
        }
    // The strings are complete before any haplotype points into them.
    for (size_t i = 0; i < haps.size(); ++i) {
        haps[i]->bases = bases[i].data();
        haps[i]->len = bases[i].size();
        events[i].haplotype = haps[i].get();
    }
}

void Haplotyper::AssemblyTask::threadReads(const Haplotype& refHap, const std::vector<const Haplotype*>& givenList,
                                           const AssemblyTools& make, bool multiK, int32_t level, FILE* verbose,
                                           AssemblyResultSet& results)
{
    const Param& p = *param;
    static Timer* assembleTimer = getTimer("assemble_region");
    TimerScope t(assembleTimer);
    // The sizes may come in any order, but the list must not be empty, since the iterator is
    // dereferenced unchecked.
    const int32_t minK = *std::min_element(p.kmer_sizes.begin(), p.kmer_sizes.end());
    std::unique_ptr<AssemblerBase> assembler;
    const std::vector<ReadClip>* input = &clips;
    // Lives outside the branch because input may point to it until the sequence list has been
    // built.
    std::vector<ReadClip> sampled;
    if (multiK) {
        // Kept under its concrete type while its own settings are applied, then moved into the
        // base pointer for the steps common to both assemblers.
        std::unique_ptr<MultiKmerAssembler> mk = make.multiKmer(minK);
        mk->realignInnerClips = p.coalign_hap;
        mk->minBaseQuality = p.assembly_min_base_qual;
        setFixedPruning(*mk);
        mk->iterativeCigar = true;
        mk->maxIndelLength = 100;
        mk->maxHapCnt = p.mk_max_hapcnt;
        mk->maxNonPathVertices = p.mk_max_nonpath_vertices;
        mk->dp = 10;
        mk->danglingKmerCount = 20;
        mk->regionSize = -1;
        mk->estimateMode = p.mk_estimate_param;
        // After the fixed values: the region's depth replaces dp.
        mk->setParams(p.prune_param, std::min(regionDepth, p.expect_dcov_MK), p.mk_max_init_hapcnt);
        // Works on a separate vector, so the task's clips keep full depth for the feature graph
        // and later steps. Bit 16 of the mode, which chooseAssemblers masks out, is used here.
        AssemblerBase::downSampleReads(clips, sampled, refHap.loc, p.expect_dcov_MK, (p.assemble_mode & 16) != 0);
        if (verbose)
            fprintf(stderr, "Total reads %d, targetCov %d, after downsample %d\n", (int)reads.size(),
                    p.expect_dcov_MK, (int)sampled.size());
        input = &sampled;
        assembler = std::move(mk);
    } else {
        std::unique_ptr<HCLocalAssembler> hc = make.readThreading(&p.kmer_sizes);
        hc->recoverDanglingBranches = true;
        hc->minDanglingBranchLength = 4;
        setFixedPruning(*hc);
        hc->maxPathsPerGraph = 128;
        hc->singleSampleCapacity = 1;
        hc->minBaseQuality = p.assembly_min_base_qual;
        assembler = std::move(hc);
    }
    // Shallow regions prune less so that thinly covered paths can survive: with prune_min_depth
    // 20, depth 12 uses factor 1 and depth 20 the configured one. The default of 0 keeps the
    // configured factor.
    assembler->pruneFactor = regionDepth >= p.prune_min_depth ? p.prune_factor : 1;
    assembler->anchorLength = anchorValue(p);
    assembler->verbosity = level;
    assembler->debugGraphOutput = false;
    // In multi-k mode the list comes from the down-sampled clips, so the metric and the listings
    // below count those and not the full input.
    std::unique_ptr<GRAPH::ReadSequenceList> list =
        assembler->getReadSequenceList(*input, refHap, givenList, verbose, minK);
    assembler->runLocalAssembly(*list, refHap, results);
    if (level) {
        const uint32_t longest = longestIndel(results);
        // Strictly above 100, the value given to the multi-k assembler as maxIndelLength. It only
        // prints a line for debugged regions; the haplotype is kept.
        if (longest > 100)
            fprintf(stderr, "WARN : detect long indel len = %u at %s:%d-%d\n", longest, contig,
                    (int)padded.begin, (int)padded.end);
    }
    // Recorded before the feature graph and trimming, so the histogram shows read threading's own
    // yield. Regions assembled by the feature graph alone add nothing to it.
    if (p.output_assemble_metric)
        recordAssemblyMetric(*list, results, *histograms);
    if (verbose) {
        logger(*stage).log(2, "after local assembler, got %d haplotypes on %s:%d-%d", (int)results.haplotypes.size(),
                     contig, (int)padded.begin, (int)padded.end);
        listMatchingHaps(*list, results);
        listHapEvaluation(*list, results, refHap);
    }
}

void Haplotyper::AssemblyTask::trimHaplotypes(const Haplotype& refHap, AssemblyResultSet& results,
                                              const std::vector<Event>& givenEvents, const AssemblyTools& make,
                                              int32_t level, FILE* verbose)
{
    const Param& p = *param;
    static Timer* trimTimer = getTimer("trim_region");
    TimerScope t(trimTimer);
    Trimmer trimmer;
    trimmer.indelPadding = 150;
    trimmer.snpPadding = 20;
    trimmer.strPadding = 75;
    // Depends on the region having given alleles, not on givenEvents, so the wider padding applies
    // even if each of them was skipped.
    trimmer.regionPadding = given.empty() ? 25 : 300;
    trimmer.eventSpanOnly = gvcf;
    // Follows the mode bit and not the assembler that ran, so it is also set when the feature
    // graph worked alone.
    trimmer.extendOverIndels = (p.assemble_mode & 8) != 0;
    trimmer.extendByDeletions = p.trim_grow_without_anchor && anchorValue(p) == 0;
    const GenomeLoc region{(int32_t)active.begin, (int32_t)active.end, contig};
    // Both start as the untrimmed region, so they hold a usable range even where the trimmer
    // leaves them alone.
    GenomeLoc activeOut = region, extendedOut = region;
    std::vector<Haplotype*> trimmedHaps;
    // The set's own reference haplotype is preferred when it has one; the local one stands in
    // otherwise.
    const Haplotype& resultRef = results.refHaplotype ? *results.refHaplotype : refHap;
    make.trim(trimmer, region, p.region_extension, resultRef, results.haplotypes, givenEvents, activeOut, extendedOut,
              trimmedHaps, verbose);
    // CIGARs are rewritten in place before the haplotypes are stored. The last argument turns the
    // genome start into an offset in ref: start 1040 in a window from 1000 gives 40, and a start
    // before the window has no such offset and is left as it is.
    for (Haplotype* h : trimmedHaps) {
        // One indel and a SNP, not two indels, so the SNP's site sees it.
        if (!h->isRef && h->loc.start >= (int32_t)padded.begin)
            CigarUtils::joinSplitIndels(h->cigar, ref.data(), ref.size(), h->bases, h->len,
                                        h->loc.start - (int32_t)padded.begin);
        haplotypes.emplace_back(h);
    }
    // From here on the task carries two ranges: the trimmed active region and the wider window
    // from the trimmer's extended output.
    trimmed = {(Locus)activeOut.start, (Locus)activeOut.end};
    callWindow = {(Locus)extendedOut.start, (Locus)extendedOut.end};
    // Closes the block opened by the @ line, still under the debug lock. R counts the task's clips
    // before any down-sampling, H the haplotypes left after trimming.
    if (level && !haplotypes.empty())
        fprintf(stderr, "#%s:%u-%u R%zu H%zu\n", contig, trimmed.begin + 1, trimmed.end, clips.size(),
                haplotypes.size());
}
