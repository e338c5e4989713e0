// Candidates: the record's kind, order, distance, merge and region, the
// candidate file, coverage annotation, signature clustering and the
// insertions implied by linked breakends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "algo/sv/longread/SvCandidate.h"
#include "algo/sv/longread/SvCluster.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "support/RunCommand.h"

namespace {

// Index and list agree: the tid is the place in the list, so tid 0 is printed as contig 1, tid 1
// as contig 2 and tid 2 as contig 3. Expected lines further down are therefore one higher than the
// tids in the keys.
SvContigs makeContigs()
{
    SvContigs c;
    static const char* const names[] = {"1", "2", "3"};
    for (uint32_t i = 0; i < 3; ++i) {
        c.list.push_back({names[i], 0, 1000000});
        c.index[names[i]] = i;
    }
    return c;
}

// The function-local static is built on the first call and lives until the program ends, so the
// returned reference stays valid however long a user keeps it.
const SvContigs& contigs()
{
    static const SvContigs c = makeContigs();
    return c;
}

// Arguments run end by end: tid, position, orientation. In the written line true is '+' and false
// is '-'. A split key is written as S, a segment (split = false) as R.
SvSignatureKey key(int32_t t0, uint32_t p0, bool o0, int32_t t1, uint32_t p1, bool o1, int32_t len, bool split = true)
{
    SvSignatureKey k;
    k.bnds[0] = {t0, p0, o0};
    k.bnds[1] = {t1, p1, o1};
    k.len = len;
    k.isSplit = split;
    return k;
}

// The cast assigns the key part only; the other members of the signature keep their defaults apart
// from the read name.
SvEdgeSignature sig(const SvSignatureKey& k, const std::string& read)
{
    SvEdgeSignature s;
    static_cast<SvSignatureKey&>(s) = k;
    s.readname = read;
    return s;
}

// A candidate at the key, its ranges at the positions.
SVCandidate cand(const SvSignatureKey& k, int32_t cnt = 1, const std::vector<std::string>& reads = {})
{
    SVCandidate c;
    static_cast<SvSignatureKey&>(c) = k;
    // cnt is set on its own and not derived from the reads, so a test can give a candidate support
    // without names, or a count that differs from the number of names.
    c.cnt = cnt;
    for (int e = 0; e < 2; ++e)
        c.lo[e] = c.hi[e] = k.bnds[e].pos;
    // Evidence per read is first position, second position, len and size. The size stays 0 here
    // since nothing has typed the candidate yet. A name given twice leaves one entry.
    for (const std::string& r : reads)
        c.reads[r] = {(int32_t)k.bnds[0].pos, (int32_t)k.bnds[1].pos, k.len, 0};
    return c;
}

std::string line(const SVCandidate& c)
{
    // appendLine adds to the string it gets, so it starts empty. The result has no line feed;
    // tests that need a complete file line add one.
    std::string t;
    c.appendLine(t, contigs());
    return t;
}

// The first eleven fields: the key, cnt and the ranges.
std::string head(const SVCandidate& c)
{
    // The loop steps to the eleventh tab and cuts there, which leaves out coverage, spreads,
    // status and reads. Searching from at + 1 skips index 0, which is harmless because the first
    // field is a contig name. With fewer tabs, npos keeps the whole line.
    const std::string t = line(c);
    size_t at = 0;
    for (int i = 0; i < 11 && at != std::string::npos; ++i)
        at = t.find('\t', at + 1);
    return t.substr(0, at);
}

// Holds the arguments of SvCluster under test. A test changes the fields first and then calls
// make() or cluster(); both build a new SvCluster from the current values, so a change made
// between two calls takes effect in the second.
struct Clusterer {
    LongReadSV::Param param;
    // One bin vector per contig of contigs(), empty by default. A contig without bins reads as
    // depth 0, so tests that leave this alone see shallow coverage.
    std::vector<std::vector<uint64_t>> coverage = std::vector<std::vector<uint64_t>>(3);
    // Long insertions need less support relative to this length, so the status values expected for
    // insertions depend on it.
    uint64_t avgReadLength = 10000;
    int32_t debug = 0;
    thread_coop* pool = nullptr;
    SvCluster make() const { return SvCluster(contigs(), param, coverage, avgReadLength, pool, debug); }
    std::deque<SVCandidate> cluster(const std::deque<SvEdgeSignature>& s, std::string* err = nullptr) const
    {
        std::deque<SVCandidate> out;
        // Captured even when the caller passes no err, so group lines and warnings stay out of the
        // test log. A given err is overwritten, not appended to, which lets a test reuse one
        // string for several runs.
        testing::internal::CaptureStderr();
        make().cluster(s, out);
        const std::string e = testing::internal::GetCapturedStderr();
        if (err)
            *err = e;
        return out;
    }
};

// Types the key with a limit of 20,000. L starts at -1 so that a type which reports no size can be
// told apart from a size of 0: a segment leaves it at -1, while a breakend reports the limit
// itself.
int32_t typeSize(const SvSignatureKey& k, SvType* t = nullptr)
{
    int32_t L = -1;
    const SvType x = SVCandidate::type(k, 20000, L);
    if (t)
        *t = x;
    return L;
}

// For an indel the size is the difference between the span and len. Span 10 with len 300 is an
// insertion of 290; span 500 with len 100 is a deletion of 400. Otherwise a junction counts as a
// breakend, as it does with equal orientations or two contigs.
TEST(SvCandidateRecord, TypeOfJunctionsAndSegments)
{
    struct Case {
        SvSignatureKey k;
        SvType type;
        int32_t size;
    } cases[] = {
        {key(0, 1000, true, 0, 1010, false, 300), SIG_INS, 290},
        {key(0, 1000, true, 0, 1500, false, 100), SIG_DEL, 400},
        {key(0, 1000, true, 0, 20900, false, 100), SIG_DEL, 19800},
        // The span reaching the limit with a smaller len is a breakend, not a deletion.
        {key(0, 1000, true, 0, 21000, false, 0), SIG_BND, 20000},
        {key(0, 1000, true, 0, 1500, true, 0), SIG_BND, 20000},
        {key(0, 1000, true, 1, 1500, false, 0), SIG_BND, 20000},
        {key(0, 1000, false, 0, 3000, true, 2000, false), SIG_LINK, -1},
    };
    for (const Case& c : cases) {
        SvType t;
        EXPECT_EQ(typeSize(c.k, &t), c.size) << line(cand(c.k));
        EXPECT_EQ(t, c.type) << line(cand(c.k));
    }
}

// The keys decide in this order: first tid, first position, first orientation ('+' before '-'),
// second tid, second position, second orientation, len as a signed number, and last segment before
// split. The position 4000000000 does not fit in int32, so the second pair fails if positions are
// compared as signed.
TEST(SvCandidateRecord, OrderIgnoresEverythingButTheKey)
{
    SVCandidate a = cand(key(0, 100, true, 0, 200, false, 5)), b = a;
    // Neither candidate is less than the other although cnt and reads differ, so a sort or an
    // ordered container takes them as equivalent.
    b.cnt = 9;
    b.reads["x"] = {};
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    // Each pair in order, decided by one key in turn.
    const std::pair<SvSignatureKey, SvSignatureKey> pairs[] = {
        {key(0, 4000000000u, true, 0, 0, false, 0), key(1, 0, true, 0, 0, false, 0)},
        {key(0, 5, true, 0, 0, false, 0), key(0, 4000000000u, true, 0, 0, false, 0)},
        {key(0, 100, true, 0, 300, false, 0), key(0, 100, false, 0, 200, false, 0)},
        {key(0, 100, true, 0, 300, false, 0), key(0, 100, true, 1, 0, false, 0)},
        {key(0, 100, true, 0, 200, false, 0), key(0, 100, true, 0, 300, false, 0)},
        {key(0, 100, true, 0, 200, true, 0), key(0, 100, true, 0, 200, false, 0)},
        {key(0, 100, true, 0, 200, false, -4), key(0, 100, true, 0, 200, false, 0)},
        {key(0, 100, true, 0, 200, false, 6, false), key(0, 100, true, 0, 200, false, 6)},
    };
    // Both directions are checked, since an ordering that returned true both ways would pass the
    // first check and still break a sort.
    for (const auto& [lo, hi] : pairs) {
        EXPECT_TRUE(cand(lo) < cand(hi)) << line(cand(lo)) << " / " << line(cand(hi));
        EXPECT_FALSE(cand(hi) < cand(lo)) << line(cand(lo)) << " / " << line(cand(hi));
    }
}

TEST(SvCandidateRecord, Distance)
{
    Clusterer k;
    const SvCluster c = k.make();
    // d is the expected distance. For indels it is the shift of the midpoints plus ten times half
    // the size difference, both divided by the larger size. The value 1000 stands for pairs that
    // cannot be compared: another split flag, orientation, contig or indel type.
    struct Case {
        SVCandidate a, b;
        double d;
    } cases[] = {
        // Insertions at one place with one length.
        {cand(key(0, 1000, true, 0, 1000, false, 300)), cand(key(0, 1000, true, 0, 1000, false, 300)), 0},
        // Mid 5 apart, lengths 300 and 310: 5/310 + 10 * (10 / 2) / 310.
        {cand(key(0, 1000, true, 0, 1000, false, 300)), cand(key(0, 1005, true, 0, 1005, false, 310)), 55.0 / 310},
        // Pure deletions: span 500 and 520, mids 1250 and 1260.
        {cand(key(0, 1000, true, 0, 1500, false, 0)), cand(key(0, 1000, true, 0, 1520, false, 0)),
         10.0 / 520 + 10 * (20.0 / 2) / 520},
        // Zero-length events divide by 1, not by 0.
        {cand(key(0, 100, true, 0, 100, false, 0)), cand(key(0, 100, true, 0, 100, false, 0)), 0},
        {cand(key(0, 100, true, 0, 100, false, 0)), cand(key(0, 105, true, 0, 105, false, 0)), 5},
        // Breakends: ((10 + 30) / 2) / 500 + 10 * 4 / 500.
        {cand(key(0, 100, true, 1, 500, false, 4)), cand(key(0, 110, true, 1, 530, false, 0)), 20.0 / 500 + 40.0 / 500},
        {cand(key(0, 100, true, 0, 500, false, 0)), cand(key(0, 100, true, 0, 500, false, 0, false)), 1000},
        {cand(key(0, 100, true, 0, 500, false, 0)), cand(key(0, 100, false, 0, 500, false, 0)), 1000},
        {cand(key(0, 100, true, 0, 500, false, 0)), cand(key(0, 100, true, 1, 500, false, 0)), 1000},
        // An insertion and a deletion at one place.
        {cand(key(0, 100, true, 0, 500, false, 1000)), cand(key(0, 100, true, 0, 500, false, 0)), 1000},
    };
    // Swapping the arguments must give the same value, otherwise the outcome of a clustering would
    // depend on which candidate comes first.
    for (const Case& x : cases) {
        EXPECT_DOUBLE_EQ(c.distance(x.a, x.b), x.d) << line(x.a) << " / " << line(x.b);
        EXPECT_DOUBLE_EQ(c.distance(x.b, x.a), x.d) << line(x.a) << " / " << line(x.b);
    }
}

TEST(SvCandidateRecord, MergeWeightsBySupport)
{
    SVCandidate into = cand(key(0, 1004, true, 0, 1504, false, 8), 1, {"a", "b"});
    SVCandidate other = cand(key(0, 1000, true, 0, 1500, false, 4), 3, {"b", "c"});
    // Read b is on both sides with different evidence, which shows whose entry survives the merge.
    into.reads["b"] = {7, 7, 7, 7};
    // Ranges are widened beyond the positions on the other side only, so the merged range must
    // take the lower lo and the higher hi from whichever candidate has it.
    other.lo[0] = 990;
    other.hi[1] = 1600;
    into.merge(other);
    // Counts are added, 1 + 3, even though the two sides name three distinct reads between them.
    // cnt is the weight of the next merge and is not the size of the reads map.
    EXPECT_EQ(into.cnt, 4);
    EXPECT_EQ(into.bnds[0].pos, 1001u);   // 1004 * 0.25 + 1000 * 0.75
    EXPECT_EQ(into.bnds[1].pos, 1501u);
    // Weighted like the positions: 8 * 0.25 + 4 * 0.75 = 5.
    EXPECT_EQ(into.len, 5);
    EXPECT_EQ(into.lo[0], 990u);
    EXPECT_EQ(into.hi[0], 1004u);
    EXPECT_EQ(into.hi[1], 1600u);
    ASSERT_EQ(into.reads.size(), 3u);
    EXPECT_EQ(into.reads["b"], (SvReadEvidence{7, 7, 7, 7}));   // an existing entry stays
}

// An indel whose ends are near enough covers both ends: a deletion of 50,000 does, one of 150,000
// does not. The other kinds give the surroundings of the first end alone, written here as last
// equal to first.
TEST(SvCandidateRecord, Region)
{
    struct Case {
        SVCandidate c;
        uint32_t first, last;
    } cases[] = {
        {cand(key(0, 1000, true, 0, 151000, false, 0)), 1000, 1000},
        {cand(key(0, 1000, true, 0, 51000, false, 0)), 1000, 51000},
        {cand(key(0, 1000, true, 1, 51000, false, 0)), 1000, 1000},
        {cand(key(0, 1000, true, 0, 51000, true, 0)), 1000, 1000},
        // A long insertion (len above the span) still spans both ranges.
        {cand(key(0, 1000, true, 0, 151000, false, 200000)), 1000, 151000},
        {cand(key(0, 1000, false, 0, 51000, true, 0, false)), 1000, 1000},
    };
    for (Case& x : cases) {
        // The ranges are moved off the positions so that the result shows which of them is used.
        // The second case must give 990 to 51010, while a collapsed one gives 990 to 1000 and
        // ignores the wider second end.
        x.c.lo[0] -= 10;
        x.c.hi[1] += 10;
        int32_t tid = -1;
        uint32_t first = 0, last = 0;
        x.c.region(tid, first, last);
        EXPECT_EQ(tid, 0);
        EXPECT_EQ(first, x.first - 10) << line(x.c);
        EXPECT_EQ(last, x.last == x.first ? x.last : x.last + 10) << line(x.c);
    }
}

// ---- candidate file

SVCandidate full()
{
    SVCandidate c = cand(key(1, 5000, true, 2, 7000, false, -3), 4);
    c.lo[0] = 4990;
    c.hi[0] = 5010;
    c.lo[1] = 6990;
    c.hi[1] = 7020;
    c.cov_mid = 12;
    c.cov_near[0] = 30;
    c.cov_far[0] = 3000000000ull;   // above 2^31 - 1: written as its low 32 bits
    // Zero depth is written as 0, not as a missing value.
    c.cov_near[1] = 0;
    c.cov_far[1] = 7;
    c.var_pos0 = 1.25;
    // Has no exact form with six decimals, so it is written as 0.666667 and shows the rounding of
    // the text format.
    c.var_pos1 = 2.0 / 3;
    c.var_svlen = 0;
    c.status = 6;
    // Added before r1 on purpose: the line lists the reads by name, not in the order of insertion.
    c.reads["r2"] = {5000, 7000, -3, 20000};
    c.reads["r1"] = {4990, 7020, 0, 20000};
    return c;
}

// Fixes the 17 tab-separated columns byte by byte, as the loader depends on their number and
// order. The far depth 3000000000 comes out as 3000000000 - 4294967296 = -1294967296.
TEST(SvCandidateFile, LineFormat)
{
    EXPECT_EQ(line(full()), "2\t5000\t+\t3\t7000\t-\t-3\tS\t4\t4990,5010\t6990,7020\t12\t30,-1294967296\t0,7\t"
                            "1.250000,0.666667,0.000000\t6\tr1:4990:7020:0:20000,r2:5000:7000:-3:20000");
    SVCandidate one = cand(key(0, 1, false, 0, 9, true, 8, false), 1, {"only"});
    EXPECT_EQ(line(one), "1\t1\t-\t1\t9\t+\t8\tR\t1\t1,1\t9,9\t0\t0,0\t0,0\t0.000000,0.000000,0.000000\t0\tonly:1:9:8:0");
    // Without reads the last column holds a dot, so the line keeps its 17 columns and a missing
    // column can still be told from an empty read list.
    one.reads.clear();
    EXPECT_EQ(line(one).substr(line(one).size() - 2), "\t.");
    ScratchDir dir;
    FILE* f = fopen(dir.file("p.txt").c_str(), "w");
    // print() writes the same text as appendLine() and no line feed after it.
    full().print(f, contigs());
    fclose(f);
    EXPECT_EQ(readFile(dir.file("p.txt")), line(full()));
}

// The format loses digits and high bits on the first write. After that the values must be stable:
// what was loaded writes the same bytes again.
TEST(SvCandidateFile, WriteReadWriteIsIdentical)
{
    ScratchDir dir;
    std::deque<SVCandidate> list = {full(), cand(key(0, 1, false, 0, 9, true, 8, false), 1), full()};
    list[2].reads.clear();
    saveCandidates("LongReadSV", dir.file("a.txt"), contigs(), list);
    std::deque<SVCandidate> back;
    loadCandidates("LongReadSV", dir.file("a.txt"), contigs(), back);
    ASSERT_EQ(back.size(), 3u);
    const SVCandidate& c = back[0];
    EXPECT_FALSE(c < list[0] || list[0] < c);
    EXPECT_EQ(c.cnt, 4);
    // Only the low 32 bits survive the file. Both sides are masked because the loaded value may
    // differ above them.
    EXPECT_EQ(c.cov_far[0] & 0xffffffffu, 3000000000ull & 0xffffffffu);
    // An exact comparison is right here: the loaded number comes from the text 0.666667, not from
    // 2.0 / 3.
    EXPECT_EQ(c.var_pos1, 0.666667);
    EXPECT_EQ(c.reads, list[0].reads);
    EXPECT_TRUE(back[2].reads.empty());
    saveCandidates("LongReadSV", dir.file("b.txt"), contigs(), back);
    EXPECT_EQ(readFile(dir.file("a.txt")), readFile(dir.file("b.txt")));
}

TEST(SvCandidateFile, CutOrDamagedFilesEndTheLoadWhileForeignLinesAreSkipped)
{
    const std::string good = line(full());
    // Splits the good line at its tabs, replaces column k (from 0) and joins the columns again.
    // The text after the last tab is added after the loop, so column 16, the reads, can be
    // replaced too. k must be below 17.
    auto replaceField = [&](int k, const std::string& v) {
        std::vector<std::string> f;
        size_t s = 0;
        for (size_t t; (t = good.find('\t', s)) != std::string::npos; s = t + 1)
            f.push_back(good.substr(s, t - s));
        f.push_back(good.substr(s));
        f[(size_t)k] = v;
        std::string out;
        for (size_t i = 0; i < f.size(); ++i)
            out += (i ? "\t" : "") + f[i];
        return out;
    };
    // The line without its last column, cut just before the tab, so each remaining column is whole
    // and only the count gives it away.
    const std::string sixteen = good.substr(0, good.rfind('\t'));
    const std::string half = good.substr(0, good.size() / 2);
    // Counted from the text, so the expected message stays right if full() changes and the middle
    // of the line falls into another column.
    const std::string halfColumns = std::to_string(std::count(half.begin(), half.end(), '\t') + 1);
    ScratchDir dir;
    const std::string path = dir.file("c.txt");
    // No writer writes these: the file is cut or damaged, and a part of it
    // must not pass for the whole. The error names file and line (from 1).
    struct Broken {
        std::string bad, reason;
    } broken[] = {
        {sixteen, "column size 16"},
        {half, "column size " + halfColumns},
        {replaceField(9, "100"), "bnd_pos_tokens 0 length 1"},
        {replaceField(10, "1,2,3"), "bnd_pos_tokens 1 length 3"},
        {replaceField(12, "5"), "bnd_dp_tokens 0 length 1"},
        {replaceField(13, "5,6,7"), "bnd_dp_tokens 1 length 3"},
        {replaceField(14, "1,2"), "var_tokens length 2"},
        // Numbers are read whole within int32.
        {replaceField(1, "1000x"), "pos0 1000x"},
        {replaceField(4, "-"), "pos1 -"},
        {replaceField(6, ""), "len "},
        {replaceField(8, "4 "), "cnt 4 "},
        {replaceField(9, "1,2x"), "bnd_pos 2x"},
        {replaceField(11, "2147483648"), "dp 2147483648"},
        {replaceField(13, "5,six"), "bnd_dp six"},
        {replaceField(14, "1.5,2.0q,3"), "var 2.0q"},
        {replaceField(15, "0x1"), "status 0x1"},
        {replaceField(16, "a:1:2:3:4x"), "reads item a:1:2:3:4x"},
    };
    for (const Broken& c : broken) {
        std::ofstream(path) << good << "\n" << c.bad << "\n" << good << "\n";
        std::deque<SVCandidate> list;
        // The failure must reach the caller through the exception alone; nothing may be printed
        // besides. The capture is read after the try block, when the exception has been handled.
        testing::internal::CaptureStderr();
        try {
            loadCandidates("LongReadSV", path, contigs(), list);
            ADD_FAILURE() << c.bad;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "LongReadSV: parse candidate failed due to " + c.reason + " in file " + path + " at line 2");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.bad;
    }
    // The writer ends every line: a last line without its line feed, cut
    // inside or not, is refused.
    for (const std::string& last : {good, half}) {
        // No line feed is written after last. Even the complete line is refused, because without
        // its end it cannot be told from one that was cut inside the final read item.
        std::ofstream(path) << good << "\n" << good << "\n" << last;
        std::deque<SVCandidate> list;
        try {
            loadCandidates("LongReadSV", path, contigs(), list);
            ADD_FAILURE() << last;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "LongReadSV: Incomplete line (without EOL) in file " + path + " at line 3");
        }
    }
    // A contig the reference lacks, and a read name that holds ':' or ','
    // (the writer warns that it cannot be read back), skip their line only.
    struct Skipped {
        std::string bad, message;
    } skipped[] = {
        {replaceField(0, "chrX"), "Failed to parse tid0 chrX for candidate 1\n"},
        {replaceField(3, "chrY"), "Failed to parse tid1 chrY for candidate 1\n"},
        {replaceField(16, "a:1:2:3:4,b:1:2"), "parse candidate 1 failed due to reads item b:1:2\n"},
        {replaceField(16, "a:b:1:2:3:4"), "parse candidate 1 failed due to reads item a:b:1:2:3:4\n"},
    };
    for (const Skipped& c : skipped) {
        std::ofstream(path) << good << "\n" << c.bad << "\n" << good << "\n";
        // Filled with five entries first. Two after the load means that the old ones were dropped
        // and both good lines around the skipped one were kept.
        std::deque<SVCandidate> list = {full(), full(), full(), full(), full()};
        testing::internal::CaptureStderr();
        loadCandidates("LongReadSV", path, contigs(), list);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.bad;
        EXPECT_EQ(list.size(), 2u) << c.bad;   // the file replaces the list
    }
    std::ofstream(dir.file("d.txt")) << replaceField(16, ".") << "\n" << replaceField(16, "a:1:2:3:4,a:5:6:7:8") << "\n";
    std::deque<SVCandidate> list;
    loadCandidates("LongReadSV", dir.file("d.txt"), contigs(), list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].reads.empty());
    ASSERT_EQ(list[1].reads.size(), 1u);
    EXPECT_EQ(list[1].reads["a"], (SvReadEvidence{5, 6, 7, 8}));   // a later duplicate overwrites
    // What cannot be read as a candidate table is never read as an empty one.
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    // The length 8 is given explicitly because the text holds zero bytes; built from a plain
    // literal the string would end at the first of them.
    std::ofstream(dir.file("binary.bam"), std::ios::binary) << std::string("BAM\1\0\0\0\0", 8) << "\n";
    const struct {
        std::string path, message;
    } unreadable[] = {
        {dir.file("none.txt"),
         "LongReadSV: Failed to open candidate file " + dir.file("none.txt") + ", No such file or directory"},
        {dir.file("folder"), "LongReadSV: Cannot read file " + dir.file("folder") + ": Is a directory"},
        {dir.file("binary.bam"), "LongReadSV: File " + dir.file("binary.bam") + " is not a text file (line 1)"},
    };
    for (const auto& c : unreadable)
        try {
            loadCandidates("LongReadSV", c.path, contigs(), list);
            ADD_FAILURE() << c.path;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
}

