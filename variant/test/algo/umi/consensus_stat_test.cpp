// Consensus statistics: the printed text of each case and the merge.
#include "algo/umi/ConsensusStat.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

TEST(ConsensusStat, PrintedText)
{
    struct Case {
        const char* name;
        ConsensusStat stat;
        const char* text;
    };
    // Each object fills just the counters its case needs, so the expected text also shows which
    // parts are left out when their counters are zero.
    ConsensusStat empty;
    ConsensusStat duplexOnly;
    duplexOnly.dupNobs = 100;
    duplexOnly.dupNsub = 1;
    ConsensusStat noIndels;
    noIndels.nobs = 1000;
    noIndels.nsub = 5;
    ConsensusStat full;
    // One insertion is enough to print both the insertion and deletion columns, even with ndel 0.
    // Rates divide by the nobs of their own line: 1/200 is 0.005 and 1/3 is 0.333333. Histogram
    // keys come out in rising order whatever the order here.
    full.groupSizeHist = {{2, 1}, {1, 3}};
    full.duplexHist = {{31, 1}, {2, 4}};
    full.nobs = 200;
    full.nsub = 2;
    full.nins = 1;
    full.dupNobs = 3;
    full.dupNdel = 1;
    full.necc[0] = 7;
    // Index i is printed as i + 1, so this is the line for 3, and zero entries such as index 1
    // have no line.
    full.necc[2] = 1;
    ConsensusStat lastNecc;
    lastNecc.necc[9] = 4;
    const Case cases[] = {
        {"all empty", empty, ""},
        {"duplex only", duplexOnly, "duplex consensus stat: nobs 100 nsub 1 sub rate 0.01\n"},
        {"no indels", noIndels, "consensus stat: nobs 1000 nsub 5 sub rate 0.005\n"},
        {"everything", full,
         "group size histogram:\n1\t3\n2\t1\nduplex stat:\n2\t4\n31\t1\n"
         "consensus stat: nobs 200 nsub 2 sub rate 0.01 nins 1 ins rate 0.005 ndel 0 del rate 0\n"
         "duplex consensus stat: nobs 3 nsub 0 sub rate 0 nins 0 ins rate 0 ndel 1 del rate 0.333333\n"
         "necc[1] = 7\nnecc[3] = 1\n"},
        {"only necc index 10", lastNecc, "necc[10] = 4\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // Passing stderr puts the histograms and the rates in one captured text, which also fixes
        // their order.
        c.stat.print(stderr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text) << c.name;
    }
}

TEST(ConsensusStat, HistogramsGoToTheGivenStreamRatesToStandardError)
{
    ConsensusStat s;
    s.groupSizeHist[3] = 2;
    s.nobs = 4;
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    testing::internal::CaptureStderr();
    s.print(out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "consensus stat: nobs 4 nsub 0 sub rate 0\n");
    EXPECT_EQ(readAll(out), "group size histogram:\n3\t2\n");
    fclose(out);
}

TEST(ConsensusStat, AddingMergesCountersAndInsertsMissingKeys)
{
    ConsensusStat a, b;
    a.nobs = 1;
    a.groupSizeHist[1] = 2;
    b.nobs = 2;
    b.ndel = 3;
    b.dupNins = 4;
    b.groupSizeHist = {{1, 1}, {5, 6}};
    b.duplexHist[2] = 1;
    b.necc[4] = 9;
    // Adding twice covers both paths: key 5 is inserted by the first addition and summed by the
    // second, 6 + 6 = 12, while key 1 goes from 2 to 4.
    a += b;
    a += b;
    EXPECT_EQ(a.nobs, 5);
    EXPECT_EQ(a.ndel, 6);
    EXPECT_EQ(a.dupNins, 8);
    EXPECT_EQ(a.groupSizeHist, (std::map<int32_t, int64_t>{{1, 4}, {5, 12}}));
    EXPECT_EQ(a.duplexHist, (std::map<int32_t, int64_t>{{2, 2}}));
    EXPECT_EQ(a.necc[4], 18);
}

}  // namespace
