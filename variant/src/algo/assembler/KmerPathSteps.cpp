// The conversion of a k-mer graph into a k-mer path graph, and the k-step.
#include "algo/assembler/KmerPathSteps.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "algo/assembler/Assembler_internal.h"
#include "algo/assembler/AssemblyGraph.h"
#include "base/BaseCodes.h"
#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/KmerPathGraph.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "base/Assert.h"

using GRAPH::KmerPathGraph;
using GRAPH::KmerRecord;
using GRAPH::Occurrence;
using GRAPH::OccurrenceList;
using GRAPH::PathEdge;
using GRAPH::SeqKmerGraph;

namespace {

// ---- conversion ----

bool isReferenceEnd(const SeqKmerGraph& g, SeqKmerGraph::Vertex v) {
    const int64_t id = g.data(v).kmerId;
    return id == g.refSourceKmerId || id == g.refSinkKmerId;
}

// Reference ends count as branches even in the middle of an unbranched chain. Without that they
// would get no record, and the conversion's assertions on ref_source and ref_sink would fail.
bool isBranchKmer(const SeqKmerGraph& g, SeqKmerGraph::Vertex v) {
    return g.in_degree(v) != 1 || g.out_degree(v) != 1 || isReferenceEnd(g, v);
}

int recordOfKmer(const std::vector<int>& recordOf, int64_t kmerId) {
    return kmerId >= 0 && (size_t)kmerId < recordOf.size() ? recordOf[(size_t)kmerId] : -1;
}

// Every path leaving branch k-mer v: its bases run to the next branch k-mer.
void addPathsFrom(const SeqKmerGraph& g, SeqKmerGraph::Vertex v, const std::vector<int>& recordOf,
                  KmerPathGraph& kmerPathGraph) {
    const int k = g.kmerSize();
    const int from = recordOfKmer(recordOf, g.data(v).kmerId);
    for (auto first : g.outEdges(v)) {
        // The string begins with the whole branch k-mer, and each later k-mer adds just its last
        // base, since neighbours overlap by k - 1. With k = 3 the chain ACG, CGT, GTT gives ACGTT.
        std::string seq(reinterpret_cast<const char*>(g.data(v).key->bases), (size_t)k);
        auto last = first;
        SeqKmerGraph::Vertex t = g.target(first);
        seq += (char)g.data(t).key->bases[k - 1];
        // A chain of unbranched k-mers cannot close on itself without a
        // branch k-mer, so this walk ends.
        while (!isBranchKmer(g, t)) {
            last = *g.outEdges(t).begin();
            t = g.target(last);
            seq += (char)g.data(t).key->bases[k - 1];
        }
        kmerPathGraph.addPath(from, recordOfKmer(recordOf, g.data(t).kmerId), seq, g.data(first).isRef);
        PathEdge& p = kmerPathGraph.paths.back();
        p.leftCount = g.data(first).multiplicity;
        p.rightCount = g.data(last).multiplicity;
    }
}

// ---- the k-step ----

// The records one old path became, and the k'-mer text of every new record.
struct StepRecords {
    std::vector<int> first;  // per old path; -1: no record (an invalid path)
    std::vector<int> last;
    std::vector<bool> tip;
    std::vector<std::string> text;  // per new record
};

// Keeps made.text in step with next.kmers, so that a record's index also finds its bases. This
// holds because next starts without records and the k-step adds its records through this function
// alone.
int newRecord(KmerPathGraph& next, StepRecords& made, std::string text, bool isRef) {
    const int r = next.addKmer();
    next.kmers[(size_t)r].isRef = isRef;
    made.text.push_back(std::move(text));
    return r;
}

// Turns each valid path of cur into records of size k1 = k + 1. A path is longer than k, so it
// holds at least one such k-mer. With k = 3, ACGTT becomes the records ACGT and CGTT with the path
// ACGTT between them, while ACGT becomes one record.
void addLowerPaths(const KmerPathGraph& cur, KmerPathGraph& next, StepRecords& made, bool dumps) {
    const size_t k1 = (size_t)next.kmerSize;
    made.first.assign(cur.paths.size(), -1);
    made.last.assign(cur.paths.size(), -1);
    made.tip.assign(cur.paths.size(), false);
    for (size_t p = 0; p < cur.paths.size(); ++p) {
        const PathEdge& path = cur.paths[p];
        if (path.not_valid) continue;
        const KmerRecord& head = cur.kmers[(size_t)path.start_kmer_id];
        const KmerRecord& tail = cur.kmers[(size_t)path.end_kmer_id];
        const size_t L = path.seq.size();
        // A path of L bases holds L - k1 + 1 k-mers of the new size, so this asks for fewer than
        // k1 of them on a path with a free end. For k1 = 4 that means L below 7. The mark is read
        // later by localPrune.
        if (L < 2 * k1 - 1 && (head.inEdges.empty() || tail.outEdges.empty())) {
            made.tip[p] = true;
            if (dumps) fprintf(stderr, "prevPath %d is a tip, len=%d.\n", (int)p, (int)L);
        }
        int a, b;
        if (L == k1) {
            a = b = newRecord(next, made, path.seq, path.isRef);
            next.kmers[(size_t)a].is_start = head.is_start;
            next.kmers[(size_t)a].is_end = tail.is_end;
        } else {
            a = newRecord(next, made, path.seq.substr(0, k1), path.isRef);
            next.kmers[(size_t)a].is_start = head.is_start;
            b = newRecord(next, made, path.seq.substr(L - k1), path.isRef);
            next.kmers[(size_t)b].is_end = tail.is_end;
            // addPath empties the string it is given and cur must stay unchanged, so a copy goes
            // in.
            std::string seq = path.seq;
            next.addPath(a, b, seq, path.isRef);
            next.paths.back().leftCount = path.leftCount;
            next.paths.back().rightCount = path.rightCount;
        }
        made.first[p] = a;
        made.last[p] = b;
        // A first placing of the reference ends, carried over from the old ones; followReference
        // sets them again from the occurrences where the reference starts or stops.
        if (path.isRef) {
            if (path.start_kmer_id == cur.ref_source) next.ref_source = a;
            if (path.end_kmer_id == cur.ref_sink) next.ref_sink = b;
        }
    }
}

enum : uint8_t { LINK_READ = 1, LINK_REF = 2, LINK_COMPLEX = 4 };

// The junction of one old record: its in- and out-paths that have records,
// which of them the base before and after an occurrence selects, and the
// links between them.
struct Junction {
    std::vector<int32_t> ins, outs;  // old path ids
    int in[6];
    int out[6];
    std::vector<uint8_t> flags;   // ins x outs, row-major
    std::vector<int32_t> counts;  // read passes per link