TEST(SvCandidateFile, RawLineAndUnwritablePath)
{
    // Two line feeds, to show that further ones at the end of the buffer are accepted and do not
    // become part of the reads column.
    const std::string good = line(full()) + "\n\n";
    SVCandidate c;
    EXPECT_TRUE(SVCandidate::parse(contigs().index, good.data(), good.size(), c, 0));
    EXPECT_EQ(line(c), line(full()));
    testing::internal::CaptureStderr();
    // The length leaves out both line feeds, though they still follow in memory, so parse() must
    // go by the length. The last argument is the line number for the message. Here a broken line
    // gives false and a printed message, not an exception.
    EXPECT_FALSE(SVCandidate::parse(contigs().index, good.data(), good.size() - 2, c, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Incomplete line (without EOL) for line 4 " + line(full()) + "\n");
    try {
        // Even an empty list opens the file, so a bad path is noticed. The type differs from the
        // loader: saving throws InvalidArgument, loading RuntimeError.
        saveCandidates("LongReadSV", "/nonexistent-dir/c.txt", contigs(), {});
        ADD_FAILURE();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "LongReadSV: can't open candidate file /nonexistent-dir/c.txt");
    }
    ScratchDir dir;
    std::deque<SVCandidate> list = {full(), full()};
    list[0].reads["odd:name"] = {};
    list[1].reads["odd,name"] = {};
    testing::internal::CaptureStderr();
    saveCandidates("LongReadSV", dir.file("w.txt"), contigs(), list);
    const std::string err = testing::internal::GetCapturedStderr();
    // One warning for the whole file although two candidates have such names, and the save still
    // completes.
    EXPECT_EQ(err, "WARN: LongReadSV: a read name of the candidate file holds ':' or ',' and cannot be read back\n");
}

// ---- annotation

TEST(SvCandidateAnnotate, NearAndFarBins)
{
    // Bins are 100 bases wide. A '+' end reads the coverage before it and a '-' end the coverage
    // after it, with the far value five bins further away. Indices past either end of the contig
    // are moved to the nearest valid bin.
    Clusterer k;
    for (int i = 0; i < 20; ++i)
        k.coverage[0].push_back(100 + (uint64_t)i);   // bin i reads 100 + i
    const SvCluster c = k.make();
    struct Case {
        SvSignatureKey k;
        uint64_t near0, far0, near1, far1;
    } cases[] = {
        // '+' at 250: near bin 2, far bin 0 (5 flank bins do not fit); '-' at 250: bins 3 and 8.
        {key(0, 250, true, 1, 250, false, 0), 102, 100, 0, 0},
        {key(1, 250, true, 0, 250, false, 0), 0, 0, 103, 108},
        {key(0, 0, true, 1, 0, false, 0), 100, 100, 0, 0},
        {key(0, 1001, true, 1, 0, false, 0), 110, 105, 0, 0},
        // The last bin for both values, and positions beyond it.
        {key(0, 1950, true, 0, 1950, false, 0), 119, 114, 119, 119},
        {key(0, 99999, true, 0, 99999, false, 0), 119, 114, 119, 119},
        {key(0, 1800, true, 0, 1800, false, 0), 117, 112, 119, 119},
    };
    for (const Case& x : cases) {
        // Traced for '+' at 1001: near bin 10 and far bin 5 give 110 and 105. At 1800, on a bin
        // boundary, '+' reads bin 17 and '-' bin 19. At 99999 the near bin is first moved to 19,
        // and the far one is five below that, 14.
        SVCandidate s = cand(x.k, 9);
        c.annotate(s);
        EXPECT_EQ(s.cov_near[0], x.near0) << line(s);
        EXPECT_EQ(s.cov_far[0], x.far0) << line(s);
        EXPECT_EQ(s.cov_near[1], x.near1) << line(s);
        EXPECT_EQ(s.cov_far[1], x.far1) << line(s);
    }
    // Segments are not annotated: the line stays equal to that of a fresh candidate, with
    // coverage, spreads and status at 0.
    SVCandidate seg = cand(key(0, 250, false, 0, 5000, true, 4750, false), 1);
    c.annotate(seg);
    EXPECT_EQ(line(seg), line(cand(key(0, 250, false, 0, 5000, true, 4750, false), 1)));
}

// Bit 1 is set for deep coverage, bit 2 for shallow and bit 4 for too little support, and they add
// up: 6 is shallow with too few, 5 is deep with too few. The support needed fits 1.5 plus a tenth
// of the mean depth: 4.5 at 30, 5.5 at 40, 51.5 at 500.
TEST(SvCandidateAnnotate, StatusBits)
{
    struct Case {
        const char* what;
        std::vector<uint64_t> bins;
        SVCandidate c;
        int32_t status;
        uint64_t mid;
    } cases[] = {
        // Depth 30 only in the middle bin of a deletion: mean 30, 4.5 reads needed.
        {"mid only", std::vector<uint64_t>(100, 0), cand(key(0, 1000, true, 0, 3000, false, 0), 5), 0, 30},
        {"mid only, too few", std::vector<uint64_t>(100, 0), cand(key(0, 1000, true, 0, 3000, false, 0), 4), 4, 30},
        // No depth at all: shallow, and 1.5 reads needed.
        {"empty", std::vector<uint64_t>(100, 0), cand(key(0, 1000, true, 1, 3000, false, 0), 1), 6, 0},
        {"empty, two reads", std::vector<uint64_t>(100, 0), cand(key(0, 1000, true, 1, 3000, false, 0), 2), 2, 0},
        // A breakend at mean 40 needs 5.5 signatures.
        {"bnd 5", std::vector<uint64_t>(100, 40), cand(key(0, 1000, true, 1, 3000, false, 0), 5), 4, 0},
        {"bnd 6", std::vector<uint64_t>(100, 40), cand(key(0, 1000, true, 1, 3000, false, 0), 6), 0, 0},
        // A 9,000-base insertion with reads of 10,000 needs no support.
        {"long ins", std::vector<uint64_t>(100, 40), cand(key(0, 1000, true, 0, 1000, false, 9000), 0), 0, 0},
        {"short ins", std::vector<uint64_t>(100, 40), cand(key(0, 1000, true, 0, 1000, false, 1000), 0), 4, 0},
        {"deep", std::vector<uint64_t>(100, 500), cand(key(0, 1000, true, 1, 3000, false, 0), 60), 1, 0},
        {"deep, few", std::vector<uint64_t>(100, 500), cand(key(0, 1000, true, 1, 3000, false, 0), 5), 5, 0},
        {"shallow", std::vector<uint64_t>(100, 1), cand(key(0, 1000, true, 1, 3000, false, 0), 5), 2, 0},
        // A contig without bins reads depth 0.
        {"no bins", {}, cand(key(0, 1000, true, 1, 3000, false, 0), 5), 2, 0},
    };
    // Bin 20 covers position 2000, the middle of the deletion from 1000 to 3000. The bins around
    // both ends stay at 0, so the depth can come from the middle alone.
    cases[0].bins[20] = cases[1].bins[20] = 30;
    for (Case& x : cases) {
        Clusterer k;
        k.coverage[0] = x.bins;
        // The second contig gets the same depth, so both ends of a breakend see one value. The
        // check for empty bins avoids reading element 0 of an empty vector.
        k.coverage[1] = std::vector<uint64_t>(100, x.bins.empty() ? 0 : x.bins[0]);
        k.make().annotate(x.c);
        EXPECT_EQ(x.c.status, x.status) << x.what;
        EXPECT_EQ(x.c.cov_mid, x.mid) << x.what;
    }
}

TEST(SvCandidateAnnotate, SpreadsOfReads)
{
    Clusterer k;
    SVCandidate c = cand(key(0, 1000, true, 0, 3000, false, 0), 3);
    // The fourth number is the size, and var_svlen is taken from it: the third is 0 for the three
    // reads, so it could not give the 2 expected below.
    c.reads["a"] = {10, 100, 0, 5};
    // The comma operator makes sure annotate() has run before the field is read. With a single
    // read there is no spread to measure.
    EXPECT_EQ((k.make().annotate(c), c.var_pos0), 0);   // one read keeps the value
    c.reads["b"] = {20, 100, 0, 7};
    c.reads["c"] = {30, 100, 0, 9};
    k.make().annotate(c);
    // The sample standard deviation, divided by n - 1: for 10, 20 and 30 the squares sum to 200,
    // 200 / 2 = 100, and the root is 10. Dividing by n would give about 8.16.
    EXPECT_DOUBLE_EQ(c.var_pos0, 10);
    EXPECT_DOUBLE_EQ(c.var_pos1, 0);
    EXPECT_DOUBLE_EQ(c.var_svlen, 2);
}

// ---- clustering

// n junction signatures between contigs 1 and 2, 5 bases apart, with a jump
// of 20,000 after the signature number jumpAfter (0: none).
std::deque<SvEdgeSignature> dense(size_t n, size_t jumpAfter)
{
    std::deque<SvEdgeSignature> s;
    uint32_t p = 1000;
    for (size_t i = 0; i < n; ++i) {
        // The jump comes before signature number jumpAfter (from 0), so exactly jumpAfter
        // signatures lie in front of it and the size of the first group can be read off the
        // argument.
        if (jumpAfter && i == jumpAfter)
            p += 20000;
        // Names are unique, so no two signatures are kept apart for sharing a read.
        s.push_back(sig(key(0, p, true, 1, p, false, 0), "r" + std::to_string(i)));
        p += 5;
    }
    return s;
}

std::vector<std::string> groupLines(const std::string& err)
{
    std::vector<std::string> out;
    // Keeps the group lines and drops what follows a later " : ". The search starts at 20 because
    // "SvCluster::cluster" is 18 characters long and its own separator, which precedes the group
    // count, must stay. Without a later separator the line is kept whole.
    for (const std::string& l : splitLines(err))
        if (l.rfind("SvCluster::cluster", 0) == 0 || l.rfind("cluster_fine group", 0) == 0)
            out.push_back(l.substr(0, l.find(" : ", 20)));
    return out;
}

TEST(SvClusterGroups, CutsAtJumpsOnceLargeEnough)
{
    Clusterer k;
    // Debug level 1 prints the group lines, which are the only view of the grouping from outside.
    k.debug = 1;
    struct Case {
        std::deque<SvEdgeSignature> s;
        std::vector<std::string> groups;
    } cases[] = {
        {dense(2500, 0), {"SvCluster::cluster : 1 groups", "cluster_fine group 0 begin, 2500 signatures"}},
        {dense(2500, 1200),
         {"SvCluster::cluster : 2 groups", "cluster_fine group 0 begin, 1200 signatures",
          "cluster_fine group 1 begin, 1300 signatures"}},
        {dense(2500, 300), {"SvCluster::cluster : 1 groups", "cluster_fine group 0 begin, 2500 signatures"}},
    };
    for (Case& c : cases) {
        std::string err;
        k.cluster(c.s, &err);
        std::vector<std::string> got = groupLines(err);
        // The closing lines of the groups have the same prefix as the opening ones, so they are
        // taken out before the comparison.
        got.erase(std::remove_if(got.begin(), got.end(), [](const std::string& l) { return l.find(" end,") != std::string::npos; }),
                  got.end());
        EXPECT_EQ(got, c.groups);
    }
    // A change of split flag or contig cuts only once 1,000 signatures are in.
    for (size_t at : {500, 1100}) {
        // 0 changes the split flag, 1 the second contig, 2 both contigs. Everything from at
        // onwards is changed, so there is a single place where a cut is possible.
        for (int what = 0; what < 3; ++what) {
            std::deque<SvEdgeSignature> s = dense(1500, 0);
            for (size_t i = at; i < s.size(); ++i) {
                if (what == 0)
                    s[i].isSplit = false;
                else if (what == 1)
                    s[i].bnds[1].tid = 2;
                else
                    s[i].bnds[0].tid = 1, s[i].bnds[1].tid = 2;
            }
            std::string err;
            k.cluster(s, &err);
            EXPECT_EQ(groupLines(err)[0], at < 1000 ? "SvCluster::cluster : 1 groups" : "SvCluster::cluster : 2 groups")
                << at << " " << what;
        }
    }
}

TEST(SvClusterGroups, SmallGroupsAndSelectedGroups)
{
    Clusterer k;
    // Lowers the number of signatures a group needs before it may be cut, so the three signatures
    // near 1000 are enough for the jump to 500000 to open a second group.
    k.param.group_min_size = 3;
    std::deque<SvEdgeSignature> s = dense(3, 0);
    for (int i = 0; i < 2; ++i)
        s.push_back(sig(key(0, 500000 + (uint32_t)i, true, 1, 500000, false, 0), "q" + std::to_string(i)));
    k.debug = 2;
    std::string err;
    std::deque<SVCandidate> out = k.cluster(s, &err);
    // Groups are numbered from 0. The second is formed and reported, and only then skipped for its
    // two signatures, so the sole result comes from the first.
    EXPECT_NE(err.find("cluster_fine group 1 begin, 2 signatures"), std::string::npos);
    EXPECT_NE(err.find("Skip due to low cov\n"), std::string::npos);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].cnt, 3);
    k.debug = 0;
    // Fewer than min_sv_cluster signatures in all: nothing, and no group line.
    k.debug = 1;
    EXPECT_TRUE(k.cluster(dense(2, 0), &err).empty());
    EXPECT_EQ(err, "");
    // With a minimum of 0 an empty input is no longer below the minimum and must still end
    // quietly.
    k.param.min_sv_cluster = 0;
    EXPECT_TRUE(k.cluster({}, &err).empty());
    EXPECT_EQ(err, "");
    k.param.min_sv_cluster = 1;
    k.debug = 0;
    // Only the selected group; beyond the last one, nothing with a warning.
    s.push_back(sig(key(0, 500010, true, 1, 500000, false, 0), "q9"));
    // The third signature near 500000 gives the second group enough support of its own, so either
    // group can be selected and yields one candidate.
    k.param.debug_group = 0;
    out = k.cluster(s);
    ASSERT_EQ(out.size(), 1u);
    // 1000 and 1005 give 1002.5, cut to 1002. With weights 2 and 1 against 1010 that is 1004.67,
    // cut to 1004. Starting with 1005 and 1010 ends at 1004 too, whereas the plain mean would be
    // 1005.
    EXPECT_EQ(out[0].bnds[0].pos, 1004u);   // 1000, 1005 and 1010 merged by weight, truncated
    k.param.debug_group = 1;
    out = k.cluster(s);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].cnt, 3);
    k.param.debug_group = 2;
    EXPECT_TRUE(k.cluster(s, &err).empty());
    EXPECT_EQ(err, "WARN: LongReadSV: debug_group 2 is beyond the last of 2 groups; nothing is clustered\n");
}

