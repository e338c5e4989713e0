// The Kaltrin caller engine's walk on fixture KT: the per-locus counts
// against samtools mpileup, the activity at the seeded somatic events and at
// the germline sites, the pieces of the active regions (through the test
// stage "_KaltrinPieces"), intervals, given alleles, thread counts and shard
// sizes, and the per-shard area-info and haplotype-BAM parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

std::vector<std::string> lines(const std::string& text) { return splitLines(text); }

std::vector<std::string> columns(const std::string& line, char sep = '\t')
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string c; std::getline(in, c, sep);)
        out.push_back(c);
    return out;
}

struct Piece {
    std::string contig;
    long begin, end;   // 1-based, inclusive
    bool operator<(const Piece& o) const { return std::tie(contig, begin, end) < std::tie(o.contig, o.begin, o.end); }
    bool operator==(const Piece& o) const { return contig == o.contig && begin == o.begin && end == o.end; }
};

std::vector<Piece> pieces(const std::string& err)
{
    std::vector<Piece> out;
    for (const std::string& l : lines(err)) {
        const std::vector<std::string> c = columns(l);
        if (c.size() == 5 && c[0] == "piece")
            out.push_back({c[1], std::stol(c[2]), std::stol(c[3])});
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Sites of a VCF: (contig, 1-based position) -> "REF ALT GT" of its first sample.
std::map<std::pair<std::string, long>, std::string> sites(const std::string& vcf, bool genotypes)
{
    std::map<std::pair<std::string, long>, std::string> out;
    const std::string format = genotypes ? "%CHROM\t%POS\t%REF\t%ALT\t[%GT]\n" : "%CHROM\t%POS\t%REF\t%ALT\t.\n";
    for (const std::string& l : lines(mustRun({"/usr/bin/bcftools", "query", "-f", format, vcf}))) {
        const std::vector<std::string> c = columns(l);
        out[{c[0], std::stol(c[1])}] = c[2] + " " + c[3] + " " + c[4];
    }
    return out;
}

// Reference and alternate counts of one samtools mpileup column, and whether
// a read starts, ends or has an indel there (or at the column before).
struct Pile {
    int ref = 0, alt = 0;
    bool edge = false;
};

std::map<long, Pile> mpileup(const std::string& bam, const std::string& ref, const std::string& region, int minMapq)
{
    const std::string out = mustRun({"/usr/bin/samtools", "mpileup", "-B", "-x", "-A", "-q", std::to_string(minMapq),
                                     "-Q", "16", "--ff", "UNMAP,SECONDARY,QCFAIL,DUP", "-f", ref, "-r", region, bam});
    std::map<long, Pile> piles;
    std::set<long> indelNext;
    for (const std::string& l : lines(out)) {
        const std::vector<std::string> c = columns(l);
        if (c.size() < 5)
            continue;
        const long pos = std::stol(c[1]);
        Pile& p = piles[pos];
        p.edge = indelNext.count(pos) > 0;
        const std::string& s = c[4];
        for (size_t i = 0; i < s.size(); ++i) {
            const char ch = s[i];
            if (ch == '^') {
                ++i;
                p.edge = true;
            } else if (ch == '$') {
                p.edge = true;
            } else if (ch == '+' || ch == '-') {
                size_t j = i + 1, n = 0;
                for (; j < s.size() && isdigit((unsigned char)s[j]); ++j)
                    n = n * 10 + (size_t)(s[j] - '0');
                i = j + n - 1;
                p.edge = true;
                indelNext.insert(pos + 1);
            } else if (ch == '*' || ch == '#') {
                p.edge = true;
            } else if (ch == '.' || ch == ',') {
                ++p.ref;
            } else if (isalpha((unsigned char)ch)) {
                ++p.alt;
            }
        }
    }
    return piles;
}

class KaltrinActivity : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fx_ = new KtFixture(buildDir() + "/test-fixtures/kt-tn-150000-7", 150000, 7, "tn");
    }
    static void TearDownTestSuite()
    {
        delete fx_;
        fx_ = nullptr;
    }

    // The pieces-listing stage over both BAMs; the detector is off unless asked.
    static CommandResult run(const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs,
                             const std::string& out, const std::string& dbgloc = "")
    {
        std::vector<std::string> argv;
        if (!dbgloc.empty())
            argv = {"/usr/bin/env", "dbgloc=" + dbgloc};
        argv.push_back(DRIVER_TEST_PATH);
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.insert(argv.end(), {"-r", fx_->ref, "-i", fx_->tumorBam, "-i", fx_->normalBam, "--algo",
                                 "_KaltrinPieces", "--tumor_sample", "T", "--normal_sample", "N"});
        argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
        argv.push_back(out);
        return runCommand(argv);
    }

    static KtFixture* fx_;
    ScratchDir dir_;
};

