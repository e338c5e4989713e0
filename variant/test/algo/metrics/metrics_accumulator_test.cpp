// Accumulator behaviour that BAM input cannot show: base letters outside the
// BAM alphabet, reads of length 0, the OQ accumulators, merges across
// classes.
#include "algo/metrics/BaseDistributionByCycle.h"
#include "algo/metrics/MeanQualityByCycle.h"
#include "algo/metrics/QualDistribution.h"
#include "algo/metrics/QualityYield.h"
#include "readdata/reads/Read.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

namespace {

// A read over caller-owned bases and qualities.
struct TestRead : Read {
    // The object copies seq into text and fills q with one raw quality per base, then points bases
    // and quals into those members. The pointers hold only while this object lives, and a
    // member-wise copy would still point into the source.
    TestRead(const std::string& seq, uint8_t quality, uint16_t f) : text(seq), q(seq.size(), quality)
    {
        bases = (const uint8_t*)text.data();
        quals = q.data();
        len = (int32_t)seq.size();
        flag = f;
    }
    std::string text;
    std::vector<uint8_t> q;
};

// Returns the lines of the first table. An empty table gives an empty vector, while a metric that
// yields no table at all makes at(0) throw.
std::vector<std::string> rows(const ReadMetrics& m)
{
    std::vector<std::vector<std::string>> lines;
    m.getTextOutputs(lines);
    return lines.at(0);
}

std::string title(const ReadMetrics& m)
{
    std::vector<std::string> titles;
    m.getTitles(titles);
    return titles.at(0);
}

}  // namespace

TEST(MetricsAccumulators, BaseClassesOfAnyCase)
{
    BaseDistributionByCycleMetricsBuilder factory({});
    std::unique_ptr<ReadMetrics> m(factory.create());
    // Seven letters, one per cycle: lower-case acgt count as A, C, G and T, while N, R and '.' all
    // fall in the last column. With one read a cycle holds one base, so its column shows 100.
    TestRead r("acgtNR.", 30, 0);
    m->handleRead(&r, "", 0);
    EXPECT_EQ(rows(*m), (std::vector<std::string>{
                            "1\t1\t100.000000\t0.000000\t0.000000\t0.000000\t0.000000",
                            "1\t2\t0.000000\t100.000000\t0.000000\t0.000000\t0.000000",
                            "1\t3\t0.000000\t0.000000\t100.000000\t0.000000\t0.000000",
                            "1\t4\t0.000000\t0.000000\t0.000000\t100.000000\t0.000000",
                            "1\t5\t0.000000\t0.000000\t0.000000\t0.000000\t100.000000",
                            "1\t6\t0.000000\t0.000000\t0.000000\t0.000000\t100.000000",
                            "1\t7\t0.000000\t0.000000\t0.000000\t0.000000\t100.000000",
                        }));
}

TEST(MetricsAccumulators, ZeroLengthReadCountsWithoutBases)
{
    // With no characters, q is empty and quals may be null, so an accumulator has to go by len
    // before it touches either pointer.
    TestRead empty("", 0, 0);
    BaseDistributionByCycleMetricsBuilder bd({});
    MeanQualityByCycleMetricBuilder mq({false, true, false});
    QualityYieldMetricsBuilder qy({});
    for (const ReadMetricsFactory* f : std::initializer_list<const ReadMetricsFactory*>{&bd, &mq, &qy}) {
        std::unique_ptr<ReadMetrics> m(f->create());
        m->handleRead(&empty, "", 0);
        m->finalize();
        EXPECT_EQ(m->count(), 1) << typeid(*m).name();
        // QualityYield is left out because it writes its row of totals even when there is nothing
        // to sum; the other two have one row per cycle and so none here.
        if (f != &qy) {
            EXPECT_TRUE(rows(*m).empty()) << typeid(*m).name();
        }
    }
}

TEST(MetricsAccumulators, OriginalQualityTablesStayEmpty)
{
    TestRead r("ACGT", 30, 0);
    // The third flag is the only difference from the builder in the test above. The read does
    // carry qualities of 30, so an accumulator that fell back on them would show four cycles.
    MeanQualityByCycleMetricBuilder mqFactory({false, true, true});
    std::unique_ptr<ReadMetrics> mq(mqFactory.create());
    mq->handleRead(&r, "", 0);
    EXPECT_EQ(mq->count(), 1);   // counted as a read, no qualities taken
    EXPECT_EQ(title(*mq), "");
    EXPECT_TRUE(rows(*mq).empty());

    QualityDistributionMetricBuilder qdFactory({false, true, false, true});
    std::unique_ptr<ReadMetrics> qd(qdFactory.create());
    qd->handleRead(&r, "", 0);
    // Unlike the mean-quality accumulator above, this one does not count a read it takes no
    // qualities from.
    EXPECT_EQ(qd->count(), 0);
    EXPECT_EQ(title(*qd), "");
    EXPECT_TRUE(rows(*qd).empty());
}

TEST(MetricsAccumulators, MergeAddsCountsAndRefusesAnotherClass)
{
    QualityDistributionMetricBuilder factory({false, true, false, false});
    std::unique_ptr<ReadMetrics> a(factory.create()), b(factory.create());
    // The second read has the reverse-strand flag, which must not keep its bases out of the
    // distribution.
    TestRead r1("ACG", 30, 0), r2("AC", 30, 0x10);
    a->handleRead(&r1, "", 0);
    b->handleRead(&r2, "", 0);
    a->merge(*b);
    // The table counts bases, 3 from r1 and 2 from r2, while count() below counts the two reads.
    EXPECT_EQ(rows(*a), std::vector<std::string>{"30\t5"});
    EXPECT_EQ(a->count(), 2);

    QualityYieldMetricsBuilder other({});
    std::unique_ptr<ReadMetrics> c(other.create());
    // merge takes any ReadMetrics, so a mismatch shows only at run time; it has to throw rather
    // than add up counters of another layout.
    EXPECT_THROW(a->merge(*c), std::bad_cast);
}
