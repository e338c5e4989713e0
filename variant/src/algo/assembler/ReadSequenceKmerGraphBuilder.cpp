/*
 * Threads a reference and reads through a graph whose vertices are k-mers and whose edges join
 * neighbouring ones. The constructor turns each sequence into k-mer ids once, grouped by sample,
 * and these ids index the tables that thread resets for each graph. buildGraph keeps repeated
 * k-mers apart and may refuse, while threadReads gives each k-mer one vertex. Both need the
 * reference to come first, since its walk sets the source that later reads are checked against.
 * mapReadsToKmerPath uses the cached ids without a graph.
 */
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/KmerPathGraph.h"
#include "base/Assert.h"
#include "base/Timer.h"

namespace GRAPH {

namespace {

// Timer names carry their double quotes, as the timer report prints them.
Timer* prepareTimer() {
    // A local static is initialised once, even with several threads, so the lookup by name is not
    // repeated.
    static Timer* t = getTimer("\"assemble_kg_build_prepare\"");
    return t;
}
Timer* calcsizeTimer() {
    static Timer* t = getTimer("\"assemble_kg_build_calcsize\"");
    return t;
}
Timer* threadingTimer() {
    static Timer* t = getTimer("\"assemble_kg_build_threading\"");
    return t;
}
Timer* clearTimer() {
    static Timer* t = getTimer("\"assemble_kg_build_clear\"");
    return t;
}

using Vertex = ReadSequenceKmerGraphBuilder::Vertex;

Vertex null_vertex() { return SeqKmerGraph::null_vertex(); }

}  // namespace

ReadSequenceKmerGraphBuilder::ReadSequenceKmerGraphBuilder(KMerFactory& factory, const ReadSequenceList& list,
                                                           int kmerSize, bool startAtKnownVertex, bool, char,
                                                           int numPruningSamples, bool allowRepeatsInReference)
    : kmerSize_(kmerSize),
      numPruningSamples_(numPruningSamples),
      factory_(factory),
      list_(list),
      allowRepeatsInReference_(allowRepeatsInReference),
      startAtKnownVertex_(startAtKnownVertex) {
    ALWAYS_ASSERT(kmerSize >= 1);
    TimerScope timer(prepareTimer());
    for (const ReadSequenceList::Entry& entry : list_.entries()) {
        const ReadSequence& s = entry.sequence;
        // A sequence of exactly k bases has one k-mer and stays; a shorter one has none.
        if (s.stop - s.start < kmerSize) continue;
        auto group = std::find_if(sampleGroups_.begin(), sampleGroups_.end(),
                                  [&](const SampleGroup& g) { return g.sampleKey == entry.sampleKey; });
        // Groups keep the order of their first kept sequence. Threading and countNonUnique follow
        // it, so the reference has to be in the first group.
        if (group == sampleGroups_.end()) group = sampleGroups_.insert(sampleGroups_.end(), {entry.sampleKey, {}});
        group->sequences.push_back(std::make_unique<ReadSequenceWithKmerCache>(kmerSize, s, factory_));
    }
}

ReadSequenceKmerGraphBuilder::~ReadSequenceKmerGraphBuilder() {
    TimerScope timer(clearTimer());
    // Cleared by hand while the timer runs; the members' own destruction would come after it has
    // stopped.
    clearSequences();
}

void ReadSequenceKmerGraphBuilder::clearSequences() { sampleGroups_.clear(); }

// A k-mer that repeats within a sequence is never registered in uniqueVertex_, so it can get
// several vertices. Returns null when the reference repeats a k-mer and that is not allowed.
std::unique_ptr<SeqKmerGraph> ReadSequenceKmerGraphBuilder::buildGraph(IdFactory& ids, int flags) {
    countBackwards_ = true;
    mergeAnyKmer_ = false;
    return thread(ids, flags, true);
}

// No k-mer is counted as repeated, so the first vertex of each one is registered and later
// occurrences join it. This way never returns null.
std::unique_ptr<SeqKmerGraph> ReadSequenceKmerGraphBuilder::threadReads(IdFactory& ids, int flags) {
    countBackwards_ = false;
    mergeAnyKmer_ = true;
    return thread(ids, flags, false);
}

std::unique_ptr<SeqKmerGraph> ReadSequenceKmerGraphBuilder::thread(IdFactory& ids, int flags, bool countRepeats) {
    dumpCounter_ = 0;
    // Reset for each graph, or the reference's walk would fail its assertion the second time.
    refSourceIdx = -1;
    auto graph = std::make_unique<SeqKmerGraph>(kmerSize_, ids, numPruningSamples_);
    {
        TimerScope timer(prepareTimer());
        const size_t n = (size_t)factory_.size();
        nonUniqueCount_.assign(n, 0);
        uniqueVertex_.clear();
        uniqueVertex_.reserve(2 * n);
        uniqueVertex_.assign(n, null_vertex());
    }
    if (countRepeats) {
        bool refRepeats;
        {
            TimerScope timer(calcsizeTimer());
            refRepeats = countNonUnique();
        }
        if (refRepeats && !allowRepeatsInReference_) {
            TimerScope timer(clearTimer());
            // After a refusal the cached sequences are gone, so this builder can no longer thread
            // or map them.
            clearSequences();
            return nullptr;
        }
    }
    TimerScope timer(threadingTimer());
    for (const SampleGroup& group : sampleGroups_) {
        for (const auto& seq : group.sequences) {
            handleReadSequence(*graph, *seq);
            if (flags & kThreadingDumpFlag) dumpThreading(*graph, group.sampleKey, *seq->sequence);
        }
        // Runs after each sample's last sequence, before the next sample's counts come in.
        for (auto e : graph->edgeList()) graph->data(e).flushSingleSampleMultiplicity();
    }
    for (Vertex v : uniqueVertex_)
        if (v != null_vertex()) graph->data(v).marker = '+';
    return graph;
}

bool ReadSequenceKmerGraphBuilder::countNonUnique() {
    // Stamps of the sequence in hand, instead of sorting each sequence's ids:
    // an id seen twice under one stamp repeats there, counted once.
    const size_t n = nonUniqueCount_.size();
    // Stamps start at 1, so 0 means not seen in any sequence yet.
    seenIn_.assign(n, 0);
    countedIn_.assign(n, 0);
    uint32_t stamp = 0;
    bool first = true, firstRepeats = false;
    for (const SampleGroup& group : sampleGroups_) {
        for (const auto& seq : group.sequences) {
            ++stamp;
            bool repeats = false;
            if (seq->ids.size() >= 2) {
                // Ids 4, 7, 4, 4 under one stamp: the first 4 sets seenIn_, the second sets
                // countedIn_ and adds one, the third changes nothing. The count is thus the number
                // of sequences that repeat the k-mer.
                for (const int64_t id : seq->ids) {
                    const size_t i = (size_t)id;
                    if (seenIn_[i] != stamp) {
                        seenIn_[i] = stamp;
                    } else if (countedIn_[i] != stamp) {
                        countedIn_[i] = stamp;
                        ++nonUniqueCount_[i];
                        repeats = true;
                    }
                }
            }
            if (first) {
                // The assemblers add the reference first.
                firstRepeats = repeats;
                first = false;
            }
        }
    }
    return firstRepeats;
}

Vertex ReadSequenceKmerGraphBuilder::newVertex(SeqKmerGraph& graph, int64_t id) {
    return graph.addKmerVertex(factory_.node(id).key, id);
}

void ReadSequenceKmerGraphBuilder::handleReadSequence(SeqKmerGraph& graph, const ReadSequenceWithKmerCache& seq) {
    const ReadSequence& s = *seq.sequence;
    const int32_t k = kmerSize_;
    int32_t startPos = s.start;
    if (!s.isRef) {
        bool found = false;
        // The last k-mer is not tried, as a read starting there would have no step to add. With 30
        // bases and k 25, positions 0 to 4 are tried, and a read of exactly k bases is dropped.
        for (int32_t p = s.start; p < s.stop - k; ++p) {
            const size_t id = (size_t)seq.ids[(size_t)p];
            // With startAtKnownVertex_ a read can only start at a k-mer that already has a
            // registered vertex; otherwise at its first k-mer that repeats in no sequence.
            if (startAtKnownVertex_ ? uniqueVertex_[id] != null_vertex() : nonUniqueCount_[id] == 0) {
                startPos = p;
                found = true;
                break;
            }
        }
        if (!found) return;
    }
    const int64_t startId = seq.ids[(size_t)startPos];
    Vertex start = uniqueVertex_[(size_t)startId];
    if (start == null_vertex()) {
        start = newVertex(graph, startId);
        if (nonUniqueCount_[(size_t)startId] == 0) uniqueVertex_[(size_t)startId] = start;
    }
    // The start k-mer also covers the k - 1 steps before it, which the walk below does not count.
    // For k 4 and a start of ACGT, the vertices before it must end in G, C and A in turn.
    if (countBackwards_ && k >= 2) raiseCountsBackwards(graph, start, s.bases + startPos, k - 2, s.count);

    Vertex current = start;
    for (int32_t p = startPos + 1; p <= s.stop - k; ++p) {
        const int64_t id = seq.ids[(size_t)p];
        bool stepped = false;
        for (auto e : graph.outEdges(current)) {
            Vertex t = graph.target(e);
            // Comparing ids among the direct successors picks the right vertex even when a
            // repeated k-mer has several.
            if (graph.data(t).kmerId == id) {
                graph.data(e).increment(s.count);
                current = t;
                stepped = true;
                break;
            }
        }
        if (!stepped) current = traceNextKmerNotFound(graph, current, seq, id);
    }

    if (s.isRef) {
        ALWAYS_ASSERT(refSourceIdx == -1);
        // Set only after the reference's walk; from then on, reads in buildGraph cannot merge into
        // the source.
        refSourceIdx = startId;
        graph.setRefSource(start);
        graph.setRefSink(current);
        graph.refSourceKmerId = (int32_t)startId;
        graph.refSinkKmerId = (int32_t)graph.data(current).kmerId;
    }
}

void ReadSequenceKmerGraphBuilder::raiseCountsBackwards(SeqKmerGraph& graph, Vertex v, const uint8_t* kmer,
                                                        int offset, int32_t count) {
    const int k = kmerSize_;
    for (int o = offset; o >= 0; --o) {
        // Stops at a vertex with no way in or several, since the read's path before it would be
        // unclear.
        if (graph.in_degree(v) != 1) return;
        auto e = *graph.inEdges(v).begin();
        Vertex p = graph.source(e);
        if (graph.data(p).key->bases[k - 1] != kmer[o]) return;
        graph.data(e).increment(count);
        v = p;
    }
}

Vertex ReadSequenceKmerGraphBuilder::traceNextKmerNotFound(SeqKmerGraph& graph, Vertex current,
                                                          const ReadSequenceWithKmerCache& seq, int64_t id) {
    const ReadSequence& s = *seq.sequence;
    Vertex uniqueMergeVertex = null_vertex();
    // In buildGraph a step onto the source's k-mer gets a new vertex, so that reads add no edge
    // leading back into the source.
    if (mergeAnyKmer_ || id != refSourceIdx) uniqueMergeVertex = uniqueVertex_[(size_t)id];
    // With one vertex per k-mer, a reference that repeats a k-mer joins its
    // earlier vertex (a cycle the path graph's loop test rejects).
    if (s.isRef && !mergeAnyKmer_) ALWAYS_ASSERT(uniqueMergeVertex == null_vertex());

    Vertex next = uniqueMergeVertex;
    if (next == null_vertex()) {
        next = newVertex(graph, id);
        // The second test keeps an existing registration, such as the source's when merging into
        // it was refused.
        if (nonUniqueCount_[(size_t)id] == 0 && uniqueVertex_[(size_t)id] == null_vertex())
            uniqueVertex_[(size_t)id] = next;
    }
    SeqKmerGraph::Edge e;
    if (graph.findEdge(current, next, e)) {
        graph.data(e).multiplicity += s.count;
        if (s.isRef) {
            graph.data(e).isRef = true;
            graph.data(current).isRef = true;
            graph.data(next).isRef = true;
        }
    } else {
        graph.addEdge(current, next, graph.createEdge(s.isRef, (size_t)s.count));
    }
    return next;
}

void ReadSequenceKmerGraphBuilder::dumpThreading(const SeqKmerGraph& graph, const char* sample,
                                                 const ReadSequence& seq) {
    // The name is only printed as a heading for the graph text that follows on standard error.
    fprintf(stderr, "threading_%d.%d.%s.%s_%d_%d.dot\n", kmerSize_, dumpCounter_++, sample ? sample : "",
            seq.name ? seq.name : "", seq.start, seq.stop);
    std::ostringstream text;
    printDot(graph, text, 0, true);
    const std::string s = text.str();
    fwrite(s.data(), 1, s.size(), stderr);
}

void ReadSequenceKmerGraphBuilder::mapReadsToKmerPath(const std::vector<int>& recordOfKmer,
                                                      std::vector<OccurrenceList>& lists, int offset) const {
    for (const SampleGroup& group : sampleGroups_) {
        for (const auto& seq : group.sequences) {
            const ReadSequence& s = *seq->sequence;
            for (size_t p = (size_t)s.start; p < seq->ids.size(); ++p) {
                const int64_t id = seq->ids[p];
                // An id past the end or with a negative record is not on the path and is skipped.
                if ((size_t)id >= recordOfKmer.size() || recordOfKmer[(size_t)id] < 0) continue;
                // Reference and read occurrences go to separate lists: with offset 50, record 3
                // collects the reference in list 3 and reads in list 53.
                const size_t list = (size_t)recordOfKmer[(size_t)id] + (s.isRef ? 0 : (size_t)offset);
                ALWAYS_ASSERT(list < lists.size());
                // The entry keeps the sequence's address, so the sequence must outlive the lists.
                lists[list].items.push_back(Occurrence{&s, (int32_t)p});
            }
        }
    }
}

}  // namespace GRAPH
