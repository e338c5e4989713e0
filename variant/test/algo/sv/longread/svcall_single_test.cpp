// Single-candidate calling over the calling kit (see svcall_region_test.cpp)
// with the candidates the stage finds there: the dispatch between region,
// long-deletion and candidate-bases calling, their calls, their windows and
// supporting reads, unsupported junctions and the case file.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/longread/SvCaller.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "support/OpenedBams.h"
#include "support/RunCommand.h"
#include "svcall_kit.h"

namespace {

TEST(SharedData, MakeCallingKit)
{
    EXPECT_FALSE(callingKit().empty());
}

TEST(SharedData, MakeCallingKitCandidates)
{
    EXPECT_FALSE(readFile(callingKitCandidates() + "/cand.txt").empty());
}




// Fixture for calls on one candidate. The suite setup fixes the two paths, the constructor opens
// the data and keeps the candidates with isSplit set, and a test then edits param or a copied
// candidate before handing a lambda to run().
class SvCallSingle : public ::testing::Test {
protected:
    // Runs once before the fixture is first constructed, which matters because the constructor's
    // initializer list already reads kit().
    static void SetUpTestSuite()
    {
        kit() = callingKit();
        candidateFile() = callingKitCandidates() + "/cand.txt";
    }
    static std::string& kit()
    {
        static std::string d;
        return d;
    }
    static std::string& candidateFile()
    {
        static std::string path;
        return path;
    }

    // bams stands before cache in the member list, since cache is built from bams.handles and
    // members are initialised in declaration order.
    SvCallSingle() : bams({kit() + "/hifi.bam"}), cache(bams.handles, {}), reference((kit() + "/ref.fa").c_str())
    {
        reference.getContigs(contigs.list, contigs.index);
        std::deque<SVCandidate> all;
        loadCandidates("LongReadSV", candidateFile(), contigs, all);
        for (const SVCandidate& c : all)
            if (c.isSplit)
                candidates.push_back(c);
    }

    // The passing candidate whose first end lies within 10 bases of pos.
    SVCandidate candidate(uint32_t pos)
    {
        // Adding 10 on either side avoids pos - 10, which would wrap round for an unsigned pos
        // below 10. With pos 29999 the first candidate in list order from 29989 to 30009 is taken.
        for (const SVCandidate& c : candidates)
            if (c.bnds[0].pos + 10 >= pos && c.bnds[0].pos <= pos + 10)
                return c;
        // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
        // recorded and the test goes on with a default candidate.
        ADD_FAILURE() << "no candidate at " << pos;
        return SVCandidate();
    }

    // Runs fn on a fresh engine with the current options, capturing standard error.
    template <class Fn>
    std::string run(Fn fn, FILE* caseFile = nullptr)
    {
        // Built anew on each call from param as it stands, so a test must set debug, call_mode and
        // the like before calling run().
        SvCaller caller(param, &reference, contigs, &cache);
        caller.caseFile = caseFile;
        SvCaller::Engine engine(caller);
        // Capturing starts after construction and ends before the engine is destroyed, so the text
        // is what fn printed. Engine state such as last_loc is gone after run() and has to be
        // checked inside fn.
        testing::internal::CaptureStderr();
        fn(engine);
        return testing::internal::GetCapturedStderr();
    }

