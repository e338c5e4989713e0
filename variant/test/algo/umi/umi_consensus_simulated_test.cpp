// The consensus caller on simulated UMI families of known truth (written by
// umi_consensus_sim.py with pysam): error rate against the reference, the
// majority rule, BAM output read back by samtools and checked by picard,
// and the same records from 8 threads as from 1.
#include "algo/umi/ConsensusStat.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "algo/umi/UMIParam.h"
#include "algo/umi/UmiModel.h"
#include "algo/umi/UmiTestRecords.h"
#include "algo/umi/umi.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/Read.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

using variant::bam1_t;

namespace {

// Runs the simulator script, reads its BAM back into families and calls a consensus for each
// family twice, on one thread and on eight. The two result sets must match byte for byte. The
// single-threaded set is then written to a BAM, compared with samtools' text, given to picard and
// scored by the same script in its check mode. A Simulation has to outlive the calls made on it,
// since its families point into the reads it owns and the check needs its scratch directory.
const std::string kSim = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/umi/umi_consensus_sim.py";
constexpr ConsensusRegion kUnbounded{INT64_MIN, INT64_MAX};

struct SimFamily {
    std::string name;
    ReadArray reads;
    bool paired = false;
};

// Loads everything in its constructor, where gtest's ASSERT macros cannot be used because they
// return from the function; hence the EXPECT checks. The reads vector owns the records and the
// families hold plain pointers to them.
struct Simulation {
    ScratchDir dir;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<SimFamily> families;

    explicit Simulation(bool events)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", kSim, "sim", dir.path(), "17"};
        if (events)
            argv.push_back("--events");
        CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        std::unique_ptr<BAMHandle> h(openBAMHandle(dir.file("families.bam"), nullptr, false));
        EXPECT_EQ(h->readHeader(), 0);
        bam1_t* b = nullptr;
        while (h->bam_read1(b) > 0)
            reads.emplace_back(new BAMRead(b, nullptr, 0));
        variant::bam1_destroy(b);
        std::map<std::string, std::vector<BAMRead*>> byName;
        for (const auto& read : reads) {
            std::string n(read->qname);
            // Copies of one family share the text before '#'. A name without '#' gives npos, and
            // substr then keeps the whole name.
            byName[n.substr(0, n.find('#'))].push_back(read.get());
        }
        for (auto& [name, members] : byName) {
            // Copy order, first mate before second.
            std::sort(members.begin(), members.end(), [](const BAMRead* a, const BAMRead* b) {
                // Equal names are the mates of one copy and end up side by side, which callOne
                // relies on when it pairs entries i and i + 1. The order is textual, so a copy
                // numbered 10 comes before copy 2.
                int c = std::strcmp(a->qname, b->qname);
                return c != 0 ? c < 0 : (a->flag & 0x80) < (b->flag & 0x80);
            });
            SimFamily f;
            f.name = name;
            // One read's flag decides for the family, so a family has to be all pairs or all
            // singles.
            f.paired = (members.front()->flag & 0x1) != 0;
            f.reads.assign(members.begin(), members.end());
            families.push_back(std::move(f));
        }
    }
};

// The records of one family: single families in one call, pair families
// mates apart with their mate fields brought up to date.
std::vector<bam1_t*> callOne(const UMIConsensusCaller& caller, const SimFamily& f, ConsensusStat& stat)
{
    std::deque<bam1_t*> out;
    if (!f.paired) {
        caller.callFamily(f.name, kUnbounded, f.reads, nullptr, out, stat, nullptr);
    } else {
        std::vector<std::pair<Read*, Read*>> pairs;
        // Six reads give i = 0, 2 and 4, hence three pairs; the bound leaves out a last read that
        // has no partner.
        for (size_t i = 0; i + 1 < f.reads.size(); i += 2)
            pairs.emplace_back(f.reads[i], f.reads[i + 1]);
        caller.callPairs(f.name, kUnbounded, pairs, 0, out, stat, nullptr);
        std::vector<bam1_t*> both(out.begin(), out.end());
        fix_mate_info(both.data(), both.size());
    }
    return std::vector<bam1_t*>(out.begin(), out.end());
}

// Joins the fixed core fields and the variable data block, so a difference in name, CIGAR, bases,
// qualities or tags shows up in one comparison.
std::string recordBytes(const bam1_t* b)
{
    return std::string((const char*)&b->core, sizeof b->core) + std::string((const char*)b->data, (size_t)b->data_len);
}

// Owns the called records, one list per family index. It is handed around by reference, because a
// copy would destroy the same records a second time.
struct Called {
    std::vector<std::vector<bam1_t*>> perFamily;
    ~Called()
    {
        for (auto& v : perFamily)
            for (bam1_t* b : v)
                variant::bam1_destroy(b);
    }
};

// Every family called on `threads` threads sharing one caller, in a
// shuffled order.
void callAll(const UMIConsensusCaller& caller, const Simulation& sim, int threads, uint32_t seed, Called& called)
{
    const size_t n = sim.families.size();
    // Sized before the threads start: each worker then only assigns to existing elements, and the
    // outer vector does not move under the others.
    called.perFamily.assign(n, {});
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ConsensusStat stat;
            // Strides through the shuffled order: of 8 threads, thread 1 takes k = 1, 9, 17 and so
            // on. No family falls to two threads, so the writes need no lock.
            for (size_t k = (size_t)t; k < n; k += (size_t)threads)
                called.perFamily[order[k]] = callOne(caller, sim.families[order[k]], stat);
        });
    for (std::thread& th : pool)
        th.join();
}

