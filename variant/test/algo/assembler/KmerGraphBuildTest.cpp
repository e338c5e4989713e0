// Assembly input (segments, length distribution), the k-mer dictionary with
// its successor cache, and threading sequences into the k-mer graph.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "algo/assembler/GraphTestUtil.h"
#include "algo/assembler/KmerPathGraph.h"
#include "readdata/reads/Read.h"

using namespace graphtest;

namespace {

// Checks three layers that feed one another: reads are cut into half-open [start, stop) segments,
// k-mers of a buffer are turned into dense integer ids, and the ids are threaded into a graph. The
// list and dictionary tests call their classes directly, while the threading tests fill a Region
// with a reference and reads and then either call its build or set up a builder by hand. Entries
// and dictionary keys point into the callers' strings instead of owning bases, so those strings
// must outlive the list, the factory and the graph.
struct Segment {
    int32_t start, stop;
    bool operator==(const Segment& o) const { return start == o.start && stop == o.stop; }
};

std::vector<Segment> segmentsOf(const ReadSequenceList& list) {
    std::vector<Segment> out;
    for (const auto& e : list.entries()) out.push_back({e.sequence.start, e.sequence.stop});
    return out;
}

TEST(ReadSequenceList, SegmentsStopAtNAndLowQuality) {
    // In the first row the N sits at index 4, so the cut gives [0, 4) and [5, 11) and the N
    // belongs to neither. Raising minLength to 5 drops the four-base piece. In the "NNACGTNN" row
    // the low quality at 5 removes the T, which leaves [2, 5).
    struct Case {
        std::string bases;
        int lowAt;  // a base of quality 5 here (-1: none)
        int minLength;
        std::vector<Segment> want;
    } cases[] = {
        {"ACGTNACGTAC", -1, 3, {{0, 4}, {5, 11}}},
        {"ACGTACGT", 3, 3, {{0, 3}, {4, 8}}},
        {"ACGTNACGTAC", -1, 5, {{5, 11}}},
        {"ACGTnACGTAC", -1, 3, {{0, 11}}},  // only the upper-case N cuts
        {"NNACGTNN", 5, 1, {{2, 5}}},
        {"NNNN", -1, 1, {}},
    };
    for (const Case& c : cases) {
        // Qualities are raw numbers, not printable characters: 30 passes the threshold of 10 set
        // below, and 5 fails it.
        std::string quals(c.bases.size(), 30);
        if (c.lowAt >= 0) quals[(size_t)c.lowAt] = 5;
        ReadSequenceList list;
        list.minSegmentLength = c.minLength;
        list.minBaseQuality = 10;
        Read read;
        read.qname = "r1";
        list.addSegments(read, bytes(c.bases), bytes(quals), (int32_t)c.bases.size(), 2, 9);
        ASSERT_EQ(segmentsOf(list), c.want) << c.bases;
        int64_t total = 0;
        int longest = 0;
        for (const auto& e : list.entries()) {
            // This compares addresses, not text: start and stop are offsets into the read's shared
            // buffer, so bases must not be moved to the segment's start.
            EXPECT_EQ(e.sequence.bases, bytes(c.bases));  // one buffer per read
            EXPECT_STREQ(e.sequence.name, "r1");
            EXPECT_EQ(e.sampleKey, ReadSequenceList::kUnnamedSample);
            EXPECT_EQ(e.sequence.count, 1);
            EXPECT_FALSE(e.sequence.isRef);
            // The anchors are stored as passed in, even for a segment that does not span them.
            EXPECT_EQ(e.sequence.anchorStart, 2);
            EXPECT_EQ(e.sequence.anchorEnd, 9);
            total += e.sequence.stop - e.sequence.start;
            longest = std::max(longest, e.sequence.stop - e.sequence.start);
        }
        EXPECT_EQ(list.segmentCount(), (int)c.want.size());
        EXPECT_EQ(list.totalSegmentBases(), total);
        // For "NNNN" no segment is added, and the count, the total and the maximum must all be 0.
        EXPECT_EQ(list.maxSegmentLength(), longest);
    }
}

TEST(ReadSequenceList, AddReadShiftsToTheWindow) {
    const std::string bases = "TTACGTNACGTT";
    const std::string quals(bases.size(), 40);
    Read read;
    read.qname = "r2";
    read.bases = bytes(bases);
    read.len = (int32_t)bases.size();
    ReadSequenceList list;
    list.minSegmentLength = 2;
    // The window [2, 10) is ACGTNACG, so the N at 6 becomes offset 4 and cuts it into [0, 4) and
    // [5, 8). The anchors move by the same amount: 5 - 2 = 3 and 8 - 2 = 6.
    list.addRead(read, 2, 10, bytes(quals), 5, 8);
    ASSERT_EQ(segmentsOf(list), (std::vector<Segment>{{0, 4}, {5, 8}}));
    // The buffer pointer itself moves to the window start, which is why the segment offsets count
    // from 0 there.
    EXPECT_EQ(list.entries()[0].sequence.bases, bytes(bases) + 2);
    EXPECT_EQ(list.entries()[0].sequence.anchorStart, 3);
    EXPECT_EQ(list.entries()[0].sequence.anchorEnd, 6);
    // Fields are name, start-stop, anchors, count, the bases of the segment alone and a reference
    // flag, which is '-' for a read and 'r' for the reference.
    EXPECT_EQ(list.entries()[1].sequence.toString(), "r2:5-8:(3,6):1:ACG:-");
}

TEST(ReadSequenceList, LengthCdf) {
    ReadSequenceList empty;
    // An empty list gives 0, whereas a list holding just the reference gives 1 below; callers must
    // not treat the two alike.
    EXPECT_EQ(empty.lengthCdf(3), 0.0);

    const std::string buf = "ACGTACGTAC";
    ReadSequenceList list;
    list.add("ref", ReadSequenceList::kUnnamedSample, bytes(buf), 0, 10, 1, true, 1, 2);
    EXPECT_EQ(list.lengthCdf(3), 1.0);  // no read: no histogram
    EXPECT_EQ(list.entries()[0].sequence.toString(), "ref:0-10:(1,2):1:ACGTACGTAC:r");

    ReadSequenceList reads;
    // The reference has to stay out of the histogram. The reads have lengths 2, 4 and 4, so length
    // 2 covers 2/10 = 0.2; counting the ten reference bases too would give 2/20.
    reads.add("ref", ReadSequenceList::kUnnamedSample, bytes(buf), 0, 10, 1, true, 0, 0);
    reads.add("a", "s", bytes(buf), 0, 2, 1, false, 0, 0);
    reads.add("b", "s", bytes(buf), 1, 5, 1, false, 0, 0);
    reads.add("c", "s", bytes(buf), 6, 10, 1, false, 0, 0);
    // Base shares: 2 of 10 bases lie in sequences of length <= 2 (and <= 3).
    struct Case {
        int length;
        double want;
    } cases[] = {{0, 0.0}, {1, 0.0}, {2, 0.2}, {3, 0.2}, {4, 1.0}, {10, 1.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(reads.lengthCdf(c.length), c.want) << c.length;
}

TEST(KmerDictionary, DenseIdsEqualKmersShareOne) {
    const std::string a = "ACGTACG", b = "TTACGTT";
    KMerFactory f;
    // The caller supplies the hash, so it must be computed over the same bytes and length as the
    // lookup.
    auto id = [&](const std::string& s, size_t at) {
        return f.getOrInsert(bytes(s) + at, 4, KMerFactory::hashOf(bytes(s) + at, 4));
    };
    EXPECT_EQ(id(a, 0), 0);  // ACGT
    EXPECT_EQ(id(a, 1), 1);  // CGTA
    EXPECT_EQ(id(b, 2), 0);  // ACGT again, another buffer
    EXPECT_EQ(f.node(0).key->bases, bytes(a));  // the key seen first
    EXPECT_EQ(id(b, 0), 2);
    EXPECT_EQ(f.size(), 3);
    // -1 marks a successor slot as empty. Inserting k-mers one at a time does not link them, so
    // TTAC has no cached successor for any of the six codes.
    for (int c = 0; c < 6; ++c) EXPECT_EQ(f.node(2).next[c], -1);
}

TEST(KmerDictionary, RollingIdsMatchAMapAcrossBlocks) {
    std::mt19937 rng(3);
    std::string seq;
    for (int i = 0; i < 3000; ++i) seq += "ACGT"[rng() % 4];
    // The copied stretch brings back k-mers seen long before, so lookups must return old ids and
    // not just hand out new ones.
    seq += seq.substr(100, 400);  // repeats
    KMerFactory f;
    ReadSequence s;
    s.bases = bytes(seq);
    s.start = 5;
    s.stop = (int32_t)seq.size();
    ReadSequenceWithKmerCache cached(12, s, f);
    ASSERT_EQ(cached.ids.size(), seq.size() - 11);  // from position 0, not start
    std::map<std::string, int64_t> seen;
    for (size_t p = 0; p < cached.ids.size(); ++p) {
        // seen.size() is evaluated before the insertion, so a new k-mer gets the next dense id;
        // for a known one emplace leaves the first id in place.
        auto [it, fresh] = seen.emplace(seq.substr(p, 12), (int64_t)seen.size());
        ASSERT_EQ(cached.ids[p], it->second) << p;
    }
    EXPECT_EQ(f.size(), (int64_t)seen.size());
    // A second pass takes every step from the successor cache, with the same ids.
    ReadSequenceWithKmerCache again(12, s, f);
    EXPECT_EQ(again.ids, cached.ids);
}

TEST(KmerDictionary, SuccessorCacheSharesOneSlotPerCode) {
    const std::string r = "AAAR", y = "AAAY", lower = "AAAc", upper = "AAAC";
    // With k = 3 a four-base string yields two ids: the first k-mer is looked up by hash, and the
    // second may come from the successor slot of the first.
    auto ids = [](KMerFactory& f, const std::string& s, bool isRef) {
        ReadSequence seq;
        seq.bases = bytes(s);
        seq.stop = (int32_t)s.size();
        seq.isRef = isRef;
        return ReadSequenceWithKmerCache(3, seq, f).ids;
    };
    KMerFactory f;
    EXPECT_EQ(ids(f, r, false), (std::vector<int64_t>{0, 1}));
    // 'Y' has the code of 'R': the cached successor is taken as is.
    EXPECT_EQ(ids(f, y, false), (std::vector<int64_t>{0, 1}));
    // The reference always hashes, so it keeps them apart.
    EXPECT_EQ(ids(f, y, true), (std::vector<int64_t>{0, 2}));

    KMerFactory g;
    EXPECT_EQ(ids(g, upper, false), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(ids(g, lower, false), (std::vector<int64_t>{0, 1}));
    // Hashing the first k-mer keeps cases apart.
    const std::string mixed = "aaaC";
    // "aaa" is hashed as the first k-mer and differs from "AAA", so it becomes id 2. Its successor
    // slots are still empty, hence "aaC" is new as well and gets 3.
    EXPECT_EQ(ids(g, mixed, false), (std::vector<int64_t>{2, 3}));
}

// ---- threading ----

const std::string kRef = "ACGTTGCATGAC";

TEST(ReadThreading, CountsSupportAndStoresTheReferenceEnds) {
    Region r;
    r.ref(kRef);
    r.read(kRef, 2);
    auto g = r.build(3);
    ASSERT_TRUE(g);
    // A sequence of 12 bases has 12 - 3 + 1 = 10 k-mers. None repeats, and the identical read adds
    // no vertex.
    EXPECT_EQ(g->vertexCount(), kRef.size() - 2);
    for (auto e : g->edgeList()) {
        // The reference contributes 1 and the read its count of 2.
        EXPECT_EQ(g->data(e).multiplicity, 3);
        EXPECT_TRUE(g->data(e).isRef);
    }
    EXPECT_EQ(g->kmerText(g->storedRefSource()), "ACG");
    EXPECT_EQ(g->kmerText(g->storedRefSink()), "GAC");
    EXPECT_EQ(g->refSourceKmerId, 0);
    EXPECT_EQ(g->refSinkKmerId, g->data(g->storedRefSink()).kmerId);
    for (auto v : g->vertexList()) {
        EXPECT_EQ(g->data(v).marker, '+');
        EXPECT_TRUE(g->data(v).isRef);
    }
}

TEST(ReadThreading, ReferenceRepeats) {
    Region r;
    r.ref("ACGTACGTT");  // ACG at 0 and 4
    r.read("TACGTT");
    // By default a reference with a repeated k-mer yields no graph at all, so callers have to test
    // the result of build.
    EXPECT_FALSE(r.build(3));

    Region allowed;
    allowed.ref("ACGTACGTT");
    auto g = allowed.build(3, 1, true);
    ASSERT_TRUE(g);
    int acg = 0;
    for (auto v : g->vertexList()) acg += g->kmerText(v) == "ACG";
    EXPECT_EQ(acg, 2);
    EXPECT_EQ(g->kmerText(g->storedRefSource()), "ACG");
    // The reference has seven k-mer positions but five distinct k-mers, since ACG and CGT occur
    // twice and get a vertex per occurrence. The read follows the vertices from TAC on and adds
    // none.
    EXPECT_EQ(g->vertexCount(), 7u);
    // ACG has id 0. It occurs three times over both inputs, yet its count is 1: the single
    // occurrence in the read does not add to it.
    EXPECT_EQ(allowed.builder->nonUniqueCount()[0], 1u);
}

TEST(ReadThreading, RepeatsInsideAReadGetTheirOwnVertices) {
    Region r;
    r.ref(kRef);
    r.read("GGAGGAGGT");  // GGA and GAG repeat
    auto g = r.build(3);
    ASSERT_TRUE(g);
    // Every k-mer before the last repeats, so the read has no start.
    EXPECT_EQ(g->vertexCount(), kRef.size() - 2);

    Region inner;
    inner.ref(kRef);
    inner.read("TTGGAGGAGC");  // starts at TTG (a known unique k-mer), then repeats
    auto h = inner.build(3);
    int ggaCount = 0, agg = 0;
    for (auto v : h->vertexList()) {
        ggaCount += h->kmerText(v) == "GGA";
        agg += h->kmerText(v) == "AGG";
    }
    // GGA occurs at 2 and 5 of the read. Separate vertices keep the thread from looping back on
    // itself.
    EXPECT_EQ(ggaCount, 2);
    EXPECT_EQ(agg, 1);  // one occurrence only
}

TEST(ReadThreading, RepeatsCountOverTheWholeBuffer) {
    // The entry starts at 3, but CAT repeats in the buffer before it.
    Region r;
    r.ref(kRef);
    r.buffers.push_back("CATCATGAC");
    r.list.add("read", "s1", bytes(r.buffers.back()), 3, 9, 1, false, 0, 0);
    auto g = r.build(3);
    ASSERT_TRUE(g);
    int64_t cat = -1;
    for (auto v : g->vertexList())
        if (g->kmerText(v) == "CAT") cat = g->data(v).kmerId;
    // Without this stop, a missing CAT would leave -1, and the cast below would turn it into a
    // huge index.
    ASSERT_GE(cat, 0);
    EXPECT_EQ(r.builder->nonUniqueCount()[(size_t)cat], 1u);
}

TEST(ReadThreading, BackwardCountsOnlyForBuildGraph) {
    Region r;
    r.ref(kRef);
    r.read(kRef.substr(1));  // starts at CGT; its first bases also support ACG -> CGT
    auto g = r.build(3);
    // CGT begins with the CG that ends ACG, so the read agrees with the edge before its start: 1
    // from the reference plus 1 from the read.
    EXPECT_EQ(edgesOf(*g).front(), "ACG->CGT:2R");

    auto once = r.builder->threadReads(r.ids, 0);
    EXPECT_EQ(edgesOf(*once).front(), "ACG->CGT:1R");

    Region k1;
    k1.ref("ACGT");
    k1.read("CGT");
    // With k = 1 neighbouring k-mers overlap by k - 1 = 0 bases, so a read starting at C says
    // nothing about the A before it and the edge keeps the reference's 1.
    auto g1 = k1.build(1);
    EXPECT_EQ(edgesOf(*g1).front(), "A->C:1R");
}

TEST(ReadThreading, StartAtKnownVertex) {
    Region r;
    r.ref(kRef);
    r.read("TTTTTTT");  // no k-mer of it has a vertex yet
    // GCA, CAT and ATG already have vertices, so the read enters at GCA and may then add TGG and
    // GGG.
    r.read("GCATGGG");
    auto g = r.build(3, 1, false, true);
    for (auto v : g->vertexList()) EXPECT_NE(g->kmerText(v), "TTT");
    bool ggg = false;
    for (auto v : g->vertexList()) ggg = ggg || g->kmerText(v) == "GGG";
    EXPECT_TRUE(ggg);
}

TEST(ReadThreading, ThreadReadsMakesOneVertexPerKmer) {
    Region r;
    r.ref("ACGTACGTT");  // a repeated reference k-mer closes a cycle
    r.read("GGAGGAGGT");
    r.builder = std::make_unique<ReadSequenceKmerGraphBuilder>(r.factory, r.list, 3, false, false, 0, 1, false);
    auto g = r.builder->threadReads(r.ids, 0);
    ASSERT_TRUE(g);
    std::map<std::string, int> seen;
    for (auto v : g->vertexList()) ++seen[g->kmerText(v)];
    for (const auto& [k, n] : seen) EXPECT_EQ(n, 1) << k;
    // Nothing is skipped or duplicated here: five distinct reference k-mers and four of the read
    // make nine vertices, including the repeated ones that buildGraph would treat specially.
    EXPECT_EQ((int64_t)g->vertexCount(), r.factory.size());
    EXPECT_TRUE(g->hasCycles());
}

TEST(ReadThreading, PerSampleCountsKeepTheLargest) {
    static const char s1[] = "s1", s2[] = "s2", s3[] = "s3";
    Region r;
    // Shares no k-mer with the reads, so the counts on ACG -> CGT come from the samples alone.
    r.ref("GGGCCC");
    r.read("ACGT", 5, s1);
    r.read("ACGT", 1, s2);
    r.read("ACGT", 3, s3);
    auto g = r.build(3, 2);
    SeqKmerGraph::Edge e;
    KV acg = SeqKmerGraph::null_vertex(), cgt = SeqKmerGraph::null_vertex();
    for (auto v : g->vertexList()) {
        if (g->kmerText(v) == "ACG") acg = v;
        if (g->kmerText(v) == "CGT") cgt = v;
    }
    ASSERT_TRUE(g->findEdge(acg, cgt, e));
    // Sorting a copy keeps the check independent of the order in which the edge stores its counts.
    std::vector<size_t> heap(g->data(e).perSample.begin(), g->data(e).perSample.end());
    std::sort(heap.begin(), heap.end());
    EXPECT_EQ(heap, (std::vector<size_t>{3, 5}));
    // Of 5, 1 and 3 the two largest stay, and the smaller of those, 3, is the pruning count. The
    // multiplicity still sums all samples: 5 + 1 + 3 = 9.
    EXPECT_EQ(g->data(e).pruningCount(), 3u);
    EXPECT_EQ(g->data(e).multiplicity, 9);
    EXPECT_EQ(g->data(e).label(), "9/3");
}

TEST(ReadThreading, DumpsEachThreadedSequence) {
    Region r;
    r.ref("ACGTT");
    r.read("ACGTT");
    r.builder = std::make_unique<ReadSequenceKmerGraphBuilder>(r.factory, r.list, 3, false, false, 0, 1, false);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(r.builder->buildGraph(r.ids, ReadSequenceKmerGraphBuilder::kThreadingDumpFlag));
    std::string err = testing::internal::GetCapturedStderr();
    // The name is built from k, a running number, sample, sequence name, start and stop; the graph
    // text follows it on stderr.
    EXPECT_NE(err.find("threading_3.0.XXX_UNNAMED_XXX.ref_0_5.dot\ndigraph"), std::string::npos) << err;
    EXPECT_NE(err.find("threading_3.1.s1.read_0_5.dot\n"), std::string::npos);
}

TEST(ReadThreading, MapsOccurrencesToPathRecords) {
    Region r;
    r.ref("ACGTT");
    r.buffers.push_back("GACGTA");
    r.list.add("read", "s1", bytes(r.buffers.back()), 1, 6, 1, false, 0, 0);
    r.builder = std::make_unique<ReadSequenceKmerGraphBuilder>(r.factory, r.list, 3, false, false, 0, 1, false);
    // Threading must come first: it fills the factory with the k-mer ids that recordOf is sized
    // and indexed by.
    r.builder->threadReads(r.ids, 0);
    // Records for ACG (id 0) and CGT (id 1) only.
    std::vector<int> recordOf(r.factory.size(), -1);
    recordOf[0] = 0;
    recordOf[1] = 1;
    // Two sequences times two records. A list's index is sequence * 2 + record, so ACG of the read
    // (sequence 1, record 0) lands in list 2.
    std::vector<OccurrenceList> lists(4);
    r.builder->mapReadsToKmerPath(recordOf, lists, 2);
    ASSERT_EQ(lists[0].items.size(), 1u);
    EXPECT_EQ(lists[0].items[0].position, 0);
    EXPECT_TRUE(lists[0].items[0].sequence->isRef);
    ASSERT_EQ(lists[2].items.size(), 1u);  // ACG of the read, at 1
    // Positions count from the start of the buffer, not of the entry; relative to the entry this
    // would be 0.
    EXPECT_EQ(lists[2].items[0].position, 1);
    ASSERT_EQ(lists[3].items.size(), 1u);
    EXPECT_EQ(lists[3].items[0].position, 2);
}

}  // namespace