TEST(SvClusterFine, JoinsAndNormalisesIndels)
{
    Clusterer k;
    // A single read is then enough for a candidate, so the effect on one or two signatures can be
    // followed exactly.
    k.param.min_sv_cluster = 1;
    // One read, deletions at [1000, 1300) and [1800, 2200): one deletion of
    // type size 700 with 500 read bases, made pure and moved inward by 250.
    std::deque<SVCandidate> out = k.cluster({sig(key(0, 1000, true, 0, 1300, false, 0), "r"),
                                             sig(key(0, 1800, true, 0, 2200, false, 0), "r")});
    ASSERT_EQ(out.size(), 1u);
    // The outer ends 1000 and 2200 span 1200 bases, less the 500 read bases between the deletions:
    // 700. Half of 500 is taken off at either end, giving 1250 and 1950 with len 0. The ranges
    // reach 500 inwards from the outer ends.
    EXPECT_EQ(head(out[0]),
              "1\t1250\t+\t1\t1950\t-\t0\tS\t1\t1000,1500\t1700,2200");
    // The evidence keeps what the read showed, the outer ends and the 500 bases in between, while
    // the candidate itself has been normalised. The last number is the type size.
    EXPECT_EQ(out[0].reads["r"], (SvReadEvidence{1000, 2200, 500, 700}));
    EXPECT_EQ(typeSize(out[0]), 700);
    // 1,500 bases apart: two deletions.
    out = k.cluster({sig(key(0, 1000, true, 0, 1300, false, 0), "r"), sig(key(0, 2800, true, 0, 3100, false, 0), "r")});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(typeSize(out[0]), 300);
    EXPECT_EQ(typeSize(out[1]), 300);
    // Two reads with one 500-base deletion.
    out = k.cluster({sig(key(0, 1000, true, 0, 1500, false, 0), "a"), sig(key(0, 1002, true, 0, 1502, false, 0), "b")});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].cnt, 2);
    EXPECT_EQ(out[0].reads.size(), 2u);
    // An insertion sits at the midpoint of its ends, ranges over both.
    out = k.cluster({sig(key(0, 1000, true, 0, 1010, false, 300), "a")});
    ASSERT_EQ(out.size(), 1u);
    // The size is 300 - 10 = 290. Both ends move to 1005 and len becomes 290, so the span is 0 and
    // the type size is unchanged.
    EXPECT_EQ(head(out[0]), "1\t1005\t+\t1\t1005\t-\t290\tS\t1\t1000,1010\t1000,1010");
    EXPECT_EQ(out[0].reads["a"], (SvReadEvidence{1000, 1010, 300, 290}));
}