std::string writeBam(const Simulation& sim, const Called& called)
{
    std::vector<bam1_t*> sorted;
    for (const auto& v : called.perFamily)
        sorted.insert(sorted.end(), v.begin(), v.end());
    // Stable, so records at equal coordinates stay in family order and the file does not depend on
    // how the sort breaks ties.
    std::stable_sort(sorted.begin(), sorted.end(), bam1_coord_less);
    const std::string bam = sim.dir.file("consensus.bam");
    writeTestBam(bam, sorted, "chr1", 60000, "@RG\tID:rg1\tSM:s1\tLB:lib1\tPL:ILLUMINA\n");
    return bam;
}

// SAM text of our own records: name, flag, position, MAPQ, CIGAR, bases,
// qualities and the BI/BD texts.
std::string ownText(const Called& called)
{
    std::vector<std::string> lines;
    for (const auto& v : called.perFamily)
        for (const bam1_t* b : v) {
            std::string bases((size_t)b->core.l_seq, ' '), quals;
            variant::bam1_seq_unpack(bases.size(), variant::bam1_seq(b), bases.data(), false);
            for (int i = 0; i < b->core.l_seq; ++i)
                quals += (char)(variant::bam1_qual(b)[i] + 33);
            std::ostringstream s;
            s << variant::bam1_qname(b) << '\t' << b->core.flag << '\t' << b->core.pos + 1 << '\t'
              << (int)b->core.qual << '\t' << bam1_cigar_string(b) << '\t' << bases << '\t' << quals;
            // BI goes before BD here, while samtoolsText keeps the order found in the file, so the
            // two texts agree only if the records store BI first.
            for (const char* tag : {"BI", "BD"})
                if (const uint8_t* t = variant::bam1_aux_find(b, tag))
                    s << '\t' << tag << ":Z:" << variant::bam1_aux_to_string(t);
            lines.push_back(s.str());
        }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

std::string samtoolsText(const std::string& bam)
{
    CommandResult r = runCommand({"/usr/bin/samtools", "view", bam});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(r.out)) {
        if (line.empty())
            continue;
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');)
            f.push_back(field);
        // SAM columns 1, 2, 4, 5, 6, 10 and 11; the reference name and the mate columns are left
        // out, as in ownText.
        std::string l = f[0] + '\t' + f[1] + '\t' + f[3] + '\t' + f[4] + '\t' + f[5] + '\t' + f[9] + '\t' + f[10];
        for (size_t i = 11; i < f.size(); ++i)
            if (f[i].compare(0, 3, "BI:") == 0 || f[i].compare(0, 3, "BD:") == 0)
                l += '\t' + f[i];
        lines.push_back(l);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

void checkSimulation(bool events)
{
    Simulation sim(events);
    ASSERT_GE(sim.families.size(), 250u);
    UMIParam param;
    param.init();
    UmiModelParam modelParam;
    UMI_MODEL::UMIBaseErrorModel base(modelParam, "base");
    const double rate = 1e-3;
    base.setFixedModel(&rate, 1);
    modelParam.indel_err_cutoff = 4;
    UMI_MODEL::UMIIndelErrorModel indel(modelParam, "indel");
    // Insertion open and extension, then deletion open and extension.
    const double rates[4] = {1e-4, 0.2, 1e-4, 0.2};
    indel.setFixedModel(rates, 4);
    UMIConsensusCaller caller(param, &base, &indel);

    Called one, eight;
    callAll(caller, sim, 1, 1, one);
    callAll(caller, sim, 8, 2, eight);
    size_t differing = 0;
    for (size_t i = 0; i < one.perFamily.size(); ++i) {
        // Must hold before the inner loop, which indexes both lists with the same k.
        ASSERT_EQ(one.perFamily[i].size(), eight.perFamily[i].size()) << sim.families[i].name;
        for (size_t k = 0; k < one.perFamily[i].size(); ++k)
            differing += recordBytes(one.perFamily[i][k]) != recordBytes(eight.perFamily[i][k]);
    }
    EXPECT_EQ(differing, 0u);

    const std::string bam = writeBam(sim, one);
    EXPECT_EQ(samtoolsText(bam), ownText(one));
    EXPECT_EQ(picardErrors(bam), "");

    CommandResult c = runCommand({"/usr/bin/python3", kSim, "check", sim.dir.path(), bam});
    ASSERT_EQ(c.status, 0) << c.err;
    testing::Test::RecordProperty("rates", c.out);
    double raw = 0, consensus = 0;
    // Starts at -1 so that an unfilled value cannot pass for zero misses.
    int misses = -1, records = 0;
    ASSERT_EQ(std::sscanf(c.out.c_str(), "raw %lf consensus %lf majority_misses %d records %d", &raw, &consensus,
                          &misses, &records),
              4)
        << c.out;
    // Makes sure the simulated reads do contain errors; without this floor the tenfold improvement
    // below would say little. A raw rate of 0.01 asks for a consensus rate of at most 0.001.
    EXPECT_GT(raw, 0.005) << c.out;
    EXPECT_LE(consensus, raw / 10) << c.out;
    EXPECT_EQ(misses, 0) << c.out;
    EXPECT_GE(records, (int)sim.families.size()) << c.out;
}

}  // namespace

TEST(UmiConsensusSimulated, SharedAlignmentFamilies) { checkSimulation(false); }

TEST(UmiConsensusSimulated, FamiliesWithClipsIndelsAndPairs) { checkSimulation(true); }
