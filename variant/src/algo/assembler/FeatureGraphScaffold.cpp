// Scaffolds, colours and haplotypes of the feature-graph assembler.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/FeatureGraph_internal.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/PathCigar.h"
#include "base/Assert.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace {

// Maps an undecided entry (negative) to the largest key, so it sorts after every allele index and
// all negative values compare as equal.
int32_t orderKey(int32_t entry) { return entry < 0 ? INT32_MAX : entry; }

// The scaffold a read builds: each flushed allele decides the multi-allele
// feature at its position, if that feature knows the allele.
class ScaffoldBuilder : public ReadAlleleSink {
public:
    // Keeps references to the feature tables and the scaffold, so they must outlive the builder.
    // The scaffold is not cleared here, which lets several clips of one read add to the same one.
    ScaffoldBuilder(Locus begin, Locus end, const std::vector<int32_t>& featureAt,
                    const std::vector<LocusFeatureSet>& multi, FeatureSetScaffold& scaffold)
        : begin_(begin), end_(end), featureAt_(featureAt), multi_(multi), scaffold_(scaffold) {}

    // The range test comes before the lookup because featureAt_ holds entries for begin_ up to
    // end_ only. Alleles at positions without a multi-allele feature are dropped.
    void allele(Locus pos, const std::string& text) override {
        if (pos < end_ && pos >= begin_ && featureAt_[pos - begin_] >= 0) decide(pos, text);
    }
    // Nothing to do here: alleles of soft clips arrive through decideClip, already aligned.
    void softClip(Locus, int32_t, int32_t, bool) override {}

    void decide(Locus pos, const std::string& text) { setScaffoldAllele(multi_, scaffold_, pos, text, hint_); }
    // The alleles the read's clip produced, at positions with a feature.
    void decideClip(const std::vector<SoftClipExtension>& extensions, Read* read) {
        // Only the first extension listing the read is used. The binary search relies on x.reads
        // being sorted by std::less<Read*>, as extendClips leaves it. A clip whose alignment was
        // rejected has an empty generated list and so decides nothing.
        for (const SoftClipExtension& x : extensions) {
            if (!std::binary_search(x.reads.begin(), x.reads.end(), read, std::less<Read*>())) continue;
            for (const auto& [pos, text] : x.generated)
                if (pos >= begin_ && pos < end_ && featureAt_[pos - begin_] >= 0) decide(pos, text);
            return;
        }
    }

private:
    Locus begin_, end_;
    const std::vector<int32_t>& featureAt_;
    const std::vector<LocusFeatureSet>& multi_;
    FeatureSetScaffold& scaffold_;
    // Index into multi_ that only moves forward, so one builder must receive its positions in
    // ascending order; repeats are fine. Each clip gets a new builder and starts again from 0.
    size_t hint_ = 0;
};

bool decidesAny(const FeatureSetScaffold& s) {
    return std::any_of(s.scaffold.begin(), s.scaffold.end(), [](int32_t e) { return e >= 0; });
}

// Whether a vertex agrees with a colour wherever both decide.
bool compatible(const ScaffoldGraph_Vertex& v, const FeatureSetScaffold& colour) {
    // Entries outside firstFeature..endFeature are undecided in the vertex, so they cannot
    // conflict. A colour that has decided nothing in that range is therefore compatible too.
    for (int32_t i = v.firstFeature; i < v.endFeature; ++i) {
        const int32_t a = v.choice.scaffold[(size_t)i], b = colour.scaffold[(size_t)i];
        if (a >= 0 && b >= 0 && a != b) return false;
    }
    return true;
}

// Copies the decided entries of s (a vertex) into the colour dst, which must
// agree wherever it already decides, and adds its support.
void mergeInto(ScaffoldWithScore& dst, const ScaffoldWithScore& s, int32_t first, int32_t end) {
    // The range is half open. Undecided entries inside it are skipped, so they never erase what
    // the colour already knows.
    for (int32_t iF = first; iF < end; ++iF) {
        if (s.vertexInfo.scaffold[(size_t)iF] < 0) continue;
        int32_t& f_dst = dst.vertexInfo.scaffold[(size_t)iF];
        ALWAYS_ASSERT(f_dst < 0 || f_dst == s.vertexInfo.scaffold[iF]);
        f_dst = s.vertexInfo.scaffold[(size_t)iF];
    }
    dst.score += s.score;
}

// Appends one allele to the haplotype's bases and Cigar.
void appendAllele(const std::string& allele, std::string& bases, Cigar& cigar) {
    // An empty allele is a deletion of one reference base. Otherwise the last base is the matched
    // one and those before it are inserted: "ACG" appends 2I, then 1M. Either way exactly one
    // reference base is consumed, which createHaplotype relies on when it moves to the next
    // position.
    if (allele.empty()) {
        cigar.append(1, CigarOperator::D);
        return;
    }
    bases += allele;
    if (allele.size() > 1) cigar.append((uint32_t)(allele.size() - 1), CigarOperator::I);
    cigar.append(1, CigarOperator::M);
}

}  // namespace

