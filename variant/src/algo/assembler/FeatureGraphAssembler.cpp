// The feature-graph assembler: its pipeline, the walk of a read's alleles,
// the collection of locus features and their split.
#include "algo/assembler/FeatureGraphAssembler.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/FeatureGraph_internal.h"
#include "algo/assembler/Haplotype.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

Logger& featureGraphLogger() {
    // Built on the first call, so code running during static initialisation can already use it.
    static Logger logger("FeatureGraphAssembler");
    return logger;
}

namespace {

// Made before main, as the other static loggers are.
[[maybe_unused]] const Logger& kLoggerAtStartUp = featureGraphLogger();

// usesClip turns away reads whose flagWord has this bit, which lies above the 16 flag bits of a
// BAM record.
constexpr uint32_t kBadMateMark = 1u << 16;
// BAM operation codes, compared with the low four bits of a CIGAR word.
constexpr uint32_t kSoftClipOp = 4, kHardClipOp = 5;

// Whether only hard clips come before CIGAR element index.
bool beforeAlignment(const Read& read, uint32_t index) {
    for (uint32_t i = 0; i < index; ++i)
        if ((read.cigarWord(i) & 0xf) != kHardClipOp) return false;
    // The element itself must be a soft clip too. In 5H3S20M index 1 passes; in 20M3S the closing
    // clip fails at the M before it.
    return (read.cigarWord(index) & 0xf) == kSoftClipOp;
}

// The pending allele of the walk: the position it belongs to and its text.
struct Pending {
    bool set = false;
    Locus pos = 0;
    // Empty text while set is true stands for a deleted position, so set, not the text, tells
    // whether an allele is pending.
    std::string text;

    void flush(ReadAlleleSink& sink) {
        // Leaves the allele pending. A caller that goes on walking must follow with start or
        // clear, or the same allele would reach the sink twice.
        if (set) sink.allele(pos, text);
    }
    void start(Locus p, std::string t) {
        set = true;
        pos = p;
        text = std::move(t);
    }
    void clear() {
        // pos keeps its old value, which is why the walks test set before comparing positions.
        set = false;
        text.clear();
    }
};

void walkMatch(const CigarWalk& w, const uint8_t* bases, const uint8_t* quals, Locus end, int32_t minBaseQual,
               Pending& a, ReadAlleleSink& sink) {
    const Locus r = w.blockRefStart;
    const uint32_t L = w.refPos - w.blockRefStart;
    for (uint32_t i = 0; i < L && r + i < end; ++i) {
        const Locus p = r + i;
        const uint32_t q = w.blockQueryStart + i;
        // An insertion has already opened an allele at this position, so the matched base
        // completes it. With 5M2I5M starting at 100, the inserted GG is held at 105 and a
        // following A makes it GGA. The base's quality is not consulted here.
        if (a.set && p == a.pos) {
            a.text += (char)bases[q];
            continue;
        }
        a.flush(sink);
        // A base must exceed the threshold to count. A weaker one still delivers the previous
        // allele but leaves nothing pending, so the read gives no allele at this position.
        if ((int32_t)quals[q] <= minBaseQual)
            a.clear();
        else
            a.start(p, std::string(1, (char)bases[q]));
    }
}

void walkInsertion(const CigarWalk& w, const uint8_t* bases, Pending& a, ReadAlleleSink& sink) {
    const std::string inserted(reinterpret_cast<const char*>(bases) + w.blockQueryStart,
                               w.queryPos - w.blockQueryStart);
    // Adjacent insertions at one reference position build a single text.
    if (a.set && w.blockRefStart == a.pos) {
        a.text += inserted;
        return;
    }
    // The insertion is held under the position of the next reference base, not the one before it,
    // and is kept whatever its base qualities are.
    a.flush(sink);
    a.start(w.blockRefStart, inserted);
}

void walkDeletion(const CigarWalk& w, Locus end, bool afterAllele, Pending& a, ReadAlleleSink& sink) {
    const Locus r = w.blockRefStart, r2 = w.refPos;
    // With afterAllele, a deletion is dropped when the base before it left no allele pending, for
    // instance because of its low quality.
    if (r >= r2 || r >= end || (afterAllele && !a.set)) return;
    for (Locus p = r; p < r2 && p < end; ++p) {
        // Every deleted position gets its own empty allele: a deletion of 200 to 202 delivers 200
        // and 201 here and leaves 202 pending. An insertion directly before the deletion is
        // pending at its first position, so that text is kept there instead.
        if (!a.set || p != a.pos) {
            a.flush(sink);
            a.clear();
        }
        a.set = true;
        a.pos = p;
    }
}

// The feature collection's sink: alleles into the position's features, soft
// clips (their well-read part) into the position's clip maps.
class FeatureCollector : public ReadAlleleSink {
public:
    FeatureCollector(Locus begin, const ReadClip& clip, const uint8_t* quals, int32_t minBaseQual,
                     std::vector<LocusFeatureSet>& features, std::vector<LocusSoftClip>& softClips)
        : begin_(begin),
          clip_(clip),
          quals_(quals),
          minBaseQual_(minBaseQual),
          features_(features),
          softClips_(softClips) {}

