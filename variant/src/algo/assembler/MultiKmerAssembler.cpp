// The multi-k assembler: the per-region estimates, the k-mer path graph with
// its k-steps, and the haplotypes of the final graph.
#include "algo/assembler/MultiKmerAssembler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "algo/assembler/Assembler_internal.h"
#include "algo/assembler/AssemblyGraph.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/KmerGraphPruning.h"
#include "algo/assembler/KmerPathGraph.h"
#include "algo/assembler/KmerPathSteps.h"
#include "algo/assembler/PathHaplotypes.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "base/Exception.h"
#include "base/MathUtils.h"

using GRAPH::KmerPathGraph;
using GRAPH::SeqKmerGraph;

KmerPathAssembly::KmerPathAssembly() = default;
KmerPathAssembly::~KmerPathAssembly() = default;

namespace {

// log10 of a share; minus infinity when nothing is left of it.
double log10Share(double p) { return p > 0 ? std::log10(p) : -INFINITY; }

// log10 P(X < t) for X ~ Binomial(n, 10^x); P(X = 0) when t <= 1.
double log10Below(int n, int t, double x) {
    // The sum starts with the term for 0 and adds those for 1 to t - 1, capped at n. For t = 3 it
    // is P(0) + P(1) + P(2).
    double s = log10BinomialProbability(n, 0, x);
    for (int j = 1; j < t && j <= n; ++j) s = approximateLog10SumLog10(s, log10BinomialProbability(n, j, x));
    return s;
}

// The lengthCdf of the read segments; 0 without any.
double segmentLengthCdf(const GRAPH::ReadSequenceList& reads, int k) {
    return reads.segmentCount() > 0 ? reads.lengthCdf(k) : 0.0;
}

// Depths beyond this would need more reads than a region can hold.
constexpr int kDepthSearchLimit = 10000000;

// The first depth of max(t, 10), +5, ... below kDepthSearchLimit at which a
// share 10^x of the reads shows a k-mer fewer than t times with log10
// probability below log10Rate; INT_MAX when none does. The loss shrinks as
// the depth grows, so the depth is bracketed by doubling steps from a normal
// estimate (z: the rate's quantile) and then halved: a walk one step at a
// time costs t terms per depth and, for a large t, hours.
int safeDepth(int t, double x, double log10Rate, double z) {
    const int64_t start = std::max(t, 10);
    if (start >= kDepthSearchLimit) return INT_MAX;
    // Depths are handled as steps i with depth start + 5i, and last is the largest step that stays
    // below the limit: for start 10 it is 1999997, depth 9999995. The int64_t type keeps the
    // doubling steps from overflowing.
    const int64_t last = (kDepthSearchLimit - start - 1) / 5;
    auto safe = [&](int64_t i) { return log10Below((int)(start + 5 * i), t, x) < log10Rate; };
    // A share past 1 gives no probability; a k-mer no read can show is lost
    // alike at every depth.
    if (!(x <= 1e-18)) return INT_MAX;
    if (x == -INFINITY) return safe(0) ? (int)start : INT_MAX;
    // From here on lo is known unsafe and hi known safe, with -1 and last + 1 as placeholders
    // until a real step takes their place. The searches below narrow this pair until the two are
    // neighbours.
    int64_t lo = -1;        // the last step known unsafe
    int64_t hi = last + 1;  // the first step known safe
    int64_t guess = 0;
    const double p = std::pow(10.0, x);
    if (t > 1 && p > 0 && p < 1) {
        // While n x p <= t - 1 the median count is below t, so the loss is
        // at least 1/2: far from any rate below 1/4, whatever the rounding.
        const double unsafeTo = (t - 1) / p * (1 - 1e-9);
        if (log10Rate < std::log10(0.25) && unsafeTo >= (double)start) {
            if (unsafeTo >= (double)kDepthSearchLimit) return INT_MAX;
            lo = std::min(last, (int64_t)((unsafeTo - start) / 5));
        }
        // n p - z sqrt(n p (1 - p)) = t, solved for sqrt(n).
        const double s = std::sqrt(p * (1 - p));
        // With p = 0.1, t = 3 and z = 3, s is 0.3, the root about 11.6 and n about 134, so from
        // start 10 the guess is step 24, depth 130. A poor guess costs only time, since the search
        // can move from it in either direction.
        const double root = (z * s + std::sqrt(z * z * s * s + 4 * p * t)) / (2 * p);
        const double n = root * root;
        if (n < (double)kDepthSearchLimit) guess = std::max<int64_t>(0, (int64_t)((n - start) / 5));
        else guess = last;
    }
    guess = std::min(std::max(guess, lo + 1), last);
    if (guess <= lo) return INT_MAX;
    if (safe(guess)) {
        hi = guess;
        for (int64_t d = 1; hi - d > lo; d *= 2) {
            if (!safe(hi - d)) {
                lo = hi - d;
                break;
            }
            hi -= d;
        }
    } else {
        lo = guess;
        // Moves up from the last unsafe step by strides of 1, 2, 4 and so on. Each try is capped
        // at last, so last itself is tested before the search gives up; hi then still holds last +
        // 1.
        for (int64_t d = 1; lo < last; d *= 2) {
            const int64_t i = std::min(lo + d, last);
            if (safe(i)) {
                hi = i;
                break;
            }
            lo = i;
        }
        if (hi > last) return INT_MAX;
    }
    // Halving relies on safety, once reached, holding at greater depths. hi ends as the first safe
    // step.
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (safe(mid))
            hi = mid;
        else
            lo = mid;
    }
    return (int)(start + 5 * hi);
}

}  // namespace