// Lexicographic order by orderKey: with equal entries before it, a decided entry precedes an
// undecided one, so {0,1} comes before {0,-1}.
bool ScaffoldOrder::operator()(const FeatureSetScaffold& a, const FeatureSetScaffold& b) const {
    return std::lexicographical_compare(a.scaffold.begin(), a.scaffold.end(), b.scaffold.begin(), b.scaffold.end(),
                                        [](int32_t x, int32_t y) { return orderKey(x) < orderKey(y); });
}

// Advances hint to the first feature at or after pos. It never steps back, so a position lower
// than an earlier call's can be missed. An allele the feature doesn't know leaves the entry as it
// was, and a second known allele at the same position replaces the first.
void setScaffoldAllele(const std::vector<LocusFeatureSet>& multi, FeatureSetScaffold& scaffold, Locus pos,
                       const std::string& text, size_t& hint) {
    while (hint < multi.size() && multi[hint].pos < pos) ++hint;
    if (hint >= multi.size() || multi[hint].pos != pos) return;
    const auto it = multi[hint].alleleIndex.find(text);
    if (it != multi[hint].alleleIndex.end()) scaffold.scaffold[hint] = it->second;
}

// Builds one scaffold per run of consecutive clips of the same read and counts equal scaffolds.
// Clips of a read must therefore be adjacent in reads, or the read is counted once for each run.
void collectScaffolds(Locus begin, Locus end, const std::vector<ReadClip>& reads,
                      const std::vector<LocusFeatureSet>& multi, const std::vector<LocusSoftClipInfo>& info,
                      const FeatureGraphSettings& settings, ScaffoldCounts& counts) {
    counts.clear();
    if (begin >= end) return;
    std::vector<int32_t> featureAt(end - begin, -1);
    for (size_t i = 0; i < multi.size(); ++i)
        if (multi[i].pos >= begin && multi[i].pos < end) featureAt[multi[i].pos - begin] = (int32_t)i;

    FeatureSetScaffold current{std::vector<int32_t>(multi.size(), -1)};
    // Closes the current read. Reads that decide no feature are not counted, so each scaffold kept
    // has a first decided feature for scaffoldVertices to find. The reset is needed because
    // current is reused for the next read.
    auto count = [&] {
        if (decidesAny(current)) ++counts[current];
        std::fill(current.scaffold.begin(), current.scaffold.end(), -1);
    };
    const Read* previous = nullptr;
    std::vector<uint8_t> buffer;
    for (const ReadClip& clip : reads) {
        if (!usesClip(clip, begin, end, settings)) continue;
        Read* read = clip.read;
        // Unusable clips were skipped above, so they neither end a read's run nor start one.
        if (previous && read != previous) count();
        const uint8_t* quals = clipReadQuals(clip, buffer);
        ScaffoldBuilder builder(begin, end, featureAt, multi, current);
        const bool clips = settings.extendSoftclip && !info.empty();
        // The leading clip, the aligned bases and then the trailing clip are handled in this order
        // because the builder's hint needs ascending positions. The bounds keep the index inside
        // info and require the ReadClip to reach past the read's aligned start within the window.
        if (clips && read->pos >= begin && read->pos < end && std::max(clip.refStart, begin) < read->pos)
            builder.decideClip(info[read->pos - begin].leading, read);
        walkReadAlleles(clip, quals, begin, end, settings.minBaseQual, true, false, builder);
        // A trailing clip is stored under the position just after the last aligned base, the same
        // offset at which handleSoftClips extended it.
        const Locus after = std::max(read->end, begin);
        if (clips && after < std::min(end, clip.refEnd)) builder.decideClip(info[after - begin].trailing, read);
        previous = read;
    }
    // The loop counts a read only when the next one begins, so the last read is still pending
    // here.
    count();
    for (auto it = counts.begin(); it != counts.end();)
        it = it->second < settings.minScaffoldSupport ? counts.erase(it) : std::next(it);
}

std::vector<ScaffoldGraph_Vertex> scaffoldVertices(const ScaffoldCounts& counts) {
    std::vector<ScaffoldGraph_Vertex> vertices;
    for (const auto& [scaffold, n] : counts) {
        ScaffoldGraph_Vertex v;
        v.choice = scaffold;
        v.support = n;
        // The range runs from the first decided entry to one past the last: {-1,2,-1,0} gives 1
        // and 4. Entries between them may be undecided.
        v.firstFeature = -1;
        for (size_t i = 0; i < scaffold.scaffold.size(); ++i) {
            if (scaffold.scaffold[i] < 0) continue;
            if (v.firstFeature < 0) v.firstFeature = (int32_t)i;
            v.endFeature = (int32_t)i + 1;
        }
        vertices.push_back(std::move(v));
    }
    return vertices;
}

