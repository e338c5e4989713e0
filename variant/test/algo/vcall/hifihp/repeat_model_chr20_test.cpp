// RepeatModel on long reads over 200 kb of human chromosome 20 (Debian's
// vt-examples): pbsim reads at its highest accuracy (99%) aligned by
// minimap2 -ax map-hifi, sorted and indexed. Without a truth, what can be
// known: the model text loads back holding the written values, every entry
// is a distribution whose phred values rise away from the reference count
// by at least the decay at each step, the same bytes come out for any
// thread count and shard size, and the detail histograms equal those of an
// independent pysam model of the repeat scan and the measurement rules
// (support/repeat_oracle.py).
#include "algo/vcall/hifihp/RepeatModel.h"
#include "readdata/io/MemoryIOHandle.h"
#include "support/MadeOnce.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace RepeatUtils;

namespace {

// Made once per build tree (a ctest setup test); this file's code makes
// it, so its text joins the stamp.
struct PbsimChr20 {
    std::string ref, bam;

    PbsimChr20()
    {
        const std::string source = VARIANT_TEST_SOURCE_DIR + "/algo/vcall/hifihp/repeat_model_chr20_test.cpp";
        const std::string dir = madeOnce(
            "repeat-model-pbsim", std::to_string(std::hash<std::string>()(readFile(source))),
            [](const std::string& dir) {
                const std::string ref = dir + "/ref.fa";
                writeChr20Slice(30000000, 200000, "chr20slice", ref);
                // The CLR model is the one whose accuracy can be raised; 0.99 is its cap.
                mustRun({"/usr/bin/pbsim", "--data-type", "CLR", "--depth", "30", "--length-mean", "10000",
                         "--length-sd", "2000", "--length-min", "5000", "--length-max", "15000", "--accuracy-mean",
                         "0.99", "--accuracy-sd", "0", "--accuracy-min", "0.99", "--accuracy-max", "1.0",
                         "--difference-ratio", "10:45:45", "--model_qc", "/usr/share/pbsim/models/model_qc_clr",
                         "--seed", "58", "--prefix", dir + "/sim", ref});
                const std::string sam = mustRun({"/usr/bin/minimap2", "-ax", "map-hifi", "-t", "3", "-R",
                                                 "@RG\\tID:rg\\tSM:s", ref, dir + "/sim_0001.fastq"});
                samToIndexedBam(withHaplotypes(sam), dir + "/pbsim.bam");
            });
        ref = dir + "/ref.fa";
        bam = dir + "/pbsim.bam";
    }