TEST(SvClusterFine, SegmentsAndOtherJunctions)
{
    Clusterer k;
    k.param.min_sv_cluster = 1;
    std::deque<SVCandidate> out = k.cluster({
        sig(key(0, 1000, false, 0, 2000, true, 1000, false), "short"),
        sig(key(0, 1000, false, 0, 2001, true, 1001, false), "long"),
        sig(key(0, 5000, true, 1, 9000, false, 40), "bnd"),
        // Pieces overlapping on the read: a negative len, clamped at 0.
        sig(key(0, 10, true, 2, 20, false, -50), "neg"),
    });
    // Four signatures give three candidates: a segment of 1,000 bases is dropped and one of 1,001
    // is kept.
    ASSERT_EQ(out.size(), 3u);
    // Order: segments, then other junctions.
    EXPECT_FALSE(out[0].isSplit);
    EXPECT_EQ(out[0].reads.count("long"), 1u);
    EXPECT_EQ(out[0].reads["long"], (SvReadEvidence{1000, 2001, 1001, 0}));
    // The range of a '+' end runs from its position by len: 10 - 50 is below 0 and becomes 0. The
    // '-' end runs the other way, 20 + 50 = 70. The lower bound is put first in either case.
    EXPECT_EQ(head(out[1]), "1\t10\t+\t3\t20\t-\t-50\tS\t1\t0,10\t20,70");
    // With a positive len both ranges reach inwards: 5000 + 40 = 5040 and 9000 - 40 = 8960.
    EXPECT_EQ(head(out[2]), "1\t5000\t+\t2\t9000\t-\t40\tS\t1\t5000,5040\t8960,9000");
}

