// Calling copy-number segments of the simulated tumor against a panel of its
// eight normals: change points, levels and calls against the truth, the
// tangent-normalised table, the panel's targets only, identical outputs for
// any thread count and shard size, and the refusal of a panel target without
// a factor.
#include "algo/cnv/cnv_stage_inputs.h"

#include "algo/cnv/PanelOfNormals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

using namespace cnvtest;

namespace {

bool fileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

struct SegLine {
    std::string contig;
    long start, end;
    int probes;
    double mean;
    std::string call;
};

std::vector<SegLine> readSegments(const std::string& path)
{
    std::vector<SegLine> out;
    const std::vector<std::string> lines = splitLines(readFile(path));
    for (size_t k = 1; k < lines.size(); ++k) {
        std::istringstream in(lines[k]);
        std::string sample;
        SegLine s;
        in >> sample >> s.contig >> s.start >> s.end >> s.probes >> s.mean >> s.call;
        out.push_back(s);
    }
    return out;
}

struct Truth {
    std::string contig;
    long start, end;
    double ratio;
    std::string call;
};

class CnvCalling : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fx_ = new CnvFixture;
        panelDir_ = new ScratchDir;
        const CommandResult r =
            driver(with(with({"-t", "4", "-r", fx_->file("ref.fa")}, fx_->normals()),
                        {"--algo", "CNV", "--target", fx_->file("targets.bed"), "--create_pon", pon()}));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite()
    {
        delete panelDir_;
        delete fx_;
    }
    static std::string pon() { return panelDir_->file("pon.h5"); }

    CommandResult call(const std::string& out, const std::vector<std::string>& args = {}, const char* bam = "tumor.bam")
    {
        return driver(with(with({"-r", fx_->file("ref.fa"), "-i", fx_->file(bam)}, args),
                           {"--algo", "CNV", "--pon", pon(), out}));
    }

    static CnvFixture* fx_;
    static ScratchDir* panelDir_;
    ScratchDir dir_;
};

CnvFixture* CnvCalling::fx_ = nullptr;
ScratchDir* CnvCalling::panelDir_ = nullptr;

