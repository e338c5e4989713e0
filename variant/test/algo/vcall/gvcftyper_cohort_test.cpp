// Joint genotyping of a simulated cohort: three samples with their own
// dwgsim variants on one slice of chromosome 20, each turned into a gVCF by
// bcftools mpileup (its likelihood records with "<*>" written as NON_REF and
// the genotype of the best PL added). The joint calls are compared with the
// truth and with bcftools calling the same reads jointly; the output is read
// by bcftools; its bytes do not depend on threads, shard sizes or a split
// into shard runs merged back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/VcfText.h"

namespace {

const char* kBcftools = "/usr/bin/bcftools";
const char* kSamtools = "/usr/bin/samtools";
const int kSamples = 3;
const int kSliceLength = 40000;

std::vector<std::string> fieldsOf(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string f;
    while (std::getline(in, f, sep))
        out.push_back(f);
    return out;
}

// The mpileup likelihood records as a gVCF: NON_REF for "<*>", the
// definitions a gVCF has, and GT from the smallest PL (diploid).
std::string toGvcf(const std::string& pileup)
{
    std::string out;
    for (const std::string& line : splitLines(pileup)) {
        if (line.rfind("##ALT=<ID=*", 0) == 0) {
            out += "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
                   "##GVCFBlock0-1=minGQ=0(inclusive),maxGQ=1(exclusive)\n"
                   "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
            continue;
        }
        if (line.empty() || line[0] == '#') {
            out += line + "\n";
            continue;
        }
        std::vector<std::string> f = splitTabs(line);
        for (size_t at = f[4].find("<*>"); at != std::string::npos; at = f[4].find("<*>"))
            f[4].replace(at, 3, "<NON_REF>");
        std::vector<std::string> keys = fieldsOf(f[8], ':'), vals = fieldsOf(f[9], ':');
        std::string gt = "./.";
        for (size_t k = 0; k < keys.size() && k < vals.size(); ++k) {
            if (keys[k] != "PL")
                continue;
            std::vector<std::string> pl = fieldsOf(vals[k], ',');
            int best = 0;
            for (size_t g = 1; g < pl.size(); ++g)
                if (std::stol(pl[g]) < std::stol(pl[(size_t)best]))
                    best = (int)g;
            int b = 0;
            while ((b + 1) * (b + 2) / 2 <= best)
                ++b;
            gt = std::to_string(best - b * (b + 1) / 2) + "/" + std::to_string(b);
        }
        f[8] = "GT:" + f[8];
        f[9] = gt + ":" + f[9];
        std::string joined;
        for (const std::string& x : f)
            joined += (joined.empty() ? "" : "\t") + x;
        out += joined + "\n";
    }
    return out;
}

struct Cohort {
    Cohort()
    {
        for (int s = 0; s < kSamples; ++s) {
            sims.push_back(std::make_unique<Chr20Simulation>(3000000, kSliceLength, 6000, 41 + s));
            const std::string id = "s" + std::to_string(s + 1);
            bams.push_back(dir.file(id + ".bam"));
            mustRun({kSamtools, "addreplacerg", "-m", "overwrite_all", "-r", "ID:rg" + id, "-r", "SM:" + id, "-o",
                     bams.back(), sims.back()->bam});
            mustRun({kSamtools, "index", bams.back()});
        }
        ref = sims[0]->ref;
        contig = sims[0]->contig;
        for (int s = 0; s < kSamples; ++s) {
            const std::string pileup =
                mustRun({kBcftools, "mpileup", "-f", ref, "-a", "AD,DP", "-g", "5", "-Ov", bams[(size_t)s]});
            const std::string plain = dir.file("s" + std::to_string(s + 1) + ".g.vcf");
            FILE* f = fopen(plain.c_str(), "w");
            const std::string text = toGvcf(pileup);
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
            mustRun({"/usr/bin/bgzip", "-f", plain});
            mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"});
            gvcfs.push_back(plain + ".gz");
        }
        const std::string mp = dir.file("peer.bcf");
        std::vector<std::string> argv = {kBcftools, "mpileup", "-f", ref, "-a", "AD,DP", "-Ob", "-o", mp};
        argv.insert(argv.end(), bams.begin(), bams.end());
        mustRun(argv);
        peer = dir.file("peer.vcf");
        mustRun({kBcftools, "call", "-mv", "-o", peer, mp});
    }