TEST(SvClusterTree, SharedReadsNeverMergeButNeighboursScan)
{
    Clusterer k;
    const SvCluster c = k.make();
    std::deque<SVCandidate> in = {cand(key(0, 1000, true, 0, 1500, false, 0), 1, {"r"}),
                                  cand(key(0, 1010, true, 0, 1510, false, 0), 1, {"r"}),
                                  cand(key(0, 1020, true, 0, 1520, false, 0), 1, {"s"})};
    // The tree works on its own copy, so the scan further down gets the untouched input. The
    // statement also declares out, which starts empty.
    std::deque<SVCandidate> tree = in, out;
    c.cluster_tree(tree, out);
    // r with s merges; the other r candidate is then blocked by the shared read.
    ASSERT_EQ(out.size(), 2u);
    // No read is lost or doubled: the three input entries are still there, spread over the two
    // candidates.
    EXPECT_EQ(out[0].reads.size() + out[1].reads.size(), 3u);
    for (const SVCandidate& x : out)
        EXPECT_LE(x.reads.size(), 2u);
    out.clear();
    c.cluster_scan(in, out);
    // The scan does not look at read names, so both candidates of r join. cnt is the sum 3,
    // although only two distinct names are left.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].cnt, 3);
    // The scan compares neighbours, not the growing cluster: a chain merges.
    std::deque<SVCandidate> chain;
    // Neighbours are 1,000 bases apart at one end and 0 at the other: (1000 / 2) / 500 = 1, near
    // enough to merge. The first and the last of the chain are at distance 7.
    for (uint32_t i = 0; i < 8; ++i)
        chain.push_back(cand(key(0, 1000 + 1000 * i, true, 1, 1000, false, 0), 1, {"x" + std::to_string(i)}));
    out.clear();
    c.cluster_scan(chain, out);
    EXPECT_EQ(out.size(), 1u);
    out.clear();
    // 4,000 bases apart: distance 4.
    std::deque<SVCandidate> far = {chain[0], chain[4]};
    c.cluster_scan(far, out);
    EXPECT_EQ(out.size(), 2u);
}