    // HP 1 or 2 on two thirds of the reads (by the number in the name), the
    // rest untagged, for the phased statistics.
    static std::string withHaplotypes(const std::string& sam)
    {
        std::string out;
        for (const std::string& line : splitLines(sam)) {
            out += line;
            const size_t tab = line.find('\t');
            if (!line.empty() && line[0] != '@' && tab != std::string::npos && tab > 0) {
                const int hp = (line[tab - 1] - '0') % 3;
                if (hp)
                    out += "\tHP:i:" + std::to_string(hp);
            }
            out += "\n";
        }
        return out;
    }
};

PbsimChr20& data()
{
    static PbsimChr20* d = new PbsimChr20();
    return *d;
}

TEST(CallerData, MakeRepeatModelReads) { EXPECT_FALSE(data().bam.empty()); }

// Runs the stage; the model text and the sorted detail lines.
void runModel(const std::vector<std::string>& driverArgs, const std::vector<std::string>& algoArgs,
              std::string& model, std::string& detail)
{
    ScratchDir out;
    std::vector<std::string> args = {DRIVER_PATH, "-r", data().ref, "-i", data().bam};
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    args.insert(args.end(), {"--algo", "RepeatModel", "--detail", out.file("d.txt")});
    args.insert(args.end(), algoArgs.begin(), algoArgs.end());
    args.push_back(out.file("m.txt"));
    const CommandResult run = runCommand(args);
    ASSERT_EQ(run.status, 0) << run.err;
    model = readFile(out.file("m.txt"));
    std::vector<std::string> lines = splitLines(readFile(out.file("d.txt")));
    std::sort(lines.begin(), lines.end());
    detail.clear();
    for (const std::string& l : lines)
        detail += l + "\n";
}

Code codeOf(const std::string& context, uint32_t count)
{
    size_t f = 0;
    while (f < context.size() && std::islower((unsigned char)context[f]))
        ++f;
    return Code::encode(context.data(), context.size(), f, (int)(context.size() - 2 * f), 1, (uint32_t)f)
        .withCount(count);
}

struct Line {
    std::string context;
    int count = 0;
    std::map<int, double> values;
};

std::vector<Line> parseModel(const std::string& text)
{
    std::vector<Line> out;
    for (const std::string& l : splitLines(text)) {
        const std::vector<std::string> f = splitTabs(l);
        EXPECT_EQ(f.size(), 5u) << l;
        if (f.size() != 5)
            continue;
        EXPECT_EQ(f[2], "10");
        EXPECT_EQ(f[3], "10");
        Line line{f[0], std::stoi(f[1]), {}};
        for (size_t start = 0; start < f[4].size();) {
            size_t comma = std::min(f[4].find(',', start), f[4].size());
            const std::string item = f[4].substr(start, comma - start);
            line.values[std::stoi(item)] = std::stod(item.substr(item.find(':') + 1));
            start = comma + 1;
        }
        out.push_back(std::move(line));
    }
    return out;
}

// Context and count -> histogram, from sorted detail lines.
std::map<std::string, std::map<int, int>> parseDetail(const std::string& text)
{
    std::map<std::string, std::map<int, int>> out;
    for (const std::string& l : splitLines(text)) {
        const std::vector<std::string> f = splitTabs(l);
        std::map<int, int>& hist = out[f.at(0) + "\t" + f.at(1)];
        for (size_t start = 0; f.size() > 2 && start < f[2].size();) {
            size_t comma = std::min(f[2].find(',', start), f[2].size());
            const std::string item = f[2].substr(start, comma - start);
            hist[std::stoi(item)] = std::stoi(item.substr(item.find(':') + 1));
            start = comma + 1;
        }
    }
    return out;
}

TEST(RepeatModelChr20, ModelIsADistributionThatLoadsBack)
{
    const double step = 10 * std::log10(1.5) - 2e-6;   // the default decay, less the printing
    for (const std::string extension : {"0", "2"}) {
        std::string model, detail;
        runModel({"-t", "8"}, {"--repeat_extension", extension}, model, detail);
        const std::vector<Line> lines = parseModel(model);
        ASSERT_FALSE(lines.empty()) << detail;
        const auto hists = parseDetail(detail);
        bool flanked = false;
        for (const Line& l : lines) {
            const std::string key = l.context + "\t" + std::to_string(l.count);
            flanked = flanked || std::islower((unsigned char)l.context[0]);
            const int lo = l.values.begin()->first, hi = l.values.rbegin()->first;
            // Both sides extend, without gaps, inside the 3 * count bins.
            ASSERT_LT(lo, l.count) << key;
            ASSERT_GT(hi, l.count) << key;
            EXPECT_LT(hi, 3 * l.count) << key;
            EXPECT_EQ((int)l.values.size(), hi - lo + 1) << key;
            double mass = 0;
            for (const auto& [j, v] : l.values) {
                EXPECT_TRUE(std::isfinite(v) && v >= 0) << key << " " << j;
                mass += std::pow(10.0, -v / 10);
                if (j < l.count) {
                    EXPECT_GE(v - l.values.at(j + 1), step) << key << " " << j;
                }
                if (j > l.count) {
                    EXPECT_GE(v - l.values.at(j - 1), step) << key << " " << j;
                }
            }
            EXPECT_NEAR(mass, 1.0, 1e-5) << key;
            if (extension != "0")
                continue;
            // Without flanks an entry is its own histogram's share of each bin.
            const std::map<int, int>& hist = hists.at(key);
            int total = 0;
            for (int j = lo; j <= hi; ++j)
                total += hist.count(j) ? hist.at(j) : 0;
            EXPECT_GE(total, 100) << key;
            for (const auto& [j, v] : l.values)
                EXPECT_NEAR(v, -10 * std::log10((double)hist.at(j) / total), 1e-6) << key << " " << j;
        }
        EXPECT_EQ(flanked, extension != "0");

        // Loaded, every written value is back (completion keeps set values)
        // and every other one is filled with a finite log10 probability.
        Model loaded;
        MemoryIOHandle in(model.data(), (int64_t)model.size());
        ASSERT_TRUE(loaded.load(&in));
        EXPECT_EQ(loaded.maxFlank, (uint32_t)std::stoi(extension));
        for (const Line& l : lines) {
            const Code code = codeOf(l.context, (uint32_t)l.count);
            ASSERT_TRUE(loaded.entries.count(code)) << l.context;
            const std::vector<double>& values = loaded.entries.at(code);
            ASSERT_EQ(values.size(), (size_t)(3 * l.count)) << l.context;
            for (const auto& [j, v] : l.values)
                EXPECT_EQ(values[(size_t)j], -0.1 * v) << l.context << " " << j;
            for (double v : values)
                EXPECT_TRUE(std::isfinite(v) && v <= 1.0) << l.context;
            if (code.flank() != 0)
                continue;
            Model::Match match;
            ASSERT_TRUE(loaded.lookup(code, l.count, match)) << l.context;
            EXPECT_EQ(match.values, &values);
            EXPECT_EQ(match.shift, 0);
        }
    }
}

TEST(RepeatModelChr20, SameOutputForThreadsAndShardSizes)
{
    for (const std::string extension : {"0", "2"}) {
        std::string model, detail;
        runModel({"-t", "1"}, {"--repeat_extension", extension}, model, detail);
        EXPECT_FALSE(model.empty());
        const std::vector<std::vector<std::string>> runs = {
            {"-t", "8"}, {"-t", "8", "--traverse_param", "20000/1000"}, {"-t", "3", "--traverse_param", "7000/300"}};
        for (const std::vector<std::string>& driverArgs : runs) {
            std::string m, d;
            runModel(driverArgs, {"--repeat_extension", extension}, m, d);
            EXPECT_EQ(m, model) << driverArgs.back() << " extension " << extension;
            EXPECT_EQ(d, detail) << driverArgs.back() << " extension " << extension;
        }
    }
}

TEST(RepeatModelChr20, DetailEqualsPysamModel)
{
    const std::vector<std::vector<std::string>> settings = {
        {},
        {"--repeat_extension", "3", "--max_repeat_unit_size", "4", "--min_repeat_count", "3", "--min_map_qual", "30"},
        {"--repeat_extension", "1", "--min_decay", "3", "--phased"},
    };
    for (const std::vector<std::string>& algoArgs : settings) {
        std::string model, detail;
        runModel({"-t", "8"}, algoArgs, model, detail);
        std::vector<std::string> oracle = {"/usr/bin/python3", VARIANT_TEST_SOURCE_DIR + "/support/repeat_oracle.py",
                                           data().ref, data().bam};
        oracle.insert(oracle.end(), algoArgs.begin(), algoArgs.end());
        const std::string expected = mustRun(oracle);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(detail, expected) << (algoArgs.empty() ? "defaults" : algoArgs[1]);
    }
}

}  // namespace