    // Positions index the vectors relative to begin_, so the walk must run over the same window
    // the vectors were sized for.
    void allele(Locus pos, const std::string& text) override { features_[pos - begin_].add(text, 1); }

    void softClip(Locus pos, int32_t s, int32_t e, bool leading) override {
        const uint8_t* bases = clip_.read->getBases();
        auto good = [&](int32_t q) { return (int32_t)quals_[q] > minBaseQual_; };
        if (leading) {
            // The clip's inner end must lie inside the read's usable range; otherwise the bases
            // next to the alignment are unavailable and the text would not adjoin it.
            if (clip_.readEnd < e) return;
            const int32_t from = std::max(s, clip_.readStart);
            if (from >= e || !good(e - 1)) return;
            // Grows outward from the aligned edge and stops at the first weak base, so a weak base
            // at the edge discards the clip and one further out shortens it.
            int32_t first = e - 1;
            while (first > from && good(first - 1)) --first;
            std::string text(reinterpret_cast<const char*>(bases) + first, (size_t)(e - first));
            // Reversed so that leading texts, like trailing ones, begin with the base beside the
            // alignment. Clips of different lengths then share a prefix when they agree.
            std::reverse(text.begin(), text.end());
            softClips_[pos - begin_].leading[text].push_back(clip_.read);
        } else {
            // The mirror of the leading case: here the aligned edge is s, and the run of good
            // bases grows to the right.
            if (s < clip_.readStart) return;
            const int32_t to = std::min(e, clip_.readEnd);
            if (s >= to || !good(s)) return;
            int32_t last = s + 1;
            while (last < to && good(last)) ++last;
            softClips_[pos - begin_]
                .trailing[std::string(reinterpret_cast<const char*>(bases) + s, (size_t)(last - s))]
                .push_back(clip_.read);
        }
    }

private:
    Locus begin_;
    // The clip, the qualities and both vectors are borrowed, so a collector must not outlive the
    // walk of its one read.
    const ReadClip& clip_;
    const uint8_t* quals_;
    int32_t minBaseQual_;
    std::vector<LocusFeatureSet>& features_;
    std::vector<LocusSoftClip>& softClips_;
};

void printFeature(const char* title, const char* contig, const LocusFeatureSet& f) {
    fprintf(stderr, "%s%s:%u(%c,%d) ", title, contig, f.pos, f.refBase, f.depth);
    for (const LocusFeature& a : f.alleles) {
        // A deletion has no text, so it is printed as a dash.
        if (a.seq.empty())
            fprintf(stderr, "-(%d) ", a.count);
        else
            fprintf(stderr, "%s(%d) ", a.seq.c_str(), a.count);
    }
    fputc('\n', stderr);
}

void printSoftClipExtensions(const char* contig, Locus begin, const std::vector<LocusSoftClipInfo>& info) {
    auto print = [&](const char* title, Locus pos, const SoftClipExtension& x) {
        fprintf(stderr, "%s%s:%u %s generates ", title, contig, pos, x.seq.c_str());
        for (const auto& [at, allele] : x.generated) fprintf(stderr, "%d:%s ", (int)at, allele.c_str());
        fputc('\n', stderr);
    };
    // Entry k belongs to position begin + k.
    for (size_t k = 0; k < info.size(); ++k) {
        for (const SoftClipExtension& x : info[k].leading) print("leading softclip at ", begin + (Locus)k, x);
        for (const SoftClipExtension& x : info[k].trailing) print("trailing softclip at ", begin + (Locus)k, x);
    }
}

// References first, then higher scores (compared in millionths), shorter
// first, then by bases.
bool outputOrder(const Haplotype* a, const Haplotype* b) {
    if (a->isRef != b->isRef) return a->isRef;
    // Truncating to whole millionths makes scores that differ less compare equal, so the later
    // keys decide: -1.2345671 and -1.2345678 both give -1234567. The product must fit an int32_t,
    // which holds for scores up to about 2147 in size.
    const int32_t sa = (int32_t)(a->score * 1000000), sb = (int32_t)(b->score * 1000000);
    if (sa != sb) return sa > sb;
    if (a->len != b->len) return a->len < b->len;
    // Reached only with equal lengths, so a->len bounds both strings.
    return strncmp(a->bases, b->bases, a->len) < 0;
}

}  // namespace