    // The new records overlap the junction's k-mer in k bases, so in-paths are told apart by the
    // first base of their last record and out-paths by the last base of their first record. For
    // junction CGT, an in-record ACGT is filed under A and an out-record CGTT under T.
    Junction(const KmerRecord& v, const StepRecords& made, size_t k1) {
        for (int32_t e : v.inEdges)
            if (made.last[(size_t)e] >= 0) ins.push_back(e);
        for (int32_t e : v.outEdges)
            if (made.first[(size_t)e] >= 0) outs.push_back(e);
        std::fill(in, in + 6, -1);
        std::fill(out, out + 6, -1);
        // A later path with the same base wins.
        for (size_t i = 0; i < ins.size(); ++i)
            in[assemblyBaseCode[(uint8_t)made.text[(size_t)made.last[(size_t)ins[i]]][0]]] = (int)i;
        for (size_t j = 0; j < outs.size(); ++j)
            out[assemblyBaseCode[(uint8_t)made.text[(size_t)made.first[(size_t)outs[j]]][k1 - 1]]] = (int)j;
        flags.assign(ins.size() * outs.size(), 0);
        counts.assign(ins.size() * outs.size(), 0);
    }
    size_t cell(int i, int j) const { return (size_t)i * outs.size() + (size_t)j; }
};

struct PassLists {
    std::vector<OccurrenceList> in, out;
    PassLists(size_t nIn, size_t nOut) : in(nIn), out(nOut) {}
};

// Hands the non-empty lists to the records at the junction's ends as their
// reference (or read) occurrences.
void attachLists(KmerPathGraph& next, const Junction& jn, const StepRecords& made, PassLists& lists, bool ref) {
    // An empty list leaves the record's index at -1. A path that became a single record is met
    // from the junctions at both its ends, and the later call replaces the index; both lists give
    // start positions of the same k1-mer.
    auto attach = [&](int record, OccurrenceList& l) {
        if (l.items.empty()) return;
        const int index = next.addOccurrenceList();
        next.occurrenceLists[(size_t)index] = std::move(l);
        KmerRecord& r = next.kmers[(size_t)record];
        (ref ? r.refOccurrences : r.readOccurrences) = index;
    };
    for (size_t i = 0; i < jn.ins.size(); ++i) attach(made.last[(size_t)jn.ins[i]], lists.in[i]);
    for (size_t j = 0; j < jn.outs.size(); ++j) attach(made.first[(size_t)jn.outs[j]], lists.out[j]);
}

int codeAt(const Occurrence& occ, int32_t at) { return assemblyBaseCode[occ.sequence->bases[at]]; }

// How one occurrence of the junction's k-mer passes it: the in-path the base
// before selects and the out-path the base after selects (-1: none, or the
// sequence starts or ends with the k-mer), each noted in the pass lists.
struct Pass {
    int in = -1, out = -1;
    bool starts = false, ends = false;
};

// False for an occurrence outside its sequence's usable stretch.
bool notePass(const Occurrence& occ, int32_t k, const Junction& jn, PassLists& lists, Pass& p) {
    const GRAPH::ReadSequence& s = *occ.sequence;
    // The occurrence covers [o, e). The k1-mer that includes the base before begins at o - 1 and
    // the one that includes the base after begins at o, hence the two positions noted below. With
    // k = 3 and o = 5 these are bases 4 to 7 and 5 to 8.
    const int32_t o = occ.position, e = o + k;
    if (o < s.start || e > s.stop) return false;
    p = Pass{};
    p.starts = o == s.start;
    p.ends = e == s.stop;
    if (!p.starts) {
        p.in = jn.in[codeAt(occ, o - 1)];
        if (p.in >= 0) lists.in[(size_t)p.in].items.push_back({&s, o - 1});
    }
    if (!p.ends) {
        p.out = jn.out[codeAt(occ, e)];
        if (p.out >= 0) lists.out[(size_t)p.out].items.push_back({&s, o});
    }
    return true;
}

// Every reference occurrence of v is walked, so a k-mer repeated on the reference can link several
// pairs of paths. The lists are attached after the loop and become the reference positions that
// set_refidx_start_end reads.
void followReference(const KmerPathGraph& cur, KmerPathGraph& next, const KmerRecord& v, Junction& jn,
                     const StepRecords& made) {
    PassLists lists(jn.ins.size(), jn.outs.size());
    for (const Occurrence& occ : cur.occurrenceLists[(size_t)v.refOccurrences].items) {
        Pass p;
        if (!notePass(occ, cur.kmerSize, jn, lists, p)) continue;
        const int in_idx = p.in, out_idx = p.out;
        // Wherever the reference goes on, its bases select a path.
        if (p.ends && !p.starts) ALWAYS_ASSERT(in_idx >= 0);
        if (p.starts && !p.ends) ALWAYS_ASSERT(out_idx >= 0);
        // An occurrence at an end of the reference has no path on one side, so it makes no link.
        if (in_idx >= 0 && out_idx >= 0) jn.flags[jn.cell(in_idx, out_idx)] |= LINK_REF;
        // The reference starts here and leaves along this out-path, or ends
        // here and arrives along this in-path.
        if (p.starts && out_idx >= 0) next.ref_source = made.first[(size_t)jn.outs[(size_t)out_idx]];
        if (p.ends && in_idx >= 0) next.ref_sink = made.last[(size_t)jn.ins[(size_t)in_idx]];
    }
    attachLists(next, jn, made, lists, true);
}

// Links that hold few of a junction's read passes for the expected allele
// fraction are dropped; a tip on either side counts as more evidence needed.
void localPrune(Junction& jn, const StepRecords& made, const KmerPathStepSettings& s, int vertexId) {
    int64_t T = 0;
    for (int32_t c : jn.counts) T += c;
    if (s.dumps) {
        fprintf(stderr, "PrevKmer %d in_out_readcnt : ", vertexId);
        for (int32_t c : jn.counts) fprintf(stderr, "%d ", c);
    }
    if (T > 0) {
        for (size_t i = 0; i < jn.ins.size(); ++i) {
            int t = made.tip[(size_t)jn.ins[i]] ? 1 : 0;
            for (size_t j = 0; j < jn.outs.size(); ++j) {
                if (made.tip[(size_t)jn.outs[j]]) ++t;
                int32_t& c = jn.counts[jn.cell((int)i, (int)j)];
                // A link with at least the expected share is kept outright. Below it, the count
                // must also fall more than localPruneZ standard deviations short of the binomial
                // mean. With af 0.2, no tips and a threshold of 2, 10 of 100 passes are dropped
                // (mean 20, deviation 4, distance 2.5), but 2 of 20 stay (mean 4, deviation 1.79,
                // distance 1.12).
                if ((double)c / (double)T >= s.af) continue;
                const double n = (double)(t + 1) * (double)T;
                const double mean = s.af * n;
                const double variance = (1 - s.af) * mean;
                if ((mean - c) / std::sqrt(variance) > s.localPruneZ) c = 0;
            }
        }
    }
    if (s.dumps) {
        fputs(" After localPrune : ", stderr);
        for (int32_t c : jn.counts) fprintf(stderr, "%d ", c);
        fputc('\n', stderr);
    }
}

void followReads(const KmerPathGraph& cur, KmerPathGraph& next, const KmerRecord& v, int vertexId, Junction& jn,
                 const StepRecords& made, const KmerPathStepSettings& s) {
    PassLists lists(jn.ins.size(), jn.outs.size());
    for (const Occurrence& occ : cur.occurrenceLists[(size_t)v.readOccurrences].items) {
        Pass p;
        // notePass stands first so that its list entries are made for each usable occurrence; a
        // pass counts only when it has a path on both sides.
        if (notePass(occ, cur.kmerSize, jn, lists, p) && p.in >= 0 && p.out >= 0) ++jn.counts[jn.cell(p.in, p.out)];
    }
    // Pruning must precede the flags, because a count it sets to 0 earns no LINK_READ. The
    // occurrence lists are attached whole either way, so pruning drops links and not positions.
    if (s.localPrune && !jn.ins.empty() && !jn.outs.empty() && !s.loopRepair) localPrune(jn, made, s, vertexId);
    for (size_t c = 0; c < jn.counts.size(); ++c)
        if (jn.counts[c] > 0) jn.flags[c] |= LINK_READ;
    attachLists(next, jn, made, lists, false);
}

void connectJunctions(const KmerPathGraph& cur, KmerPathGraph& next, const StepRecords& made,
                      const KmerPathStepSettings& s) {
    const size_t k1 = (size_t)next.kmerSize;
    for (size_t id = 0; id < cur.kmers.size(); ++id) {
        const KmerRecord& v = cur.kmers[id];
        if (v.not_valid) continue;
        Junction jn(v, made, k1);
        if (v.isRef && v.refOccurrences >= 0) followReference(cur, next, v, jn, made);
        if (v.readOccurrences >= 0) followReads(cur, next, v, (int)id, jn, made, s);
        // The reference ends are kept out of the complexity rule, so links there still need the
        // reference or a read.
        const bool end = (int)id == cur.ref_source || (int)id == cur.ref_sink;
        if (s.complexityStep && !end && (jn.ins.size() == 1 || jn.outs.size() == 1))
            for (uint8_t& f : jn.flags) f |= LINK_COMPLEX;
        for (size_t i = 0; i < jn.ins.size(); ++i) {
            for (size_t j = 0; j < jn.outs.size(); ++j) {
                const size_t c = jn.cell((int)i, (int)j);
                if (!jn.flags[c]) continue;
                const int from = made.last[(size_t)jn.ins[i]], to = made.first[(size_t)jn.outs[j]];
                // The two records overlap in k1 - 1 bases, so one base completes the join: ACGT
                // and CGTT give ACGTT. The result is one longer than the new kmerSize, the
                // shortest addPath accepts.
                std::string seq = made.text[(size_t)from];
                seq += made.text[(size_t)to][k1 - 1];
                next.addPath(from, to, seq, (jn.flags[c] & LINK_REF) != 0);
                // Only read passes are counted, so a link held by the reference alone, or by
                // LINK_COMPLEX alone, carries a support of 0.
                next.paths.back().leftCount = next.paths.back().rightCount = jn.counts[c];
                if (s.dumps) fprintf(stderr, "link vertex %d to %d with flag %d\n", from, to, jn.flags[c]);
            }
        }
    }
}

HaplotypeInfo extraHaplotype(std::string bases, bool isRef, bool isStart, bool isEnd) {
    HaplotypeInfo h;
    h.score = 0;
    h.bases = std::move(bases);
    h.isRef = isRef;
    h.is_start = isStart;
    h.is_end = isEnd;
    return h;
}

void removeIsolated(KmerPathGraph& next, const StepRecords& made, std::vector<HaplotypeInfo>& extraHaps,
                    const KmerPathStepSettings& s) {
    // Record indices survive the merging, so made.text[r] still holds the bases of record r.
    // Records absorbed by a merge are already not_valid and are passed over.
    for (size_t r = 0; r < next.kmers.size(); ++r) {
        KmerRecord& rec = next.kmers[r];
        if (rec.not_valid || !rec.inEdges.empty() || !rec.outEdges.empty()) continue;
        if (s.keepIsolatedKmers) extraHaps.push_back(extraHaplotype(made.text[r], false, false, false));
        if (s.dumps) fprintf(stderr, "remove iso kmer : %s\n", made.text[r].c_str());
        rec.not_valid = true;
    }
    if (!s.removeIsoPaths) return;
    for (size_t q = 0; q < next.paths.size(); ++q) {
        PathEdge& path = next.paths[q];
        if (path.isRef || path.not_valid) continue;
        KmerRecord& head = next.kmers[(size_t)path.start_kmer_id];
        KmerRecord& tail = next.kmers[(size_t)path.end_kmer_id];
        ALWAYS_ASSERT(!head.not_valid);
        ALWAYS_ASSERT(!tail.not_valid);
        // Isolated means that this path is the only one at either of its records and neither is on
        // the reference. A path that returns to its own start is not isolated, since its head then
        // has an incoming path.
        if (!head.inEdges.empty() || head.outEdges.size() != 1 || !tail.outEdges.empty() || tail.inEdges.size() != 1 ||
            head.isRef || tail.isRef)
            continue;
        extraHaps.push_back(extraHaplotype(path.seq, path.isRef, head.is_start, tail.is_end));
        if (s.dumps)
            fprintf(stderr, "remove iso path %d(%d-%d): %s\n", (int)q, path.start_kmer_id, path.end_kmer_id,
                    path.seq.c_str());
        path.not_valid = head.not_valid = tail.not_valid = true;
    }
}

}  // namespace