TEST_F(CnvCalling, TumorSegmentsFollowTheTruth)
{
    const std::string out = dir_.file("tumor.seg");
    const CommandResult r = call(out, {"-t", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(splitLines(readFile(out))[0], "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call");

    // Truth per target, in the order of the segment file (reference order).
    std::vector<Truth> truth;
    for (const std::string& line : splitLines(readFile(fx_->file("truth.tsv")))) {
        std::istringstream in(line);
        Truth t;
        int c1, c2;
        in >> t.contig >> t.start >> t.end >> c1 >> c2 >> t.call;
        t.ratio = (c1 + c2) / 2.0;
        t.call = t.call == "loss" ? "-" : t.call == "gain" ? "+" : "0";
        truth.push_back(t);
    }
    // The panel's targets in order (the rows of the tangent-normalised table),
    // each with the truth level at its target of the BED file.
    std::map<std::string, std::pair<std::string, long>> bed;
    for (const std::string& line : splitLines(readFile(fx_->file("targets.bed")))) {
        std::istringstream in(line);
        std::string contig, name;
        long start, end;
        in >> contig >> start >> end >> name;
        bed[name] = {contig, start};
    }
    struct Target {
        std::string contig;
        int level = -1;   // index into truth
    };
    std::vector<Target> targets;
    const std::vector<std::string> rows = splitLines(readFile(out + ".tn.tsv"));
    for (size_t k = 1; k < rows.size(); ++k) {
        std::istringstream in(rows[k]);
        std::string contig, name;
        long start, stop;
        in >> contig >> start >> stop >> name;
        const auto& [bedContig, bedStart] = bed.at(name);
        Target t{bedContig};
        for (size_t j = 0; j < truth.size(); ++j)
            if (truth[j].contig == bedContig && bedStart >= truth[j].start && bedStart < truth[j].end)
                t.level = (int)j;
        ASSERT_GE(t.level, 0) << name;
        targets.push_back(t);
    }
    const std::vector<SegLine> segs = readSegments(out);
    ASSERT_FALSE(segs.empty());
    size_t at = 0;
    std::vector<size_t> cuts, trueCuts;
    std::vector<std::string> problems;
    for (const SegLine& s : segs) {
        ASSERT_LE(at + (size_t)s.probes, targets.size());
        if (at > 0 && targets[at - 1].contig == s.contig)
            cuts.push_back(at);
        std::map<int, int> levels;
        for (size_t k = at; k < at + (size_t)s.probes; ++k)
            ++levels[targets[k].level];
        auto major = std::max_element(levels.begin(), levels.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
        const Truth& t = truth[(size_t)major->first];
        if (s.probes >= 5 && (std::fabs(s.mean - t.ratio) > 0.07 || s.call != t.call))
            problems.push_back(s.contig + ":" + std::to_string(s.start) + " mean " + std::to_string(s.mean) +
                               " call " + s.call);
        if (s.probes > 5 && t.call == "0" && s.call != "0")
            problems.push_back("called neutral stretch " + s.contig + ":" + std::to_string(s.start));
        at += (size_t)s.probes;
    }
    EXPECT_EQ(at, targets.size());
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\n" << readFile(out);
    // True change points: where the ratio of consecutive targets of one
    // contig changes (the copy-neutral LOH is no change).
    for (size_t k = 1; k < targets.size(); ++k)
        if (targets[k].contig == targets[k - 1].contig &&
            truth[(size_t)targets[k].level].ratio != truth[(size_t)targets[k - 1].level].ratio)
            trueCuts.push_back(k);
    ASSERT_EQ(trueCuts.size(), 3u);
    for (size_t c : trueCuts) {
        bool found = false;
        for (size_t d : cuts)
            found = found || (d + 1 >= c && d <= c + 1);
        EXPECT_TRUE(found) << "change point at target " << c << "\n" << readFile(out);
    }
    // No cut where the truth has none, beyond one target.
    for (size_t d : cuts) {
        bool near = false;
        for (size_t c : trueCuts)
            near = near || (d + 1 >= c && d <= c + 1);
        EXPECT_TRUE(near) << "cut at target " << d << "\n" << readFile(out);
    }

    // One row per panel target, under the tumor's column.
    const cnv::PanelOfNormals panel(pon().c_str());
    const std::vector<std::string> tn = splitLines(readFile(out + ".tn.tsv"));
    EXPECT_EQ(tn[0], "contig\tstart\tstop\tname\ttumor");
    EXPECT_EQ((int)tn.size() - 1, panel.logNormals->nRows);
    int probes = 0;
    for (const SegLine& s : segs)
        probes += s.probes;
    EXPECT_EQ(probes, panel.logNormals->nRows);
    EXPECT_FALSE(fileExists(out + "fnt.txt"));
}

TEST_F(CnvCalling, OutputsDoNotDependOnThreadsOrShards)
{
    std::string first;
    int k = 0;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-t", "1"}, {"-t", "8"}, {"-t", "8"}, {"-t", "3", "--traverse_param", "100000/1000"}}) {
        const std::string out = dir_.file("t" + std::to_string(k++) + ".seg");
        const CommandResult r = call(out, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string all = readFile(out) + readFile(out + ".tn.tsv") + readFile(out + ".targetWeights");
        if (first.empty())
            first = all;
        EXPECT_EQ(all, first) << testing::PrintToString(args);
    }
}

TEST_F(CnvCalling, DebugWritesTheDividedCounts)
{
    const std::string out = dir_.file("mn.seg");
    const CommandResult r = call(out, {"-t", "2"}, "mn.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fileExists(out + "fnt.txt"));
    const std::string debug = dir_.file("d.seg");
    const CommandResult d = driver({"-r", fx_->file("ref.fa"), "-i", fx_->file("mn.bam"), "--algo", "CNV", "--pon",
                                    pon(), "--debug", "1", debug});
    ASSERT_EQ(d.status, 0) << d.err;
    const std::vector<std::string> lines = splitLines(readFile(debug + "fnt.txt"));
    const cnv::PanelOfNormals panel(pon().c_str());
    EXPECT_EQ((int)lines.size(), panel.logNormals->nRows + 3);
    EXPECT_NE(d.err.find("Filtering threshold to call variant: "), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("Total number of segments: "), std::string::npos);
    EXPECT_EQ(readFile(debug), readFile(out));
    // The matched normal has no change: every segment is neutral.
    for (const SegLine& s : readSegments(out))
        EXPECT_TRUE(s.probes <= 5 || s.call == "0") << s.contig << ":" << s.start;
}

TEST_F(CnvCalling, PanelTargetWithoutFactorIsRefused)
{
    // The factor of one panel target filed under another name.
    cnv::PanelOfNormals panel(pon().c_str());
    const std::string name = panel.logNormals->targets[3]->name;
    bool renamed = false;
    for (const IntervalList::Target*& t : panel.normalizedCounts->targets)
        if (t->name == name) {
            t = panel.labels->newTarget(t->contig, t->start, t->end, "X" + name);
            renamed = true;
        }
    ASSERT_TRUE(renamed);
    const std::string bad = dir_.file("bad.h5");
    panel.save(bad.c_str());
    const CommandResult r = driver({"-r", fx_->file("ref.fa"), "-i", fx_->file("tumor.bam"), "--algo", "CNV", "--pon",
                                    bad, dir_.file("t.seg")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Error: CNV: the panel of normals has no target factor for target " + name + "."),
              std::string::npos)
        << r.err;
}

} // namespace