void LocusFeatureSet::add(const std::string& seq, int32_t n) {
    // The index stored is the size before the push below, so alleleIndex and alleles stay in step;
    // alleles must therefore not be reordered or erased from. For a known text emplace changes
    // nothing and returns the existing entry.
    auto [it, added] = alleleIndex.emplace(seq, (int32_t)alleles.size());
    if (added)
        alleles.push_back(LocusFeature{seq, n});
    else
        alleles[(size_t)it->second].count += n;
    ++depth;
}

const uint8_t* clipReadQuals(const ReadClip& clip, std::vector<uint8_t>& buffer) {
    Read& read = *clip.read;
    const uint8_t* raw = read.getQuals();
    // Without a mate the read's own qualities are returned and buffer is not touched.
    if (!clip.mate) return raw;
    // The whole read is copied first and only the clip's range overwritten, so the result is still
    // indexed by read position, soft clips included.
    buffer.assign(raw, raw + read.len);
    std::vector<uint8_t> capped((size_t)(clip.readEnd - clip.readStart + clip.leftPad + clip.rightPad));
    // The qualities come with the clip's padding around them; stepping over leftPad reaches the
    // value for readEnd's counterpart, readStart.
    const uint8_t* q = ReadClip::getQuals(capped.data(), clip) + clip.leftPad;
    std::copy(q, q + (clip.readEnd - clip.readStart), buffer.begin() + clip.readStart);
    // Points into buffer, so it holds only until the next call that refills it.
    return buffer.data();
}

void walkReadAlleles(const ReadClip& clip, const uint8_t* quals, Locus begin, Locus end, int32_t minBaseQual,
                     bool deletionAfterAllele, bool softClips, ReadAlleleSink& sink) {
    const Read& read = *clip.read;
    const uint8_t* bases = clip.read->getBases();
    CigarWalk w;
    // The walk covers the overlap of the clip and the window; soft clips are visited only on
    // request.
    read.initCigarWalk(w, std::max(clip.refStart, begin), std::min(end, clip.refEnd),
                       KIND_MATCH | KIND_INS | KIND_DEL | (softClips ? KIND_SOFTCLIP : 0u));
    Pending a;
    while (read.nextCigarBlock(w)) {
        if (w.kind == KIND_MATCH) {
            walkMatch(w, bases, quals, end, minBaseQual, a, sink);
        } else if (w.kind == KIND_INS) {
            // Blocks advance along the reference, so nothing after this one can start inside the
            // window.
            if (w.blockRefStart >= end) break;
            walkInsertion(w, bases, a, sink);
        } else if (w.kind == KIND_DEL) {
            walkDeletion(w, end, deletionAfterAllele, a, sink);
        } else if (w.kind == KIND_SOFTCLIP) {
            const Locus c = w.blockRefStart;
            // A clip left of the window is skipped rather than ending the walk, since aligned
            // blocks may still follow.
            if (c < begin) continue;
            if (c >= end) break;
            sink.softClip(c, (int32_t)w.blockQueryStart, (int32_t)w.queryPos, beforeAlignment(read, w.opIndex - 1));
        }
    }
    // The last allele is still pending, both when the blocks run out and after a break.
    a.flush(sink);
}