void convertKmerGraphToKmerPathGraph(const KMerFactory& factory, const SeqKmerGraph& kmerGraph,
                                     KmerPathGraph& kmerPathGraph, const GRAPH::ReadSequenceKmerGraphBuilder& builder) {
    // Maps a k-mer id to its record, -1 for k-mers inside chains. A record's index is its place in
    // branches, which lets the loops below go from one to the other.
    std::vector<int> recordOf((size_t)factory.size(), -1);
    std::vector<SeqKmerGraph::Vertex> branches;
    for (auto v : kmerGraph.vertexList()) {
        if (!isBranchKmer(kmerGraph, v)) continue;
        const int64_t id = kmerGraph.data(v).kmerId;
        ALWAYS_ASSERT(id >= 0 && (size_t)id < recordOf.size());
        recordOf[(size_t)id] = (int)branches.size();
        branches.push_back(v);
    }
    const int non_path_vertex_num = (int)branches.size();
    ALWAYS_ASSERT(non_path_vertex_num > 0);

    kmerPathGraph.reset(kmerGraph.kmerSize());
    kmerPathGraph.occurrenceLists.clear();
    const int n = non_path_vertex_num;
    for (int i = 0; i < n; ++i) kmerPathGraph.addKmer();
    // The first n lists are for the reference and the next n for the other sequences. With n = 5,
    // record 3 reads list 3 and list 8.
    std::vector<OccurrenceList> lists((size_t)(2 * n));
    builder.mapReadsToKmerPath(recordOf, lists, n);
    for (OccurrenceList& l : lists) kmerPathGraph.occurrenceLists.push_back(std::move(l));
    for (int id = 0; id < n; ++id) {
        KmerRecord& r = kmerPathGraph.kmers[(size_t)id];
        r.isRef = kmerGraph.data(branches[(size_t)id]).isRef;
        r.refOccurrences = r.isRef ? id : -1;
        r.readOccurrences = n + id;
    }
    kmerPathGraph.ref_source = recordOfKmer(recordOf, kmerGraph.refSourceKmerId);
    kmerPathGraph.ref_sink = recordOfKmer(recordOf, kmerGraph.refSinkKmerId);
    ALWAYS_ASSERT(kmerPathGraph.ref_source >= 0);
    ALWAYS_ASSERT(kmerPathGraph.ref_sink >= 0);
    // Paths come after all records, since addPath links both ends at once and a path may lead to a
    // branch k-mer later in the order.
    for (auto v : branches) addPathsFrom(kmerGraph, v, recordOf, kmerPathGraph);
    kmerPathGraph.set_refidx_start_end();
}

