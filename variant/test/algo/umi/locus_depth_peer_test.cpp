// Depth counts of training intervals against pysam on dwgsim pairs (30x of a
// chromosome 20 stretch, bwa mem): per-position bases equal count_coverage
// with no quality threshold and no read filter, indel classes equal a pysam
// pileup tally, reads running out of the intervals count only inside, and
// touching intervals both count.
#include "algo/umi/LocusStat.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/OpenAlignment.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace UMI_MODEL;

namespace {

const std::string kOracle = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/umi/depth_count_oracle.py";

TEST(LocusDepthPeer, CountsEqualPysam)
{
    // 30x: 4500 pairs of 2 x 100 bases over 30,000 bases.
    Chr20Simulation sim(3000000, 30000, 4500, 11);
    const std::vector<TidInterval> intervals = {
        {0, 1000, 3000}, {0, 5000, 5500}, {0, 5500, 7000}, {0, 20000, 20001}, {0, 29850, 30000}};
    LocusDepthCount depth(intervals, 3);
    std::unique_ptr<BAMHandle> in(openBAMHandle(sim.bam, nullptr, false));
    ASSERT_EQ(in->readHeader(), 0);
    variant::bam1_t* b = nullptr;
    int64_t records = 0;
    while (in->bam_read1(b) > 0) {
        depth.accum(b);
        ++records;
    }
    variant::bam1_destroy(b);
    ASSERT_GE(records, 9000);

    std::vector<std::string> argv = {"/usr/bin/python3", kOracle, sim.bam};
    std::ostringstream ours;
    int64_t indelSites = 0;
    for (const TidInterval& iv : intervals) {
        argv.push_back(sim.contig + ":" + std::to_string(iv.start) + "-" + std::to_string(iv.end));
        for (uint32_t p = iv.start; p < iv.end; ++p) {
            const DepthCount* d = depth.lookup(0, p);
            ASSERT_NE(d, nullptr) << p;
            ours << sim.contig << ' ' << p;
            for (int32_t x : d->base)
                ours << ' ' << x;
            for (int32_t x : d->indel)
                ours << ' ' << x;
            ours << '\n';
            indelSites += d->indel[0] + d->indel[1] + d->indel[3] + d->indel[4] > 0;
        }
    }
    EXPECT_EQ(ours.str(), mustRun(argv));
    EXPECT_GT(indelSites, 0);   // the simulation has indels inside the intervals
    // Positions between the intervals and past them are not counted.
    EXPECT_EQ(depth.lookup(0, 999), nullptr);
    EXPECT_EQ(depth.lookup(0, 3000), nullptr);
    EXPECT_EQ(depth.lookup(0, 20001), nullptr);
    EXPECT_EQ(depth.lookup(0, 30000), nullptr);
}

}  // namespace