bool usesClip(const ReadClip& clip, Locus begin, Locus end, const FeatureGraphSettings& settings) {
    const Read& read = *clip.read;
    // Both ranges are half-open, so a clip that ends exactly at begin does not overlap the window.
    return clip.readEnd - clip.readStart >= settings.minReadLength && read.qual >= settings.minMappingQuality &&
           !(read.flagWord() & kBadMateMark) && clip.refStart < end && clip.refEnd > begin;
}

void collectLocusFeatures(Locus begin, Locus end, const char* refBases, const std::vector<ReadClip>& reads,
                          const FeatureGraphSettings& settings, std::vector<LocusFeatureSet>& features,
                          std::vector<LocusSoftClip>& softClips) {
    features.clear();
    softClips.clear();
    // An empty window leaves both vectors empty.
    if (begin >= end) return;
    features.resize(end - begin);
    softClips.resize(end - begin);
    // Fixes the layout the collector relies on: element p - begin describes position p, and
    // refBases[0] is the base at begin.
    for (Locus p = begin; p < end; ++p) {
        features[p - begin].pos = p;
        features[p - begin].refBase = refBases[p - begin];
    }
    // Shared by all reads to save allocations; each read's walk finishes before the next call
    // overwrites it.
    std::vector<uint8_t> buffer;
    for (const ReadClip& clip : reads) {
        if (!usesClip(clip, begin, end, settings)) continue;
        const uint8_t* quals = clipReadQuals(clip, buffer);
        FeatureCollector sink(begin, clip, quals, settings.minBaseQual, features, softClips);
        // The false lets a deletion count even when the base before it was too weak to leave an
        // allele.
        walkReadAlleles(clip, quals, begin, end, settings.minBaseQual, false, settings.extendSoftclip, sink);
    }
}

void splitLocusFeatures(const std::vector<LocusFeatureSet>& features, const FeatureGraphSettings& settings,
                        std::vector<LocusFeatureSet>& multi, std::vector<LocusFeatureSet>& single) {
    multi.clear();
    single.clear();
    for (const LocusFeatureSet& f : features) {
        if (f.depth < settings.minDepth) continue;
        LocusFeatureSet kept;
        kept.pos = f.pos;
        kept.refBase = f.refBase;
        kept.depth = f.depth;
        for (const LocusFeature& a : f.alleles) {
            // One base, including the reference base itself, is judged by the SNP limits. A
            // deletion (empty) or an insertion (inserted bases plus the next base) is judged by
            // the indel limits.
            const bool snp = a.seq.size() == 1;
            const int32_t support = snp ? settings.minSnpSupport : settings.minIndelSupport;
            const double ratio = snp ? settings.minSnpRatio : settings.minIndelRatio;
            // Both limits must hold: at depth 40 with a ratio of 0.25 an allele needs a count of
            // 10, or more if the support limit is higher.
            if (a.count >= support && f.depth * ratio <= a.count) kept.add(a.seq, a.count);
        }
        if (kept.alleles.empty()) continue;
        if (kept.alleles.size() == 1) {
            const std::string& only = kept.alleles[0].seq;
            // Only the reference base survived, so the position does not vary and is left out.
            if (only.size() == 1 && only[0] == f.refBase) continue;
            // One allele that differs from the reference leaves no choice: assemble passes these
            // to every haplotype it builds, while positions in multi are where haplotypes can
            // differ.
            single.push_back(std::move(kept));
        } else {
            multi.push_back(std::move(kept));
        }
    }
}