void MultiKmerAssembler::PruneParam::setup(int minKmerSize, int minCount, PruneParam& param, int baseQuality, double af,
                                           double missingRate, double readLength) {
    param.af = af;
    param.missingRate = missingRate;
    param.log10MissingRate = std::log10(missingRate);
    param.avgBQ = baseQuality;
    param.log10ErrorRate = -baseQuality / 10.0;
    param.errorRate = std::pow(10.0, param.log10ErrorRate);

    // Finds a normal quantile in steps of 0.2, never below 3: the erfc term is the share of a
    // normal distribution below z. For a missing rate of 0.001, z = 3 gives 0.99865, too little,
    // and 3.2 gives 0.99931, so 3.2 is kept.
    double z = 3.0;
    // Stops once the tail cannot shrink further in double precision.
    while (0.5 * std::erfc(-z / std::sqrt(2.0)) <= 1 - missingRate && 0.5 * std::erfc(-z / std::sqrt(2.0)) < 1.0)
        z += 0.2;
    param.zThreshold = z;

    // A k-mer shows in a read when the read carries the allele and the k-mer fits: with readLength
    // 100, k 25 and af 0.2 the share is 75 * 0.2 / 100 = 0.15. A read no longer than k gives minus
    // infinity, which safeDepth handles as a case of its own.
    const double x = log10Share((readLength - minKmerSize) * af / readLength);
    param.minDepth = safeDepth(minCount, x, param.log10MissingRate, z);
}

void MultiKmerAssembler::setParams(const PruneParam& param, int depth, int limit) {
    pruneParam = param;
    dp = depth;
    hapLimit = limit;
}

double MultiKmerAssembler::kmerMissLog10(int depth, int L, int t, int k, const GRAPH::ReadSequenceList& reads) const {
    // The chance that one read shows the k-mer without error is the allele fraction times (1 -
    // errorRate)^k times, unless estimateMode is 2, the share of start positions (L - k) / L. A k
    // of L or more uses 1e-10 there, since that share would be zero or negative and has no
    // logarithm.
    double x = std::log10(pruneParam.af) + k * std::log10(1 - pruneParam.errorRate);
    if (estimateMode != 2) x += k < L ? std::log10((double)(L - k) / L) : std::log10(1e-10);
    const double n = (1 - segmentLengthCdf(reads, k)) * depth;
    // Fewer reads than t can never show the k-mer t times, so the loss is certain and log10(1) = 0
    // is returned.
    if (n < t) return 0.0;
    return log10Below((int)n, t, x);
}

