// The training pass of LocusCollector end to end: the real driver on UMI
// read pairs simulated with known PCR error rates (umi_training_sim.py), the
// model slots of the score-file header at each mode, the stored base model
// decoded by python3, its rate against a ten-times noisier simulation, the
// shallow case and the thread-count independence of the file.
#include "support/MadeOnce.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* kPython = "/usr/bin/python3";
const std::string kSim = std::string(VARIANT_TEST_SOURCE_DIR) + "/algo/umi/umi_training_sim.py";

// Decodes slot 1 and prints the name length, the name, K and the first rate.
const char* kDecode = R"(import base64, struct, sys
b = base64.b64decode(sys.argv[1], validate=True)
n, = struct.unpack_from('<i', b, 0)
name = b[4:4 + n]
k, = struct.unpack_from('<i', b, 4 + n)
mu = struct.unpack_from('<%dd' % k, b, 8 + n)
assert len(b) == 8 + n + 8 * k
print(n, name.decode('ascii').replace('\0', '\\0'), k, repr(mu[0])))";

struct Simulation {
    std::string ref, bam;
};

const std::map<std::string, std::vector<std::string>> kKinds = {
    {"plain", {"--loci", "30", "--pcr-cycles", "5"}},
    {"strands", {"--loci", "30", "--strands"}},
    {"noisy", {"--loci", "30", "--pcr-cycles", "5", "--pcr-error", "1e-2"}},
    {"shallow", {"--loci", "30", "--shallow"}},
};

// The simulations, made once per version of the simulator and shared by the
// test processes, which read them only.
std::string simulations()
{
    const std::string stamp = "seed 7, simulator " + std::to_string(std::hash<std::string>()(readFile(kSim)));
    return madeOnce("umi-training-run", stamp, [](const std::string& dir) {
        for (const auto& [kind, options] : kKinds) {
            const std::string out = dir + "/" + kind;
            std::vector<std::string> argv = {kPython, kSim, out, "7"};
            argv.insert(argv.end(), options.begin(), options.end());
            std::filesystem::create_directories(out);
            const CommandResult r = runCommand(argv);
            if (r.status != 0)
                throw std::runtime_error(kSim + " failed: " + r.err);
        }
    });
}

class UmiTrainingRun : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sims = new std::map<std::string, Simulation>;
        const std::string dir = simulations();
        for (const auto& [kind, options] : kKinds)
            (*sims)[kind] = {dir + "/" + kind + "/ref.fa", dir + "/" + kind + "/umi.bam"};
    }
    static void TearDownTestSuite() { delete sims; }

    // The score file's header lines and the run's stderr.
    std::pair<std::vector<std::string>, std::string> collect(const std::string& kind,
                                                             const std::vector<std::string>& algoArgs,
                                                             const std::string& threads = "2")
    {
        const Simulation& s = sims->at(kind);
        const std::string out = work.file(kind + "_" + std::to_string(++runs) + ".txt.gz");
        std::vector<std::string> argv = {DRIVER_PATH, "-r", s.ref, "-i", s.bam, "-t", threads,
                                         "--algo", "LocusCollector", "--consensus", "--umi_tag", "RX"};
        argv.insert(argv.end(), algoArgs.begin(), algoArgs.end());
        argv.push_back(out);
        CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        lastLines = splitLines(readGzipFile(out));
        std::vector<std::string> header;
        for (const std::string& line : lastLines)
            if (line.rfind("##", 0) == 0)
                header.push_back(line);
        return {header, r.err};
    }

    static std::map<int, std::string> slots(const std::vector<std::string>& header)
    {
        std::map<int, std::string> out;
        for (const std::string& line : header)
            for (int n = 1; n <= 4; ++n) {
                const std::string key = "##consensus_mod_" + std::to_string(n) + "=";
                if (line.rfind(key, 0) == 0)
                    out[n] = line.substr(key.size());
            }
        return out;
    }

    static std::vector<int> slotNumbers(const std::vector<std::string>& header)
    {
        std::vector<int> out;
        for (const auto& [n, value] : slots(header))
            out.push_back(n);
        return out;
    }

    // python3's view of slot 1: name length, name, K and the first rate.
    static double firstRate(const std::string& value)
    {
        CommandResult r = runCommand({kPython, "-c", kDecode, value});
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream in(r.out);
        int n = 0, k = 0;
        std::string name;
        double mu1 = -1;
        in >> n >> name >> k >> mu1;
        EXPECT_EQ(n, 27);
        EXPECT_EQ(name, "UMIBaseErrorModelByBigData\\0");
        EXPECT_GE(k, 1);
        return mu1;
    }

    static std::map<std::string, Simulation>* sims;
    ScratchDir work;
    int runs = 0;
    std::vector<std::string> lastLines;   // the whole score file of the last run
};

std::map<std::string, Simulation>* UmiTrainingRun::sims = nullptr;

// Under ctest a setup test makes the simulations before the tests below;
// run alone, the first of them does.
TEST(SharedData, MakeUmiTrainingRunSimulations) { EXPECT_FALSE(simulations().empty()); }

TEST_F(UmiTrainingRun, SlotsOfEachModeAndStrandSuffix)
{
    struct Case {
        std::string kind;
        std::vector<std::string> args;
        std::vector<int> slots;
    } cases[] = {
        {"plain", {}, {1}},
        {"strands", {}, {1, 3}},
        {"strands", {"--umi_err_model_mode", "3"}, {1, 2, 3, 4}},
        {"strands", {"--umi_err_model_mode", "2"}, {}},
        {"shallow", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " " + (c.args.empty() ? "" : c.args[1]));
        auto [header, err] = collect(c.kind, c.args);
        EXPECT_EQ(slotNumbers(header), c.slots);
        EXPECT_EQ(err.find("Not enought data. consensus mode is off!\n") != std::string::npos, c.slots.empty())
            << err;
        for (const auto& [n, value] : slots(header))
            EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                      std::string::npos);
    }
}

TEST_F(UmiTrainingRun, BaseRateFollowsTheSimulatedPcrError)
{
    const double plain = firstRate(slots(collect("plain", {}).first)[1]);
    const double noisy = firstRate(slots(collect("noisy", {}).first)[1]);
    EXPECT_GT(plain, 0);
    EXPECT_LT(plain, 0.1);
    // Copies inherit errors down the PCR tree, so the rates are fitted, not
    // the fallback.
    EXPECT_NE(plain, 2e-4);
    EXPECT_GE(noisy, 3 * plain) << plain << " " << noisy;
}

TEST_F(UmiTrainingRun, ScoreFileDoesNotDependOnThreads)
{
    for (const std::string kind : {"strands", "plain"}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(slots(collect(kind, {"--umi_err_model_mode", "3"}, "1").first).empty());
        std::vector<std::string> one = lastLines;
        collect(kind, {"--umi_err_model_mode", "3"}, "8");
        std::vector<std::string> eight = lastLines;
        auto drop = [](std::vector<std::string>& lines) {
            std::erase_if(lines, [](const std::string& l) { return l.rfind("##MirovaneCommandLine.", 0) == 0; });
        };
        drop(one);
        drop(eight);
        EXPECT_EQ(one, eight);
    }
}

}  // namespace