void FeatureGraphAssembler::assemble(const Haplotype& refHaplotype, const std::vector<ReadClip>& reads,
                                     AssemblyResultSet& out) const {
    const FeatureGraphSettings& s = *settings;
    const bool debug = (verbosity & 4) != 0;
    const Locus begin = (Locus)refHaplotype.loc.start;
    // A reversed range becomes an empty window instead of wrapping in the unsigned subtractions.
    const Locus end = std::max(begin, (Locus)refHaplotype.loc.end);
    const char* contig = refHaplotype.loc.contigName ? refHaplotype.loc.contigName : "";
    const char* refBases = refHaplotype.bases;
    // The window must be as long as its bases: the walks index them by position.
    const Locus windowEnd = std::min<Locus>(end, begin + (Locus)refHaplotype.len);

    // Candidates gather here first, with the reference among them, so that out receives them
    // already in their final order.
    AssemblyResultSet local;
    local.add(&refHaplotype);

    std::vector<LocusFeatureSet> features;
    std::vector<LocusSoftClip> softClips;
    collectLocusFeatures(begin, windowEnd, refBases, reads, s, features, softClips);
    // Stays empty when soft clips are not extended, and is passed to collectScaffolds as such.
    std::vector<LocusSoftClipInfo> info;
    if (s.extendSoftclip)
        handleSoftClips(begin, windowEnd, refBases, softClips, features, info, s.extendSoftclipThresh);
    std::vector<LocusFeatureSet> multi, single;
    splitLocusFeatures(features, s, multi, single);

    if (debug) {
        if (s.extendSoftclip) printSoftClipExtensions(contig, begin, info);
        for (const LocusFeatureSet& f : multi) printFeature("Features at ", contig, f);
        for (const LocusFeatureSet& f : single) printFeature("Single Features at ", contig, f);
    }

    // Turns one choice of alleles at the multi positions into a haplotype, with the single alleles
    // added. It reads multi and single by reference, so both must be complete before the first
    // call.
    auto addHaplotype = [&](const FeatureSetScaffold& scaffold, double score) {
        std::unique_ptr<Haplotype> h =
            createHaplotype(multi, scaffold, single, begin, windowEnd, refBases, s.realignHaplotypes);
        h->loc = GenomeLoc{(int32_t)begin, (int32_t)windowEnd, refHaplotype.loc.contigName};
        h->score = score;
        if (debug) fprintf(stderr, "haplotype: %s \n", h->toString(true).c_str());
        local.add(h.get());
    };
    if (multi.empty()) {
        // No position offers a choice, so one haplotype carrying the single alleles is enough.
        addHaplotype(FeatureSetScaffold{}, 0);
    } else if (multi.size() == 1) {
        // With one varying position no linking between positions is needed: each allele index
        // becomes a scaffold of its own, with score 0.
        for (size_t i = 0; i < multi[0].alleles.size(); ++i) addHaplotype(FeatureSetScaffold{{(int32_t)i}}, 0);
    } else {
        ScaffoldCounts counts;
        // With several positions, the reads decide which alleles go together. Counts become
        // vertices, colouring turns those into at most the wanted allele combinations, and each
        // colour yields one haplotype.
        collectScaffolds(begin, windowEnd, reads, multi, info, s, counts);
        if (debug)
            for (const auto& [scaffold, n] : counts)
                fprintf(stderr, "%s(%d)\n", scaffoldText(scaffold, multi).c_str(), n);
        const std::vector<ScaffoldGraph_Vertex> vertices = scaffoldVertices(counts);
        std::vector<ScaffoldWithScore> colours;
        colorScaffolds(multi, vertices, s.maxHaplotypes, colours);
        // Printed before the next step, while entries without a decision can still be told apart.
        if (verbosity != 0) printColourCoverage(contig, multi, vertices, colours);
        // Must come before the haplotypes are built, since each needs an allele at every multi
        // position.
        fillUndecidedEntries(multi, colours);
        for (const ScaffoldWithScore& c : colours) addHaplotype(c.vertexInfo, c.score);
        if (debug)
            featureGraphLogger().log(Logger::kInfo, "%lu features, %lu scaffolds, %lu colors",
                                     (unsigned long)multi.size(), (unsigned long)vertices.size(),
                                     (unsigned long)colours.size());
    }
    if (debug) fprintf(stderr, "total haplotype: %d \n", (int)local.getHaplotypeCount());

    // Copies only the pointers; local still owns the order they came in, and the stable sort keeps
    // it for haplotypes that tie on every key.
    std::vector<Haplotype*> ordered = local.haplotypes;
    std::stable_sort(ordered.begin(), ordered.end(), outputOrder);
    for (const Haplotype* h : ordered) out.add(h);
    if (debug) {
        fprintf(stderr, "select %d haplotypes\n", (int)out.getHaplotypeCount());
        for (size_t i = 0; i < out.haplotypes.size(); ++i)
            fprintf(stderr, "haplotype %d : %s \n", (int)i, out.haplotypes[i]->toString(true).c_str());
    }
}