// Greedy colouring: features are visited left to right, and the vertices starting at each one join
// the highest-scoring compatible colour or open a new one. With {0,0,-1} seen 8 times, {1,1,-1} 5
// times and {-1,1,0} 3 times, the first two conflict and open two colours; the third disagrees
// with the first colour at feature 1, so it joins the second, giving {1,1,0} with score 8.
void colorScaffolds(const std::vector<LocusFeatureSet>& multi, const std::vector<ScaffoldGraph_Vertex>& vertices,
                    int32_t maxHaplotypes, std::vector<ScaffoldWithScore>& colours) {
    colours.clear();
    for (int32_t iF = 0; iF < (int32_t)multi.size(); ++iF) {
        std::vector<const ScaffoldGraph_Vertex*> group;
        for (const ScaffoldGraph_Vertex& v : vertices)
            if (v.firstFeature == iF) group.push_back(&v);
        // Best-supported vertices go first, so they shape the colours that weaker ones must fit.
        // Ties use the plain vector comparison in descending order, where -1 is the smallest
        // value, unlike in ScaffoldOrder.
        std::stable_sort(group.begin(), group.end(), [](const ScaffoldGraph_Vertex* a, const ScaffoldGraph_Vertex* b) {
            if (a->support != b->support) return a->support > b->support;
            return b->choice.scaffold < a->choice.scaffold;
        });
        for (const ScaffoldGraph_Vertex* v : group) {
            // Points into colours, so it must be used before the next push_back, which may move
            // the elements. On equal scores the earlier colour wins.
            ScaffoldWithScore* best = nullptr;
            double bestScore = -1.0;
            for (ScaffoldWithScore& c : colours) {
                if (c.score > bestScore && compatible(*v, c.vertexInfo)) {
                    best = &c;
                    bestScore = c.score;
                }
            }
            const ScaffoldWithScore vertex{v->choice, (double)v->support};
            if (best)
                mergeInto(*best, vertex, v->firstFeature, v->endFeature);
            else
                colours.push_back(vertex);
        }
    }
    const ScaffoldOrder order;
    // Ranking must precede the cut below, so that the lowest scores are the ones dropped. The
    // swapped arguments put the larger scaffold first on ties, which makes the result independent
    // of the order in which colours were opened.
    std::stable_sort(colours.begin(), colours.end(), [&](const ScaffoldWithScore& a, const ScaffoldWithScore& b) {
        if (a.score != b.score) return a.score > b.score;
        return order(b.vertexInfo, a.vertexInfo);
    });
    // A negative limit keeps every colour; zero keeps none.
    if (maxHaplotypes >= 0 && colours.size() > (size_t)maxHaplotypes) colours.resize((size_t)maxHaplotypes);
}

void printColourCoverage(const char* contig, const std::vector<LocusFeatureSet>& multi,
                         const std::vector<ScaffoldGraph_Vertex>& vertices,
                         const std::vector<ScaffoldWithScore>& colours) {
    std::vector<std::vector<int64_t>> cover(multi.size());
    for (size_t f = 0; f < multi.size(); ++f) cover[f].assign(multi[f].alleles.size(), 0);
    for (const ScaffoldGraph_Vertex& v : vertices) {
        // A vertex counts once if it agrees with at least one colour, however many it fits.
        // Vertices that conflict with every colour passed in are left out, so the printed numbers
        // can be lower than the alleles' own counts.
        const bool kept = std::any_of(colours.begin(), colours.end(),
                                      [&](const ScaffoldWithScore& c) { return compatible(v, c.vertexInfo); });
        if (!kept) continue;
        for (size_t f = 0; f < multi.size(); ++f)
            if (v.choice.scaffold[f] >= 0) cover[f][(size_t)v.choice.scaffold[f]] += v.support;
    }
    fputs("Features covered by color:\n", stderr);
    for (size_t f = 0; f < multi.size(); ++f) {
        const LocusFeatureSet& m = multi[f];
        fprintf(stderr, "Features at %s:%u(%c,%d) ", contig, m.pos, m.refBase, m.depth);
        for (size_t a = 0; a < m.alleles.size(); ++a) {
            if (m.alleles[a].seq.empty())
                fprintf(stderr, "-(%d) ", (int)cover[f][a]);
            else
                fprintf(stderr, "%s(%d) ", m.alleles[a].seq.c_str(), (int)cover[f][a]);
        }
        fputc('\n', stderr);
    }
}

