// UMI grouping of simulated reads: molecules with known UMIs and PCR copies
// carrying UMI substitutions (written by umi_sim.py with pysam), grouped per
// position at distance 1; nearly every read must end in its molecule's
// family, the same with and without a pool.
#include "algo/umi/BarcodeECCModelByMatch.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/bam1.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/Read.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char* kPython = "/usr/bin/python3";

// The name is cut at its first '#', so "m7#3" gives "m7"; a name without '#' comes back whole,
// because find then returns npos.
std::string moleculeOf(const char* name)
{
    std::string n(name);
    return n.substr(0, n.find('#'));
}

// The clusters hold raw pointers into reads, so they are valid only as long as this object and its
// reads live.
struct Simulated {
    ScratchDir dir;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::map<int64_t, SingleReadCluster> clusters;   // by position

    explicit Simulated(bool strands)
    {
        std::string bam = dir.file("umi.bam");
        std::vector<std::string> argv = {kPython, std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/umi/umi_sim.py", bam,
                                         "11"};
        if (strands)
            argv.push_back("--strands");
        CommandResult r = runCommand(argv);
        // A fatal assertion cannot be used in a constructor, so a failed run is recorded here and
        // execution goes on.
        EXPECT_EQ(r.status, 0) << r.err;
        std::unique_ptr<BAMHandle> h(openBAMHandle(bam, nullptr, false));
        EXPECT_EQ(h->readHeader(), 0);
        variant::bam1_t* b = nullptr;
        while (h->bam_read1(b) > 0)
            reads.emplace_back(new BAMRead(b, nullptr, 0));
        variant::bam1_destroy(b);
        // Clusters are filled only once all reads are loaded. A cluster's molId is its position as
        // text, so no two clusters share one.
        for (const auto& read : reads) {
            SingleReadCluster& c = clusters[read->pos];
            c.pos = read->pos;
            c.molId = std::to_string(read->pos);
            c.reads.push_back(read.get());
        }
    }
};

// Reads in their molecule's home family (the one holding most of its
// reads), counting only families whose majority is that molecule.
double placedFraction(const SingleReadClusterArray& families, size_t total)
{
    std::map<std::string, std::pair<size_t, size_t>> home;   // molecule -> (family, reads there)
    std::vector<std::string> majority(families.size());
    for (size_t f = 0; f < families.size(); ++f) {
        std::map<std::string, size_t> count;
        for (const BAMRead* r : families[f].reads)
            ++count[moleculeOf(r->qname)];
        size_t best = 0;
        for (const auto& [mol, n] : count) {
            // The comparison is strict, so on a tie the majority goes to the molecule whose name
            // sorts first.
            if (n > best) {
                best = n;
                majority[f] = mol;
            }
            auto& h = home[mol];
            // Also strict: with equal counts the earlier family stays the home.
            if (n > h.second)
                h = {f, n};
        }
    }
    size_t placed = 0;
    // With families {A,A,A,B} and {A,B}, both homes are family 0, whose majority is A. Only A's
    // three reads count, giving 3/6 = 0.5.
    for (const auto& [mol, h] : home)
        if (majority[h.first] == mol)
            placed += h.second;
    return (double)placed / (double)total;
}

// Each family becomes text such as "ACGT:r1,r2,". Sets at both levels make the result independent
// of the order of families and of reads within them, so two groupings can be compared directly.
// Reads sharing a name appear once.
std::set<std::string> familyNames(const SingleReadClusterArray& families)
{
    std::set<std::string> out;
    for (const SingleReadCluster& c : families) {
        std::set<std::string> names;
        for (const BAMRead* r : c.reads)
            names.insert(r->qname);
        std::string text = c.umi + ":";
        for (const std::string& n : names)
            text += n + ",";
        out.insert(text);
    }
    return out;
}

TEST(UmiSimulated, ReadsJoinTheirTrueMolecule)
{
    ScopedPool pool(8);
    for (bool strands : {false, true}) {
        Simulated sim(strands);
        // Fatal, so an empty or short simulation ends the test before the fractions divide by the
        // read count.
        ASSERT_GT(sim.reads.size(), 10000u);
        for (int32_t mode : {0, 1, 10, 11}) {
            BarcodeECCModelByMatch model("RX", 1, 0, mode);
            std::vector<Read*> all;
            for (const auto& r : sim.reads)
                all.push_back(r.get());
            // The strand suffix length is checked after prepare has seen all the reads, and before
            // any grouping.
            model.prepare(all, "Dedup");
            ASSERT_EQ(model.strandSuffix(), strands ? 1 : 0);
            // Both arrays collect the families of all positions, so groupSingle has to append to
            // them.
            SingleReadClusterArray serial, pooled;
            for (const auto& [pos, cluster] : sim.clusters) {
                model.groupSingle(cluster, serial, nullptr, nullptr);
                model.groupSingle(cluster, pooled, nullptr, &pool.pool);
            }
            // The divisor is the number of simulated reads, so a read missing from the families
            // counts as misplaced.
            double placed = placedFraction(serial, sim.reads.size());
            EXPECT_GE(placed, 0.99) << "mode " << mode << (strands ? " with strand suffixes" : "");
            EXPECT_EQ(familyNames(pooled), familyNames(serial));
            // Without correction the errors would leave many reads apart.
            BarcodeECCModelBase exact("RX");
            exact.prepare(all, "Dedup");
            SingleReadClusterArray plain;
            for (const auto& [pos, cluster] : sim.clusters)
                exact.groupSingle(cluster, plain, nullptr, nullptr);
            EXPECT_LT(placedFraction(plain, sim.reads.size()), placed);
        }
    }
}

}  // namespace