// Settles prune first and then k, because the k search asks how likely a k-mer is to fall below
// that prune count. prune can only fall from the caller's value and k only grow, in steps of 5 up
// to maxK.
void MultiKmerAssembler::estimateParameters(int depth, int L, int maxK, int& k, int& prune,
                                            const GRAPH::ReadSequenceList& reads) const {
    double x = std::log10(pruneParam.af) + k * std::log10(1 - pruneParam.errorRate);
    if (estimateMode != 2) x += k < L ? std::log10((double)(L - k) / L) : std::log10(1e-10);
    const int n = (int)(depth * (1 - segmentLengthCdf(reads, k)));
    int t = 1;
    double sum = n > 0 ? log10BinomialProbability(n, 0, x) : 0.0;
    // Adds terms until P(X <= j) reaches the missing rate; that j is the largest threshold whose
    // loss P(X < j) is still below the rate. If the cumulative values are 0.0001, 0.0006 and 0.002
    // for 0, 1 and 2 and the rate is 0.001, t becomes 2. Reaching n ends the loop in any case.
    if (n > 0 && sum < pruneParam.log10MissingRate) {
        for (int j = 1;; ++j) {
            sum = approximateLog10SumLog10(sum, log10BinomialProbability(n, j, x));
            if (sum >= pruneParam.log10MissingRate || j == n) {
                t = j;
                break;
            }
        }
    }
    prune = std::min(t, prune);
    while (k + 5 <= maxK && kmerMissLog10(depth, L, prune, k + 5, reads) <= pruneParam.log10MissingRate) k += 5;
}

void MultiKmerAssembler::estimateDeepCoverage(int L) {
    const double af = pruneParam.af;
    int k = minKmerSize;
    while (k < 0.6 * L) {
        const double x = log10Share((L - (k + 5)) * af / L);
        // The next k would lose a k-mer too often, so the search stops with the k reached so far
        // and pruneFactor unchanged. The threshold is raised only when k gets to 0.6 L.
        if (log10Below(dp, pruneFactor, x) > pruneParam.log10MissingRate) return;
        minKmerSize = k = k + 5;
    }
    const double p = (L - k) * af / L;
    const double mu = dp * p;
    int t;
    // With a large mean the binomial is near normal, and t is set zThreshold deviations below the
    // mean. For dp 1000, p 0.16 and z 3.2, mu is 160, the deviation 11.6 and t 122.
    if (mu >= 100) {
        t = (int)(mu - pruneParam.zThreshold * std::sqrt((1 - p) * mu));
    } else {
        // For a small mean the counts are taken as Poisson. Dividing the rate by e^-mu lets the
        // bare terms mu^m / m! be summed against r. With mu = 10 and rate 0.001, r is about 22;
        // the sums are 1, 11 and 61, so t = 2. When r is at most 1, a count of 0 alone already
        // reaches the rate and t stays 0.
        const double r = pruneParam.missingRate / std::exp(-mu);
        t = 0;
        if (r > 1) {
            double term = 1, sum = 1;
            // The partial sums reach e^mu, beyond any r a rate below 1 gives.
            for (int m = 1; m < 100000; ++m) {
                term *= mu / m;
                sum += term;
                if (sum >= r) {
                    t = m;
                    break;
                }
            }
        }
    }
    // The cap applies to the new estimate alone; a pruneFactor that is already higher is never
    // lowered.
    pruneFactor = std::max(std::min(t, maxPruneFactor), pruneFactor);
}

void MultiKmerAssembler::printParamTable(int dpMin, int dpMax, int k0, int L, int maxPrune) {
    const GRAPH::ReadSequenceList none;
    fprintf(stderr, "Af %f AvgBQ %d MissingRate %f\n", pruneParam.af, pruneParam.avgBQ, pruneParam.missingRate);
    fputs("Dp", stderr);
    for (int pf = 1; pf <= maxPrune; ++pf) fprintf(stderr, "\tPf=%d", pf);
    fputs("\tpf,K\n", stderr);
    for (int depth = dpMin; depth <= dpMax; ++depth) {
        fprintf(stderr, "%d", depth);
        for (int pf = 1; pf <= maxPrune; ++pf) {
            int k = k0;
            while (k + 5 <= L && kmerMissLog10(depth, L, pf, k + 5, none) <= pruneParam.log10MissingRate) k += 5;
            fprintf(stderr, "\t%d", k);
        }
        int k = k0, prune = maxPrune;
        estimateParameters(depth, L, L, k, prune, none);
        fprintf(stderr, "\t%d,%d\n", prune, k);
    }
}

void MultiKmerAssembler::runLocalAssemblyByTrace(const GRAPH::ReadSequenceList&, const Haplotype&, AssemblyResultSet&) {
    throw InvalidArgument("MultiKmerAssembler::runLocalAssemblyByTrace not valid now!");
}