TEST(SvClusterTree, SameResultWithAPool)
{
    std::deque<SvEdgeSignature> s;
    uint32_t seed = 7;
    // A small generator with a fixed seed, so each run clusters the same input. Unsigned overflow
    // wraps by definition. The shift drops the lowest bits, which repeat after few steps in a
    // generator of this kind.
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // Six blocks of 1,200 signatures, 100,000 bases apart: large enough to be cut into groups, so
    // a pool has separate work to run side by side.
    for (int g = 0; g < 6; ++g)
        for (int i = 0; i < 1200; ++i) {
            const uint32_t p = 100000 * (uint32_t)g + 1000 * (uint32_t)(i % 20) + rnd(50);
            // Three consecutive signatures, one deletion, one insertion and one breakend, share a
            // read name, so the rule on shared reads is also in play.
            const std::string r = "g" + std::to_string(g) + "r" + std::to_string(i / 3);
            if (i % 3 == 0)
                s.push_back(sig(key(0, p, true, 0, p + 400 + rnd(20), false, 0), r));
            else if (i % 3 == 1)
                s.push_back(sig(key(0, p, true, 0, p + 10, false, 300 + (int32_t)rnd(30)), r));
            else
                s.push_back(sig(key(0, p, true, 1, p, false, (int32_t)rnd(5)), r));
        }
    // The blocks are cut by comparing one signature with the next, and the loop produces positions
    // that jump back and forth, so they must be in order first.
    std::sort(s.begin(), s.end());
    Clusterer k;
    const std::deque<SVCandidate> one = k.cluster(s);
    ScopedPool pool(4);
    k.pool = &pool.pool;
    const std::deque<SVCandidate> many = k.cluster(s);
    ASSERT_EQ(one.size(), many.size());
    // More candidates than blocks, so the comparison below covers real clusters and cannot pass on
    // empty results.
    ASSERT_GT(one.size(), 6u);
    // Compared by index, so the order of the candidates must not depend on which group finishes
    // first.
    for (size_t i = 0; i < one.size(); ++i)
        EXPECT_EQ(line(one[i]), line(many[i])) << i;
}