KtFixture* KaltrinActivity::fx_ = nullptr;

TEST_F(KaltrinActivity, CountsEqualSamtoolsMpileup)
{
    // Every covered position passes the allele-fraction test at 0 and every
    // one with a tumor alternate the tumor-LOD test at 0, so the traces show
    // the tumor counts everywhere and the normal counts at those.
    // The walk covers the traced stretch with a margin: the reads at its
    // ends are those of a run over the whole contig.
    const CommandResult r = run({"-t", "4", "--interval", "a:19001-25000"},
                                {"--min_tumor_allele_frac", "0", "--min_init_tumor_lod", "0", "--disable_detector",
                                 "sv"},
                                dir_.file("out.vcf.gz"), "a:20001-24000#64");
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<long, std::pair<int, int>> tumor, normal;
    for (const std::string& l : lines(r.err)) {
        int a = 0, b = 0;
        long pos = 0;
        char which[8] = {0};
        if (sscanf(l.c_str(), "At locus a:%ld %7[a-z]RefCnt=%d %*[a-z]AltCnt=%d", &pos, which, &a, &b) == 4)
            (std::string(which) == "tumor" ? tumor : normal)[pos] = {a, b};
    }
    ASSERT_GT(tumor.size(), 3000u);
    const std::map<long, Pile> t = mpileup(fx_->tumorBam, fx_->ref, "a:20001-24000", 20);
    const std::map<long, Pile> n = mpileup(fx_->normalBam, fx_->ref, "a:20001-24000", 0);
    size_t compared = 0, comparedNormal = 0;
    for (const auto& [pos, pile] : t) {
        if (pile.edge || pile.ref + pile.alt == 0)
            continue;
        ++compared;
        ASSERT_TRUE(tumor.count(pos)) << pos;
        EXPECT_EQ(tumor[pos], std::make_pair(pile.ref, pile.alt)) << pos;
    }
    for (const auto& [pos, counts] : normal) {
        const auto p = n.find(pos);
        if (p == n.end() || p->second.edge)
            continue;
        ++comparedNormal;
        EXPECT_EQ(counts, std::make_pair(p->second.ref, p->second.alt)) << pos;
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_GT(comparedNormal, 10u);
}

TEST_F(KaltrinActivity, SomaticEventsActiveGermlineSitesNot)
{
    // Trace every seeded somatic event and every germline site the normal
    // carries on contig "a", the stretch walked.
    auto onA = [](std::map<std::pair<std::string, long>, std::string> m) {
        std::erase_if(m, [](const auto& site) { return site.first.first != "a"; });
        return m;
    };
    const auto somatic = onA(sites(fx_->somatic, false));
    const auto germline = onA(sites(fx_->germline, true));
    ASSERT_GT(somatic.size(), 50u);
    std::string dbgloc;
    for (const auto* set : {&somatic, &germline})
        for (const auto& [site, text] : *set) {
            if (set == &germline && text.find('1') == std::string::npos)
                continue;
            dbgloc += (dbgloc.empty() ? "" : ",") + site.first + ":" + std::to_string(site.second) + "-" +
                      std::to_string(site.second);
        }
    dbgloc += "#64";
    const CommandResult r = run({"-t", "8", "--interval", "a"}, {"--disable_detector", "sv"}, dir_.file("out.vcf.gz"), dbgloc);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::pair<std::string, long>> active;
    for (const std::string& l : lines(r.err)) {
        char contig[64];
        long pos = 0;
        if (sscanf(l.c_str(), "Locus %63[^:]:%ld is active", contig, &pos) == 2)
            active.insert({contig, pos});
    }
    const std::vector<Piece> ps = pieces(r.err);
    ASSERT_FALSE(ps.empty());
    for (const Piece& p : ps) {
        EXPECT_LE(p.end - p.begin + 1, 300) << p.contig << ":" << p.begin;
        EXPECT_GE(p.end, p.begin);
    }
    size_t inPiece = 0;
    std::string missed;
    for (const auto& [site, text] : somatic) {
        // An event is active at its first changed base: an SNV's own, an
        // indel's next one.
        const std::vector<std::string> c = columns(text, ' ');
        const long at = c[0].size() == 1 && c[1].size() == 1 ? site.second : site.second + 1;
        const bool covered = std::any_of(ps.begin(), ps.end(), [&](const Piece& p) {
            return p.contig == site.first && p.begin <= at && at <= p.end;
        });
        inPiece += covered;
        if (!covered)
            missed += site.first + ":" + std::to_string(site.second) + " ";
    }
    EXPECT_EQ(inPiece, somatic.size()) << "not in a piece: " << missed;
    size_t heterozygous = 0;
    for (const auto& [site, text] : germline) {
        if (text.find("0|1") == std::string::npos && text.find("1|0") == std::string::npos)
            continue;
        ++heterozygous;
        EXPECT_EQ(active.count(site), 0u) << site.first << ":" << site.second << " " << text;
    }
    EXPECT_GT(heterozygous, 20u);
}

TEST_F(KaltrinActivity, PiecesForThreadCountsShardSizesAndIntervals)
{
    // Over both ends of contig "a": two stretches, each a shard of its own
    // unless cut; 10 kb shards cut them from their starts.
    std::vector<std::vector<Piece>> got;
    std::vector<std::string> evidence;
    const std::vector<std::vector<std::string>> runs = {
        {"-t", "1"}, {"-t", "8"}, {"-t", "8", "--traverse_param", "1000000/1000"},
        {"-t", "8", "--traverse_param", "10000/1000"}};
    const std::vector<long> seams = {10000, 20000, 30000, 130000, 140000};
    for (size_t i = 0; i < runs.size(); ++i) {
        std::vector<std::string> driver = runs[i];
        driver.insert(driver.end(), {"--interval", "a:1-40000,a:120001-150000"});
        const CommandResult r = run(driver, {"--disable_detector", "sv"}, dir_.file("o" + std::to_string(i) + ".vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
        got.push_back(pieces(r.err));
        evidence.emplace_back();
        for (const std::string& l : lines(r.err))
            if (l.rfind("evidence\t", 0) == 0)
                evidence.back() = l;
    }
    // One shard for each stretch: every position is counted once, and the
    // later passes see fewer and fewer of them.
    unsigned long positions = 0, pass2 = 0, pass3 = 0;
    ASSERT_EQ(sscanf(evidence[0].c_str(), "evidence\t%lu\t%lu\t%lu", &positions, &pass2, &pass3), 3) << evidence[0];
    // A stretch's window reaches past its ends by the activity track's
    // extent (400 bases here), except at the contig's ends.
    EXPECT_EQ(positions, 70000u + 2 * 400u);
    EXPECT_LT(pass2, positions);
    EXPECT_LT(pass3, pass2);
    EXPECT_GT(pass3, 0u);
    EXPECT_EQ(evidence[1], evidence[0]);
    EXPECT_EQ(evidence[2], evidence[0]);
    // Windows at both contig ends: pieces from the first bases to the last.
    ASSERT_FALSE(got[0].empty());
    for (const Piece& p : got[0]) {
        EXPECT_EQ(p.contig, "a");
        EXPECT_GE(p.begin, 1);
        EXPECT_LE(p.end, 150000);
    }
    EXPECT_TRUE(std::any_of(got[0].begin(), got[0].end(), [](const Piece& p) { return p.begin > 120000; }));
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[2], got[0]);
    // Away from the seams the active regions are the same.
    auto awayFromSeam = [&](std::vector<Piece> v) {
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const Piece& p) {
                                   return std::any_of(seams.begin(), seams.end(), [&](long s) {
                                       return p.end > s - 1000 && p.begin < s + 1000;
                                   });
                               }),
                v.end());
        return v;
    };
    EXPECT_GT(awayFromSeam(got[0]).size(), 20u);
    EXPECT_EQ(awayFromSeam(got[3]), awayFromSeam(got[0]));

    // Two intervals with a 100-base gap, and given alleles just outside
    // them: the passing one at 35031 activates its surroundings, so a region
    // ends at the interval's end; the filtered one in the gap does not.
    const std::string given = dir_.file("given.vcf");
    {
        std::ofstream(given) << "##fileformat=VCFv4.2\n##contig=<ID=a,length=150000>\n##contig=<ID=b,length=150000>\n"
                                "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                "a\t15031\t.\tN\tC\t.\tLowQual\t.\n"
                                "a\t35031\t.\tN\tC\t.\tPASS\t.\n"
                                "b\t5001\t.\tN\tC\t.\t.\t.\n";
    }
    mustRun({"/usr/bin/bgzip", "-f", given});
    mustRun({"/usr/bin/tabix", "-p", "vcf", given + ".gz"});
    for (const bool withGiven : {false, true}) {
        SCOPED_TRACE(withGiven);
        std::vector<std::string> stage = {"--disable_detector", "sv"};
        if (withGiven)
            stage = {"--given", given + ".gz"};
        const CommandResult r = run({"-t", "4", "--interval", "a:1-15000,a:15101-35000"}, stage,
                                    dir_.file(withGiven ? "g.vcf.gz" : "iv.vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Piece> ps = pieces(r.err);
        ASSERT_FALSE(ps.empty());
        bool endsAt35000 = false;
        for (const Piece& p : ps) {
            SCOPED_TRACE(p.contig + ":" + std::to_string(p.begin) + "-" + std::to_string(p.end));
            EXPECT_EQ(p.contig, "a");
            EXPECT_TRUE(p.end <= 15000 || (p.begin >= 15101 && p.end <= 35000));
            EXPECT_LE(p.end - p.begin + 1, 300);
            endsAt35000 = endsAt35000 || p.end == 35000;
        }
        EXPECT_EQ(endsAt35000, withGiven);
        // Away from the interval ends, the pieces are those of the run
        // over whole contigs.
        auto inner = [](const std::vector<Piece>& v) {
            std::vector<Piece> out;
            for (const Piece& p : v)
                if (p.contig == "a" && (p.end < 14000 || (p.begin > 16000 && p.end < 34000)))
                    out.push_back(p);
            return out;
        };
        EXPECT_GT(inner(ps).size(), 5u);
        EXPECT_EQ(inner(ps), inner(got[0]));
    }
}

TEST_F(KaltrinActivity, AreaInfoAndHaplotypeBamPartsMergedInShardOrder)
{
    const std::string area = dir_.file("area.txt"), bam = dir_.file("hap.bam");
    const CommandResult r = run({"-t", "8", "--traverse_param", "50000/1000"},
                                {"--disable_detector", "sv", "--area_info", area, "--bam_output", bam},
                                dir_.file("out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // One header, then the regions in contig order and ascending starts.
    const std::vector<std::string> rows = splitLines(readFile(area));
    ASSERT_GT(rows.size(), 2u);
    EXPECT_EQ(rows[0], "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\t"
                        "poor_read_ratio\tentropy\thap_cnt\tphase_span");
    std::pair<std::string, long> last{"", -1};
    for (size_t i = 1; i < rows.size(); ++i) {
        const size_t tab = rows[i].find('\t');
        const std::pair<std::string, long> at{rows[i].substr(0, tab), std::stol(rows[i].substr(tab + 1))};
        EXPECT_LE(last, at) << rows[i];
        last = at;
    }
    mustRun({"/usr/bin/samtools", "quickcheck", bam});
    EXPECT_NE(mustRun({"/usr/bin/samtools", "view", "-c", bam}), "0\n");
    // No part is left in the run's folder or beside the outputs.
    EXPECT_EQ(mustRun({"/bin/ls", dir_.path()}), "area.txt\nhap.bam\nhap.bam.bai\nout.vcf.gz\nout.vcf.gz.tbi\n");
}

} // namespace