// Names the same ten options that applyFeatureGraphOption matches, so a new option has to be added
// in both places.
const char* const kFeatureGraphOptions[10] = {
    "fg_min_base_qual",    "fg_min_depth",     "fg_min_indel_support",    "fg_min_indel_ratio",
    "fg_min_snp_support",  "fg_min_snp_ratio", "fg_min_scaffold_support", "fg_max_haplotype",
    "fg_extend_softclip",  "fg_extend_softclip_thresh"};

bool applyFeatureGraphOption(const std::string& opt, FeatureGraphSettings& fg,
                             const std::function<int32_t(int32_t lo, int32_t hi)>& intValue,
                             const std::function<double()>& realValue)
{
    // The value is parsed only in the branch whose name matches, so an unknown option returns
    // false with fg unchanged and neither callback called. fg_extend_softclip is on for exactly 1;
    // any other integer turns it off.
    if (opt == "fg_min_base_qual")
        fg.minBaseQual = intValue(0, 255);
    else if (opt == "fg_min_depth")
        fg.minDepth = intValue(INT_MIN, INT_MAX);
    else if (opt == "fg_min_indel_support")
        fg.minIndelSupport = intValue(INT_MIN, INT_MAX);
    else if (opt == "fg_min_indel_ratio")
        fg.minIndelRatio = realValue();
    else if (opt == "fg_min_snp_support")
        fg.minSnpSupport = intValue(INT_MIN, INT_MAX);
    else if (opt == "fg_min_snp_ratio")
        fg.minSnpRatio = realValue();
    else if (opt == "fg_min_scaffold_support")
        fg.minScaffoldSupport = intValue(INT_MIN, INT_MAX);
    else if (opt == "fg_max_haplotype")
        fg.maxHaplotypes = intValue(INT_MIN, INT_MAX);
    else if (opt == "fg_extend_softclip")
        fg.extendSoftclip = intValue(INT_MIN, INT_MAX) == 1;
    else if (opt == "fg_extend_softclip_thresh")
        fg.extendSoftclipThresh = intValue(INT_MIN, INT_MAX);
    else
        return false;
    return true;
}

std::vector<int32_t> applyKmerSizes(const std::string& stage, const char* value, std::vector<int32_t>& sizes,
                                    KmerSizesRule rule)
{
    // A leading plus adds to the present sizes: with 10 and 25 in sizes, +35 leaves 10, 25, 35 and
    // returns just 35, whereas 35 alone replaces them.
    const bool append = value[0] == '+';
    const char* list = append ? value + 1 : value;
    const std::vector<std::string> items = splitByChar(list, ',');
    const std::string refusal = stage + ": kmer size list " + (rule.refusalNamesValue ? value : list);
    std::vector<int32_t> read;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        // If the rule allows it, one empty item at the very end is ignored, as in "10,25,". An
        // empty first item is still refused, so an empty list fails.
        if (rule.trailingComma && item.empty() && i > 0 && i + 1 == items.size())
            break;
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it, so an old value would refuse a good
        // number.
        errno = 0;
        // Base 0 also accepts hexadecimal and octal: 0x19 reads as 25 and 010 as 8.
        const long v = strtol(item.c_str(), &end, 0);
        if (item.empty() || *end != '\0' || errno != 0 || v < 1 || v > INT_MAX)
            throw InvalidArgument(refusal);
        if (v > kLargestKmerSize)
            throw InvalidArgument(refusal + ": each size must lie in 1.." + std::to_string(kLargestKmerSize));
        read.push_back((int32_t)v);
    }
    // sizes changes only after the whole list has been read, so a refused item throws with the
    // earlier sizes intact.
    if (!append)
        sizes.clear();
    sizes.insert(sizes.end(), read.begin(), read.end());
    return read;
}