// ---- insertions from linked breakends

struct LinkCase {
    // Places are fixed: 0 is X1, 1 is X2 and 2 is the link. generate_sv() changes the list in
    // place and adds new insertions at the end, so the first one is number 3.
    std::deque<SVCandidate> C;
    LinkCase(int32_t linkLen = 3000, int32_t linkCnt = 3)
    {
        // X1 ends at 50,000 on contig 1, L is 3,000 bases of contig 2, X2 starts at 50,010.
        C.push_back(cand(key(0, 50000, true, 1, 10000, false, 0), 3, {"a", "b"}));
        C.push_back(cand(key(0, 50010, false, 1, 13000, true, 0), 3, {"a", "b"}));
        std::vector<std::string> reads;
        for (int i = 0; i < linkCnt; ++i)
            reads.push_back("L" + std::to_string(i));
        // The link is a segment that starts and ends exactly at the contig 2 ends of X1 and X2.
        // Its own reads, L0 and so on, differ from those of the breakends, which shows where the
        // support of an insertion comes from.
        C.push_back(cand(key(1, 10000, false, 1, 13000, true, linkLen, false), linkCnt, reads));
    }
    std::string run(int32_t debug = 0)
    {
        Clusterer k;
        k.debug = debug;
        testing::internal::CaptureStderr();
        k.make().generate_sv(C);
        return testing::internal::GetCapturedStderr();
    }
};