// Gives each undecided entry the last allele in the feature's list with a positive count, or
// allele 0 if there is none: counts 4, 0, 2, 0 select index 2. The choice is per feature, so all
// colours undecided there get the same allele.
void fillUndecidedEntries(const std::vector<LocusFeatureSet>& multi, std::vector<ScaffoldWithScore>& colours) {
    for (size_t f = 0; f < multi.size(); ++f) {
        int32_t u = 0;
        for (size_t a = 0; a < multi[f].alleles.size(); ++a)
            if (multi[f].alleles[a].count > 0) u = (int32_t)a;
        for (ScaffoldWithScore& c : colours)
            if (c.vertexInfo.scaffold[f] < 0) c.vertexInfo.scaffold[f] = u;
    }
}

// Walks both feature lists in position order and copies the reference between them. Both must be
// ascending and lie within begin..end. With begin 100, reference ACGTA and allele "TTG" at 102,
// the bases become ACTTGTA and the Cigar receives 2M, 2I, 1M, 2M.
std::unique_ptr<Haplotype> createHaplotype(const std::vector<LocusFeatureSet>& multi,
                                           const FeatureSetScaffold& scaffold,
                                           const std::vector<LocusFeatureSet>& single, Locus begin, Locus end,
                                           const char* refBases, bool realign) {
    std::string bases;
    Cigar cigar;
    Locus c = begin;
    // A haplotype with any single-allele feature is never marked as reference; otherwise it stays
    // so until a chosen allele differs from the reference base.
    bool isRef = single.empty();
    auto feature = [&](Locus x, const std::string& allele) {
        if (x > c) {
            bases.append(refBases + (c - begin), x - c);
            cigar.append(x - c, CigarOperator::M);
        }
        appendAllele(allele, bases, cigar);
        c = x + 1;
    };
    size_t m = 0, s = 0;
    // Skips undecided features, including those beyond the scaffold's end. Their positions are
    // then copied from the reference like any gap.
    auto nextMulti = [&] {
        while (m < multi.size() && (m >= scaffold.scaffold.size() || scaffold.scaffold[m] < 0)) ++m;
    };
    nextMulti();
    while (m < multi.size() || s < single.size()) {
        const bool takeMulti = s >= single.size() || (m < multi.size() && multi[m].pos < single[s].pos);
        // A position may belong to only one of the lists: two alleles there would consume the same
        // reference base twice.
        if (m < multi.size() && s < single.size() && multi[m].pos == single[s].pos) ALWAYS_ASSERT(0);
        if (takeMulti) {
            const LocusFeature& a = multi[m].alleles[(size_t)scaffold.scaffold[m]];
            if (a.seq.size() != 1 || a.seq[0] != multi[m].refBase) isRef = false;
            feature(multi[m].pos, a.seq);
            ++m;
            nextMulti();
        } else {
            feature(single[s].pos, single[s].alleles[0].seq);
            ++s;
        }
    }
    if (end > c) {
        bases.append(refBases + (c - begin), end - c);
        cigar.append(end - c, CigarOperator::M);
    }

    auto h = std::make_unique<Haplotype>();
    // The extra byte holds a closing zero that len does not count. It also keeps the request above
    // zero when all bases are deleted, so a null result can only mean failure.
    char* owned = static_cast<char*>(malloc(bases.size() + 1));
    if (!owned) throw std::bad_alloc();
    memcpy(owned, bases.data(), bases.size());
    owned[bases.size()] = 0;
    h->bases = owned;
    h->ownsBases = true;
    h->len = bases.size();
    h->isRef = isRef;
    h->score = 0;
    // Realignment writes to its own Cigar, so the one built during the walk is intact as the
    // fallback when realign is off or the alignment fails.
    Cigar aligned;
    if (realign && CigarUtils::calculatePathCigar(refBases, end - begin, bases.data(), bases.size(), aligned))
        h->cigar = std::move(aligned);
    else
        h->cigar = std::move(cigar);
    return h;
}

// Writes each decided entry as index:position_allele+, with "-" for a deletion. For example, A at
// feature 0 and a deletion at feature 2 give "0:105_A+2:130_-+".
std::string scaffoldText(const FeatureSetScaffold& scaffold, const std::vector<LocusFeatureSet>& multi) {
    std::string out;
    char buf[64];
    for (size_t i = 0; i < scaffold.scaffold.size() && i < multi.size(); ++i) {
        const int32_t e = scaffold.scaffold[i];
        if (e < 0) continue;
        snprintf(buf, sizeof buf, "%lu:%d_", (unsigned long)i, (int)multi[i].pos);
        out += buf;
        const std::string& allele = multi[i].alleles[(size_t)e].seq;
        out += allele.empty() ? "-" : allele;
        out += "+";
    }
    return out;
}