void fixupKmerPathGraph(const KmerPathGraph& current, KmerPathGraph& next, std::vector<HaplotypeInfo>& extraHaps,
                        const KmerPathStepSettings& settings) {
    // The lists of next's previous life belong to no record any more.
    next.reset(current.kmerSize + 1);
    next.occurrenceLists.clear();
    if (settings.dumps) {
        fputs("prev kmerpath graph:\n", stderr);
        current.print(stderr);
    }
    StepRecords made;
    {
        static Timer* const timer = getTimer("\"kmerpath_add_lower_path\"");
        SampledTimerScope t(timer);
        addLowerPaths(current, next, made, settings.dumps);
        if (settings.dumps) {
            fputs("After kmerpth add path:\n", stderr);
            next.print(stderr);
        }
    }
    {
        static Timer* const timer = getTimer("\"kmerpath_connect\"");
        SampledTimerScope t(timer);
        connectJunctions(current, next, made, settings);
        // Waits for the junctions, which supply the new reference occurrences and may move
        // ref_source and ref_sink.
        next.set_refidx_start_end();
        if (settings.dumps) {
            fputs("After kmerpath add connect path:\n", stderr);
            next.print(stderr);
        }
    }
    static Timer* const timer = getTimer("\"kmerpath_merge\"");
    SampledTimerScope t(timer);
    // Merging first joins linear stretches, so a chain of several links is seen by removeIsolated
    // as one path with two free ends.
    next.mergePaths();
    removeIsolated(next, made, extraHaps, settings);
    if (settings.dumps) {
        fputs("After kmerpth merge path:\n", stderr);
        next.print(stderr);
    }
}