TEST(SvGenerateSv, InsertionBetweenLinkedBreakends)
{
    LinkCase x;
    EXPECT_EQ(x.run(), "Recovered sv : 1\n");
    ASSERT_EQ(x.C.size(), 4u);
    const SVCandidate& n = x.C[3];
    // The breakends leave a gap of 10 on contig 1, so 3,000 linked bases replace 10: size 2990,
    // placed at the midpoint 50005, with both ranges over the whole gap. The count 3 is that of
    // the link.
    EXPECT_EQ(head(n), "1\t50005\t+\t1\t50005\t-\t2990\tS\t3\t50000,50010\t50000,50010");
    EXPECT_EQ(n.reads.size(), 3u);
    EXPECT_EQ(typeSize(n), 2990);
    // Annotated: no coverage here, and a long insertion needs under one read.
    EXPECT_EQ(n.status, 2);
    EXPECT_EQ(x.C[2].cnt, 3);     // the link stays
    // Sizes at the bounds are rejected; one above the lower bound is kept.
    for (auto [len, kept] : {std::pair<int32_t, bool>{50, false}, {51, true}, {20010, false}, {20009, true}}) {
        // The size is len less the gap of 10: 50 gives 40 and 51 gives 41 around the lower bound,
        // 20010 gives 20000 and 20009 gives 19999 around the upper one.
        LinkCase y(len);
        EXPECT_EQ(y.run(), kept ? "Recovered sv : 1\n" : "Recovered sv : 0\n") << len;
    }
    LinkCase few(3000, 2);
    // The same link with two reads instead of three has too little support.
    EXPECT_EQ(few.run(), "Recovered sv : 0\n");
}

TEST(SvGenerateSv, SkippedLinks)
{
    LinkCase twoContigs;
    // The second breakend now leads from the link to contig 3, so the two outer ends lie on
    // different contigs and no insertion can lie between them. The contig 2 end comes first in the
    // key, as it has the lower tid.
    twoContigs.C[1] = cand(key(1, 13000, true, 2, 50010, false, 0), 3, {"a"});
    std::string err = twoContigs.run(2);
    EXPECT_NE(err.find("Skip due to left/right bnd chrome check\n"), std::string::npos);
    EXPECT_NE(err.find("Recovered sv : 0\n"), std::string::npos);
    LinkCase oneOri;
    // Both outer ends are now '+'. An insertion needs one side that ends and one that starts, so
    // the pair is refused.
    oneOri.C[1].bnds[0].ori = true;
    err = oneOri.run(2);
    EXPECT_NE(err.find("Skip due to left/right bnd orientaiton check\n"), std::string::npos);
    LinkCase oneSide;
    // The contig 2 end moves 1,000 bases away from the end of the link, so no breakend is found on
    // the right and the list for that side is empty.
    oneSide.C[1].bnds[1].pos = 14000;
    err = oneSide.run(2);
    EXPECT_NE(err.find("right bnds 0:\n"), std::string::npos);
    EXPECT_NE(err.find("Skip due to bnd sizes\n"), std::string::npos);
}

TEST(SvGenerateSv, NewInsertionsMerge)
{
    // Two links giving one insertion: the second merges into the first.
    LinkCase two;
    SVCandidate link2 = two.C[2];
    // L1 also supports the first link, M1 and M2 are new.
    link2.reads = {{"L1", {}}, {"M1", {}}, {"M2", {}}};
    two.C.push_back(link2);
    // The count covers insertions found, before they are merged, so it is 2 although one candidate
    // is added.
    EXPECT_EQ(two.run(), "Recovered sv : 2\n");
    ASSERT_EQ(two.C.size(), 5u);
    // L0, L1, L2, M1 and M2. Adding the counts would give 6 and count L1 twice.
    EXPECT_EQ(two.C[4].cnt, 5);   // distinct reads
    // An existing split insertion with more reads keeps its position.
    for (int existingReads : {5, 2}) {
        LinkCase x;
        std::vector<std::string> reads;
        for (int i = 0; i < existingReads; ++i)
            reads.push_back("E" + std::to_string(i));
        x.C.push_back(cand(key(0, 50006, true, 0, 50006, false, 2995), existingReads, reads));
        x.run();
        // The recovered insertion goes into the existing entry and adds none.
        ASSERT_EQ(x.C.size(), 4u);
        const SVCandidate& e = x.C[3];
        EXPECT_EQ(e.cnt, existingReads + 3);
        // The position and len are taken whole from the side with more reads, 50006 and 2995 or
        // 50005 and 2990, with no weighted mean in between.
        EXPECT_EQ(e.bnds[0].pos, existingReads == 5 ? 50006u : 50005u);
        EXPECT_EQ(e.len, existingReads == 5 ? 2995 : 2990);
        // The ranges cover both sides whichever position wins: the existing entry had 50006 alone,
        // the recovered one 50000 to 50010.
        EXPECT_EQ(e.lo[0], 50000u);
        EXPECT_EQ(e.hi[1], 50010u);
    }
}

} // namespace