void MultiKmerAssembler::runLocalAssembly(const GRAPH::ReadSequenceList& reads, const Haplotype& refHaplotype,
                                          AssemblyResultSet& results) {
    const int segments = reads.segmentCount();
    const int avgReadLen = segments > 0 ? (int)(reads.totalSegmentBases() / segments) : 0;
    const int span = refHaplotype.loc.end - refHaplotype.loc.start;
    // Kept because the estimate overwrites pruneFactor, and a retry has to start from the value it
    // had on entry.
    const int prune0 = pruneFactor;
    std::unique_ptr<KmerPathAssembly> result;
    for (;;) {
        {
            static Timer* const timer = getTimer("\"estimateParameter\"");
            TimerScope t(timer);
            if (estimateMode > 0) {
                estimateParameters(dp, avgReadLen, std::min(span, avgReadLen), minKmerSize, pruneFactor, reads);
                regionSize = span;
            } else {
                if (pruneParam.minDepth <= dp && pruneFactor < dp) estimateDeepCoverage(avgReadLen);
                regionSize = std::min(span, reads.maxSegmentLength());
            }
        }
        if (verbosity & 4)
            fprintf(stderr,
                    "MultiKmerAssembler::runLocalAssembly_ dp=%d af=%f avgReadLen=%d minKmerSize=%d pruneFactor=%d "
                    "maxHapCnt=%d\n",
                    dp, pruneParam.af, avgReadLen, minKmerSize, pruneFactor, maxHapCnt);
        // A limit asks for another try when the graph holds too many haplotypes; -1 means this try
        // is final. It applies only while pruneFactor is 1 and the missing rate is below 0.05, so
        // from 0.001 the rates tried are at most 0.001, 0.01 and 0.1, the last without a limit.
        const int limit = hapLimit > 0 && pruneFactor == 1 && pruneParam.missingRate < 0.05 ? hapLimit : -1;
        {
            static Timer* const timer = getTimer("\"assemble\"");
            TimerScope t(timer);
            result = buildKmerPathGraph(reads, refHaplotype, limit);
        }
        // A rate that does not grow (0 or below) would retry forever.
        const double raised = pruneParam.missingRate * 10;
        if (limit == -1 || result->status != AssemblyResult::FAILED || !(raised > pruneParam.missingRate)) break;
        pruneParam.missingRate = raised;
        pruneParam.log10MissingRate = std::log10(raised);
        result.reset();
        pruneFactor = prune0;
    }
    // Added before the status is looked at, so the results hold the reference even when assembly
    // fails.
    results.add(&refHaplotype);
    if (result->status != AssemblyResult::ASSEMBLED) return;
    static Timer* const timer = getTimer("\"findHaplotype\"");
    TimerScope t(timer);
    selectHaplotype(*result, refHaplotype, results, reads);
    if (verbosity)
        fprintf(stderr,
                "#%s regionSize %d dp %d af %f avgReadLen %d minKmerSize %d pruneFactor %d maxHapCnt %d initHapCnt %d "
                "finalK %d graphHapCnt %d finalHapCnt %d\n",
                refHaplotype.loc.toString().c_str(), span, dp, pruneParam.af, avgReadLen, minKmerSize, pruneFactor,
                maxHapCnt, result->initHapCnt, result->graph->kmerSize, (int)result->graph->countHaplotypes(),
                (int)results.getHaplotypeCount());
}

void MultiKmerAssembler::selectHaplotype(const KmerPathAssembly& assembly, const Haplotype& refHaplotype,
                                         AssemblyResultSet& results, const GRAPH::ReadSequenceList& reads) {
    HaplotypeSelection s;
    s.maxHapCnt = maxHapCnt;
    s.minKmerSize = minKmerSize;
    s.realignInnerClips = realignInnerClips;
    s.danglingKmerCount = danglingKmerCount;
    s.pruneFactor = pruneFactor;
    s.verbosity = verbosity;
    s.anchorLength = anchorLength;
    s.iterativeCigar = iterativeCigar;
    const std::vector<HaplotypeInfo> none;
    ::selectHaplotype(s, *assembly.graph, assembly.extraHaps ? *assembly.extraHaps : none, refHaplotype, results,
                      reads);
}