    ScratchDir dir;
    std::vector<std::unique_ptr<Chr20Simulation>> sims;
    std::vector<std::string> bams, gvcfs;
    std::string ref, contig, peer;
};

// position -> {ALT, per sample GT, per sample DP}
struct Call {
    std::string alt;
    std::vector<std::string> gt;
};

std::map<long, Call> calls(const std::string& vcf)
{
    std::map<long, Call> out;
    for (const std::string& l : splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%ALT[\t%GT]\n", vcf}))) {
        std::vector<std::string> f = splitTabs(l);
        Call c{f[1], {}};
        for (size_t i = 2; i < f.size(); ++i)
            c.gt.push_back(f[i]);
        out.emplace(std::stol(f[0]), c);
    }
    return out;
}

// The truth of one sample: position -> {ALT, "0/1" or "1/1"}.
std::map<long, std::pair<std::string, std::string>> truthOf(const std::string& vcf)
{
    std::map<long, std::pair<std::string, std::string>> out;
    for (const std::string& l : splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%ALT\t%INFO/AF\n", vcf}))) {
        std::vector<std::string> f = splitTabs(l);
        out[std::stol(f[0])] = {f[1], f[2] == "1" || f[2] == "1.0" ? "1/1" : "0/1"};
    }
    return out;
}

// Unphased, ordered genotype text.
std::string normalGt(std::string gt)
{
    std::replace(gt.begin(), gt.end(), '|', '/');
    if (gt.size() == 3 && gt[0] > gt[2])
        std::swap(gt[0], gt[2]);
    return gt;
}

// The ALT a sample's genotype carries ("" for none), by the call's ALT list.
std::string carried(const Call& c, size_t sample)
{
    std::vector<std::string> alts = fieldsOf(c.alt, ',');
    std::string gt = normalGt(c.gt[sample]);
    if (gt.size() != 3 || gt[2] == '.' || gt[2] == '0')
        return "";
    size_t k = (size_t)(gt[2] - '0');
    return k >= 1 && k <= alts.size() ? alts[k - 1] : "";
}

// F1 of the sample's carried (position, ALT) against its truth.
double f1(const std::map<long, Call>& cs, size_t sample, const std::map<long, std::pair<std::string, std::string>>& t)
{
    double tp = 0, fp = 0;
    for (const auto& [pos, c] : cs) {
        std::string alt = carried(c, sample);
        if (alt.empty())
            continue;
        auto it = t.find(pos);
        (it != t.end() && it->second.first == alt ? tp : fp) += 1;
    }
    double fn = (double)t.size() - tp;
    return tp == 0 ? 0 : 2 * tp / (2 * tp + fp + fn);
}

class GVCFtyperCohort : public testing::Test {
protected:
    static void SetUpTestSuite() { data = new Cohort; }
    static void TearDownTestSuite() { delete data; }

    static CommandResult joint(const std::vector<std::string>& driverArgs, const std::vector<std::string>& args,
                               const std::string& out)
    {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", data->ref};
        argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
        argv.insert(argv.end(), {"--algo", "GVCFtyper"});
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(out);
        argv.insert(argv.end(), data->gvcfs.begin(), data->gvcfs.end());
        return runCommand(argv);
    }