    OpenedBams bams;
    ReadCache cache;
    FAHandle reference;
    SvContigs contigs;
    LongReadSV::Param param;
    std::vector<SVCandidate> candidates;
};

TEST_F(SvCallSingle, DispatchAndCalls)
{
    struct Case {
        const char* what;
        uint32_t pos;
        int32_t callMode;
        const char* path;   // the first line of the path taken
        int64_t length;     // of the called allele
    } cases[] = {
        {"5 kb deletion in candidate mode: long-deletion path", 129999, 1, "callLongDelByConsensus ", -5000},
        {"5 kb deletion in region mode: region path", 129999, 0, "Call region ", -5000},
        {"15 kb deletion in candidate mode", 180000, 1, "callLongDelByConsensus ", -15000},
        {"15 kb deletion in region mode", 180000, 0, "callLongDelByConsensus ", -15000},
        {"insertion in candidate mode: candidate bases", 80000, 1, "callCandidateBasesByConsensus ", 2000},
        {"300 bases in candidate mode: candidate bases", 29999, 1, "callCandidateBasesByConsensus ", -300},
        {"insertion in region mode", 80000, 0, "Call region ", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        param.call_mode = c.callMode;
        // Puts 5 kb between the two thresholds: above 2000 in candidate mode, below 10000 in
        // region mode. 15 kb exceeds both and 300 bases neither, hence the different paths in the
        // table.
        param.min_large_del_span = c.callMode == 1 ? 2000 : 10000;
        param.debug = 2;
        std::deque<SVCalledCandidate> out;
        // Three stale entries go in, so a final size of 1 shows that the call replaces the
        // contents of out and does not append.
        out.resize(3);
        const SVCandidate cand = candidate(c.pos);
        const std::string err = run([&](SvCaller::Engine& e) { e.callSingleCanidate(cand, out); });
        EXPECT_EQ(err.rfind(c.path, 0), 0u) << err.substr(0, 200);
        ASSERT_EQ(out.size(), 1u) << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
        ASSERT_EQ(out[0].consensuses.size(), 1u);
        const int64_t got = alleleLength(out[0], 0);
        // Allows 5 percent, rounded down: 250 bases for the 5 kb deletion, 100 for the insertion
        // and 15 for the 300-base deletion.
        EXPECT_LE(std::llabs(got - c.length), std::llabs(c.length) / 20) << got;
    }
}

TEST_F(SvCallSingle, UnsupportedJunctionsAreLeftUncalled)
{
    SVCandidate sameStrand = candidate(29999);
    sameStrand.bnds[1].ori = sameStrand.bnds[0].ori;
    SVCandidate tooLong = candidate(29999);
    tooLong.bnds[1].pos = tooLong.bnds[0].pos + 120000;
    SVCandidate otherContig = candidate(29999);
    otherContig.bnds[1].tid = 1;
    for (const SVCandidate& c : {sameStrand, tooLong, otherContig}) {
        std::deque<SVCalledCandidate> out(1);
        // The comparison covers the whole of standard error, so debug is left at its default here.
        EXPECT_EQ(run([&](SvCaller::Engine& e) { e.callSingleCanidate(c, out); }), "Not support bnd yet!\n");
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(SvCallSingle, LongDeletionWindowsAndSupportingReads)
{
    param.debug = 2;
    const SVCandidate real = candidate(180000);
    // The length that the reads' own lengths are compared with: the distance between the ends less
    // real.len. Widening to int64_t first keeps the subtraction signed.
    const int64_t n = (int64_t)real.bnds[1].pos - real.bnds[0].pos - real.len;
    // Reads absent from the window: diffs 7, 3 and 3; the first 3 is the best.
    SVCandidate fake = real;
    fake.reads.clear();
    // Filled in the order c, a, b but reported as a, b, c. Reads b (n + 3) and c (n - 3) tie at 3,
    // and b wins by coming first.
    fake.reads["c"] = {0, 0, 0, (int32_t)n - 3};
    fake.reads["a"] = {0, 0, 0, (int32_t)n + 7};
    fake.reads["b"] = {0, 0, 0, (int32_t)n + 3};
    std::deque<SVCalledCandidate> out;
    int rc = -1;
    const std::string err = run([&](SvCaller::Engine& e) {
        rc = e.callLongDelByConsensus(fake, out);
        // Without a call last_loc stays 0; the successful call further down sets it to hi + 150.
        EXPECT_EQ(e.last_loc, 0u);
    });
    // The return value is 0 with or without a call, so out is what tells the two apart.
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(out.empty());
    // The windows are measured from the outermost of the four bounds of both ends: 150 bases
    // beyond them for the inner one, 3000 for the outer one. ref_ext_len therefore gains 2 * 150 =
    // 300.
    const int64_t lo = std::min({real.lo[0], real.lo[1], real.hi[0], real.hi[1]});
    const int64_t hi = std::max({real.lo[0], real.lo[1], real.hi[0], real.hi[1]});
    char windows[256];
    snprintf(windows, sizeof windows,
             "pad_support 150,  pad_non_support 3000, s_ext %d e_ext %d ref_ext_len %d, s_ext2 %d e_ext2 %d\n"
             "candidate.read_svlen 3 :\na svlen %d diff 7\nb svlen %d diff 3\nc svlen %d diff 3\n"
             "Best match rname b, min_dist 3\n",
             (int)(lo - 150), (int)(hi + 150), (int)(hi - lo + 300), (int)(lo - 3000), (int)(hi + 3000), (int)n + 7,
             (int)n + 3, (int)n - 3);
    EXPECT_NE(err.find(windows), std::string::npos) << err.substr(0, 600);
    EXPECT_NE(err.find("cluster_acs has (0,"), std::string::npos);

    // A candidate that is no long deletion gets nothing.
    std::deque<SVCalledCandidate> none;
    SVCandidate shortOne = candidate(29999);
    run([&](SvCaller::Engine& e) { EXPECT_EQ(e.callLongDelByConsensus(shortOne, none), 0); });
    EXPECT_TRUE(none.empty());

    // The real candidate is called, half weight for one-sided clips.
    run([&](SvCaller::Engine& e) {
        EXPECT_EQ(e.callLongDelByConsensus(real, out), 0);
        EXPECT_EQ(e.last_loc, (uint32_t)(hi + 150));
    });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].phaseMode, 2);
    EXPECT_GT(out[0].alleleDepths[1], 10);
}

TEST_F(SvCallSingle, CandidateBasesWindowsAndCaseFile)
{
    param.debug = 3;
    param.call_mode = 1;
    // Without the pass flag the length is 0: the inner window uses support_pad only.
    SVCandidate unlinked = candidate(29999);
    unlinked.isSplit = false;
    std::deque<SVCalledCandidate> out;
    std::string err = run([&](SvCaller::Engine& e) { e.callCandidateBasesByConsensus(unlinked, out); });
    EXPECT_NE(err.find("pad_support 30,  pad_non_support 30, "), std::string::npos) << err.substr(0, 400);

    ScratchDir scratch;
    const std::string path = scratch.file("out.vcf.case");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const SVCandidate ins = candidate(80000);
    err = run([&](SvCaller::Engine& e) { EXPECT_EQ(e.callCandidateBasesByConsensus(ins, out), 0); }, f);
    // Flushes the buffered lines to disk; reading the file before this could miss some.
    fclose(f);
    ASSERT_EQ(out.size(), 1u);
    const std::vector<std::string> lines = splitLines(readFile(path));
    ASSERT_FALSE(lines.empty());
    const int32_t s = (int32_t)std::min(ins.lo[0], ins.lo[1]) - 30, e = (int32_t)std::max(ins.hi[0], ins.hi[1]) + 30;
    const std::string head = ">20:" + std::to_string(s) + "_" + std::to_string(e) + ":";
    EXPECT_EQ(lines[0], head + "0");
    // Each cluster: its header, its clips' bases, then its consensus.
    size_t headers = 0;
    for (const std::string& l : lines)
        if (!l.empty() && l[0] == '>') {
            EXPECT_EQ(l.substr(0, head.size()), head);
            ++headers;
        }
    EXPECT_GE(headers, 1u);
    EXPECT_LE(headers, 2u);
    EXPECT_NE(err.find("Best supporting for cluster_acs[0] "), std::string::npos);
}

TEST(SvCallMedianClip, SecondOfEqualLengthsInClipOrder)
{
    struct Case {
        std::vector<int32_t> lengths;
        size_t index;
    } cases[] = {{{100, 80, 120, 100}, 3}, {{100}, 0}, {{50, 40}, 0}, {{7, 7, 7}, 1}, {{3, 1, 2}, 2}};
    // The expected indices match entry size / 2 of a stable ascending sort: 100, 80, 120, 100
    // sorts to 80, 100, 100, 120, entry 2 is the second 100, and that is clip 3. For 50, 40 it is
    // 50, clip 0.
    for (const Case& c : cases) {
        std::vector<AlignedClip> clips;
        for (int32_t n : c.lengths) {
            AlignedClip a;
            a.soff = 10;
            a.eoff = 10 + n;
            clips.push_back(a);
        }
        EXPECT_EQ(medianLengthClip(clips), c.index) << testing::PrintToString(c.lengths);
    }
}

} // namespace