namespace {

// The next k at which the graph's topology can change: now when some record
// is a crossing (two paths in, two out), else the shortest path between
// two such junction sides, at most regionSize.
int nextTopChange(const KmerPathGraph& g, int regionSize) {
    for (const GRAPH::KmerRecord& r : g.kmers)
        if (!r.not_valid && r.inEdges.size() >= 2 && r.outEdges.size() >= 2) return g.kmerSize;
    int best = regionSize;
    for (const GRAPH::PathEdge& p : g.paths) {
        if (p.not_valid) continue;
        // Such a path has at least two ways in and two ways out. When k reaches its length it
        // shrinks to a single record that becomes a crossing, so its length in bases is the k in
        // question: a path of 40 bases counts as 40.
        if (g.kmers[(size_t)p.start_kmer_id].inEdges.size() >= 2 && g.kmers[(size_t)p.end_kmer_id].outEdges.size() >= 2)
            best = std::min(best, (int)p.seq.size());
    }
    return best;
}

// Vertices of the k-mer graph that are not inside an unbranched chain.
int countBranchKmers(const SeqKmerGraph& g) {
    int n = 0;
    for (auto v : g.vertexList()) {
        const int64_t id = g.data(v).kmerId;
        // The same test as isBranchKmer in the conversion, so the result is the number of records
        // the path graph will get and can be checked beforehand.
        n += g.in_degree(v) != 1 || g.out_degree(v) != 1 || id == g.refSourceKmerId || id == g.refSinkKmerId;
    }
    return n;
}

// Keeps only the edges of chains the prune factor keeps, and the vertices
// still on an edge.
void pruneByChains(SeqKmerGraph& g, int pruneFactor) {
    // White is set first because an edge counts as kept only when the marking turns it black. The
    // doomed edges are collected before one is removed, so the graph does not change while it is
    // being walked, and vertices go last, once their edges are gone.
    for (auto e : g.edgeList()) g.color(e) = boost::white_color;
    GRAPH::markLowWeightChains(g, pruneFactor);
    std::vector<SeqKmerGraph::Edge> doomed;
    for (auto e : g.edgeList())
        if (g.color(e) != boost::black_color) doomed.push_back(e);
    for (auto e : doomed) g.removeEdge(e);
    g.removeSingletonOrphanVertices();
}

}  // namespace