    ScratchDir dir;
    static Cohort* data;
};

Cohort* GVCFtyperCohort::data = nullptr;

TEST_F(GVCFtyperCohort, JointCallsMatchTheTruthAndThePeer)
{
    const std::string out = dir.file("joint.vcf.gz");
    CommandResult r = joint({"-t", "4"}, {}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(runCommand({kBcftools, "index", "-f", out}).status, 0);
    CommandResult view = runCommand({kBcftools, "view", "-H", out});
    ASSERT_EQ(view.status, 0);
    EXPECT_EQ(view.err, "");
    const std::map<long, Call> ours = calls(out), peer = calls(data->peer);
    ASSERT_FALSE(ours.empty());
    for (size_t s = 0; s < (size_t)kSamples; ++s) {
        SCOPED_TRACE("sample " + std::to_string(s + 1));
        const auto truth = truthOf(data->sims[s]->truth);
        const double ourF1 = f1(ours, s, truth), peerF1 = f1(peer, s, truth);
        printf("sample %zu: F1 %.4f (bcftools joint call %.4f) over %zu truth sites\n", s + 1, ourF1, peerF1,
               truth.size());
        EXPECT_GE(ourF1, 0.9);
        EXPECT_GE(ourF1, peerF1 - 0.03);
        // Genotypes at the truth sites both call.
        size_t agree = 0, both = 0;
        for (const auto& [pos, t] : truth) {
            auto o = ours.find(pos);
            if (o == ours.end() || carried(o->second, s) != t.first)
                continue;
            ++both;
            agree += normalGt(o->second.gt[s]).substr(0, 1) == t.second.substr(0, 1);
        }
        EXPECT_GE((double)agree, 0.98 * (double)both);
        // Samples without the variant are called hom-ref.
        size_t refCalls = 0, others = 0;
        for (const auto& [pos, c] : ours) {
            if (truth.count(pos))
                continue;
            ++others;
            refCalls += normalGt(c.gt[s]) == "0/0";
        }
        EXPECT_GE((double)refCalls, 0.95 * (double)others);
    }
    // Sites both callers make mostly get the same genotypes.
    size_t same = 0, shared = 0;
    for (const auto& [pos, c] : ours) {
        auto p = peer.find(pos);
        if (p == peer.end() || p->second.alt != c.alt)
            continue;
        for (size_t s = 0; s < (size_t)kSamples; ++s) {
            ++shared;
            same += normalGt(p->second.gt[s]) == normalGt(c.gt[s]);
        }
    }
    EXPECT_GE((double)same, 0.97 * (double)shared);
}

TEST_F(GVCFtyperCohort, CountsAndLengthsAgreeWithBcftools)
{
    const std::string out = dir.file("joint.vcf.gz");
    ASSERT_EQ(joint({"-t", "2"}, {}, out).status, 0);
    const std::string filled = dir.file("filled.vcf");
    mustRun({kBcftools, "+fill-tags", out, "-o", filled, "--", "-t", "AC,AN"});
    const char* fmt = "%POS\t%AC\t%AN\n";
    EXPECT_EQ(mustRun({kBcftools, "query", "-f", fmt, out}), mustRun({kBcftools, "query", "-f", fmt, filled}));
    // AD has one value per allele, PL one per diploid genotype.
    for (const std::string& l :
         splitLines(mustRun({kBcftools, "query", "-f", "%POS\t%REF,%ALT[\t%AD\t%PL]\n", out}))) {
        std::vector<std::string> f = splitTabs(l);
        const size_t n = fieldsOf(f[1], ',').size();
        for (size_t i = 2; i + 1 < f.size(); i += 2) {
            if (f[i] != ".") {
                EXPECT_EQ(fieldsOf(f[i], ',').size(), n) << l;
            }
            if (f[i + 1] != ".") {
                EXPECT_EQ(fieldsOf(f[i + 1], ',').size(), n * (n + 1) / 2) << l;
            }
        }
    }
}

TEST_F(GVCFtyperCohort, OutputIsTheSameForThreadsShardSizesStreamingAndMergedShardRuns)
{
    const std::string base = dir.file("t1.vcf.gz");
    ASSERT_EQ(joint({"-t", "1"}, {}, base).status, 0);
    const std::string expected = dataLines(vcfText(base));
    ASSERT_FALSE(expected.empty());
    const std::string allBase = dir.file("all1.vcf.gz");
    ASSERT_EQ(joint({"-t", "1"}, {"--emit_mode", "all"}, allBase).status, 0);
    const std::string allExpected = dataLines(vcfText(allBase));
    struct Run {
        const char* name;
        std::vector<std::string> driverArgs;
        std::vector<std::string> args;
        bool all; // emit mode "all": compared with the one-thread shard-mode run of that mode
    };
    const Run runs[] = {
        {"t8", {"-t", "8"}, {}, false},
        {"small shards", {"-t", "8", "--traverse_param", "10000/1000"}, {}, false},
        {"large shards", {"-t", "3", "--traverse_param", "1000000/10000"}, {}, false},
        {"all positions", {"-t", "8", "--traverse_param", "7000/500"}, {"--emit_mode", "all"}, true},
        {"streaming t1", {"-t", "1"}, {"--io_threads", "1"}, false},
        {"streaming t8", {"-t", "8"}, {"--io_threads", "2"}, false},
        {"streaming small windows", {"-t", "8", "--traverse_param", "5000/300"},
         {"--io_threads", "3", "--io_qdepth", "2", "--io_winsize", "1000"}, false},
        {"streaming more io threads than inputs", {"-t", "4", "--traverse_param", "20000/2000"},
         {"--io_threads", "8"}, false},
        {"streaming all positions", {"-t", "8", "--traverse_param", "7000/500"},
         {"--emit_mode", "all", "--io_threads", "2"}, true},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const std::string out = dir.file(std::string(run.name) + ".vcf.gz");
        CommandResult r = joint(run.driverArgs, run.args, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dataLines(vcfText(out)), run.all ? allExpected : expected);
        // The index finds records near the slice's end.
        const std::string region = data->contig + ":" + std::to_string(kSliceLength - 5000) + "-";
        EXPECT_EQ(mustRun({"/usr/bin/tabix", out, region}), mustRun({"/usr/bin/tabix", run.all ? allBase : base, region}));
    }
    // Three shard runs merged give the whole run, in both reading modes.
    const int third = kSliceLength / 3;
    const std::vector<std::string> shards = {
        data->contig + ":1-" + std::to_string(third),
        data->contig + ":" + std::to_string(third + 1) + "-" + std::to_string(2 * third),
        data->contig + ":" + std::to_string(2 * third + 1) + "-"};
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--io_threads", "2"}}) {
        SCOPED_TRACE(mode.empty() ? "shard mode" : "streaming");
        std::vector<std::string> parts;
        for (const std::string& shard : shards) {
            parts.push_back(dir.file("part" + std::to_string(parts.size()) + ".vcf.gz"));
            CommandResult r = joint({"-t", "4", "--traverse_param", "5000/500", "--shard", shard}, mode, parts.back());
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string merged = dir.file("merged.vcf.gz");
        std::vector<std::string> argv = {DRIVER_PATH, "-t", "4", "--algo", "GVCFtyper", "--merge", merged};
        argv.insert(argv.end(), parts.begin(), parts.end());
        CommandResult m = runCommand(argv);
        ASSERT_EQ(m.status, 0) << m.err;
        EXPECT_EQ(dataLines(vcfText(merged)), expected);
    }
}

} // namespace