std::unique_ptr<KmerPathAssembly> MultiKmerAssembler::buildKmerPathGraph(const GRAPH::ReadSequenceList& reads,
                                                                         const Haplotype& ref, int limit) {
    // Some of the early returns below hand this back without a graph, and ASSEMBLED is set only at
    // the very end, so the caller must look at the status before it uses the graph.
    auto out = std::make_unique<KmerPathAssembly>();
    const int k = minKmerSize;
    // A reference no longer than k has no path to follow.
    if (k < 1 || (int64_t)ref.len <= k) return out;
    const bool dumps = dumpsGraphs();
    const bool trace = (verbosity & 4) != 0;
    auto dumpName = [&](const std::string& stage) {
        return ref.loc.toString() + "-sequenceGraph." + std::to_string(k) + stage;
    };

    auto current = std::make_unique<KmerPathGraph>();
    auto spare = std::make_unique<KmerPathGraph>();
    {
        KMerFactory factory;
        GRAPH::ReadSequenceKmerGraphBuilder builder(factory, reads, k, false, debugGraphOutput, (char)minBaseQuality, 1,
                                                    true);
        std::unique_ptr<SeqKmerGraph> graph;
        {
            static Timer* const timer = getTimer("\"assemble_buildGraph\"");
            TimerScope t(timer);
            GRAPH::IdFactory ids(0);
            graph = builder.threadReads(ids, verbosity & 0xff);
        }
        if (dumps) dumpSeqKmerGraph(*graph, dumpName(".0.0.raw_readthreading_graph.dot"));
        {
            static Timer* const timer = getTimer("\"assemble_kg_op1\"");
            TimerScope t(timer);
            if (pruneFactor > 0) pruneByChains(*graph, pruneFactor);
        }
        const int branches = countBranchKmers(*graph);
        if (dumps)
            dumpSeqKmerGraph(*graph, dumpName(".0.0.pruneLowWeightChains_" + std::to_string(pruneFactor) + "_" +
                                              std::to_string(branches) + ".dot"));
        if (branches > maxNonPathVertices) {
            hcAssemblerLogger().log(Logger::kWarn, "failed to assemble %s due to big non_path_vertex_num %d\n",
                                    ref.loc.toString().c_str(), branches);
            return out;
        }
        // Both reference ends must have survived (the builder stores them and
        // pruning keeps reference edges); checked rather than trusted.
        if (branches == 0 || graph->storedRefSource() == graph->null_vertex() ||
            graph->storedRefSink() == graph->null_vertex())
            return out;
        static Timer* const timer = getTimer("\"assemble_convert_kmergarph\"");
        TimerScope t(timer);
        convertKmerGraphToKmerPathGraph(factory, *graph, *current, builder);
        if (dumps) {
            fputs("Converted ", stderr);
            current->print(stderr);
        }
    }

    out->extraHaps = std::make_unique<std::vector<HaplotypeInfo>>();
    const uint64_t initial = current->countHaplotypes();
    out->initHapCnt = (int32_t)std::min<uint64_t>(initial, INT32_MAX);
    if (limit >= 1 && initial > (uint64_t)limit) {
        out->graph = std::move(current);
        return out;
    }

    bool loop = true, longIndel = false, testLoop = true;
    int topChange = 0;
    for (;;) {
        // Once a graph is found free of cycles, later graphs are not tested again; after each
        // repair step they are. The indel measure runs only on a graph without cycles.
        if (testLoop) {
            loop = current->hasLoop();
            if (trace && loop) fputs("Graph has loop\n", stderr);
            if (!loop) {
                longIndel = current->hasLongIndel(maxIndelLength);
                if (trace && longIndel) fputs("Graph has long indel\n", stderr);
            }
        }
        // No larger k fits the reference. This is the one exit that can leave loop set, as the
        // others need a complexity step, and the check after the loop then reports failure.
        if ((int64_t)current->kmerSize >= (int64_t)ref.len) break;
        const bool complexity = !loop && !longIndel;
        // With estimateMode above 0 the k-steps end as soon as the haplotype count is acceptable;
        // otherwise they go on until regionSize, the topology test or the reference length stops
        // them.
        if (complexity && estimateMode > 0) {
            const uint64_t haps = current->countHaplotypes();
            // A negative limit accepts any count, as an unsigned comparison does.
            if (haps <= (uint64_t)(int64_t)maxHapCnt) break;
            if (trace) fprintf(stderr, "Graph has %llu haps, too complex\n", (unsigned long long)haps);
        }
        KmerPathStepSettings step;
        step.dumps = dumps;
        step.loopRepair = loop;
        step.complexityStep = complexity;
        step.keepIsolatedKmers = current->kmerSize + 1 >= regionSize / 3;
        step.removeIsoPaths = removeIsoPaths;
        step.localPrune = pruneParam.localPrune;
        step.af = pruneParam.af;
        step.localPruneZ = pruneParam.localPruneZ;
        {
            static Timer* const timer = getTimer("\"assemble_kp_fixup\"");
            SampledTimerScope t(timer);
            fixupKmerPathGraph(*current, *spare, *out->extraHaps, step);
        }
        std::swap(current, spare);
        const int newK = current->kmerSize;
        if (complexity && regionSize >= 1) {
            if (regionSize < newK) break;
            // The scan is repeated only when k has passed the last answer. If it gave 40, steps up
            // to k = 40 skip it and k = 41 scans again. A crossing returns the current k, so the
            // next step scans anew. An answer of regionSize means nothing changes within the
            // region and growth stops.
            if (topChange < newK) {
                topChange = nextTopChange(*current, regionSize);
                if (trace) fprintf(stderr, "next_kmersize_top_change is %d\n", topChange);
                if (topChange >= regionSize) break;
            }
        }
        if (loop) {
            testLoop = true;
        } else if (longIndel) {
            longIndel = current->hasLongIndel(maxIndelLength);
            if (trace && longIndel) fputs("Graph has long indel\n", stderr);
            testLoop = false;
        } else {
            testLoop = false;
        }
    }
    spare.reset();
    if (loop) {
        if (trace) fputs("Failed to assemble, still has loop!\n", stderr);
        out->graph = std::move(current);
        return out;
    }
    if (adaptivePruning) {
        // Pruning works on the final graph, after the last k-step, so the haplotype counts tested
        // above still include the paths it removes.
        current->adaptivePrune(pruneMaxVars, pruneInitErr, pruneMinLod, pruneMinSeedLod);
        if (trace) {
            fputs("After adaptive_pruneGraph : \n", stderr);
            current->print(stderr);
        }
    }
    out->status = AssemblyResult::ASSEMBLED;
    out->graph = std::move(current);
    return out;
}
