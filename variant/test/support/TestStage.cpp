#include "TestStage.h"

#include <getopt.h>

#include <cstdlib>

#include "base/Exception.h"
#include "base/OptionSet.h"

namespace {

const OptionSpec testStageOptions[] = {
    {"modes", 1, 0, "Supported run modes as a bit set (default 7)"},
    {"fail", 1, 0, "Throw in one of: init, exec, merge, done"},
    {"unmapped", 0, 0, "Process unmapped reads"},
    {nullptr, 0, 0, nullptr},
};

} // namespace

class TestStage::Result : public Algo::Result {
public:
    long steps = 0;
    Locus first = 0, last = 0;
};

class TestStage::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TestStage& stage) : Algo::Engine(ctx, stage), stage_(stage) {}
    void init() override
    {
        Algo::Engine::init();
        result_ = new Result;
        result_->first = ctx_->shard.begin;
    }
    void exec(Locus begin, Locus end) override
    {
        if (stage_.failIn_ == "exec")
            throw RuntimeError("TestStage: failure in exec");
        result_->steps++;
        result_->last = end;
    }
    void exec_no_coor() override { result_->steps++; }
    Algo::Result* done() override
    {
        Result* r = result_;
        result_ = nullptr;
        return r;
    }

private:
    TestStage& stage_;
    Result* result_ = nullptr;
};

TestStage::TestStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 7;
    OptionSet set;
    set.add(testStageOptions);
    if (ctx.runMode == RUN_HELP) {
        set.printHelp(stderr, "Usage: --algo %s [options] output\n", argv[0]);
        return;
    }
    optind = 1;
    int c, idx;
    while ((c = set.parse(argc, argv, &idx)) != -1) {
        if (c != 0)
            throw InvalidArgument(name_ + ": Unknown option");
        std::string opt = testStageOptions[idx].name;
        if (opt == "modes")
            supportedModes_ = (uint32_t)strtoul(optarg, nullptr, 0);
        else if (opt == "fail")
            failIn_ = optarg;
        else if (opt == "unmapped")
            unmapped_ = true;
    }
    if (optind != argc - 1)
        throw InvalidArgument(name_ + ": Missing output file");
    output_ = argv[optind];
    out_ = fopen(output_.c_str(), "w");
    if (!out_)
        throw RuntimeError(name_ + ": Failed to open " + output_);
}

TestStage::~TestStage()
{
    if (out_)
        fclose(out_);
}

void TestStage::init()
{
    Algo::init();
    if (failIn_ == "init")
        throw RuntimeError(name_ + ": failure in init");
}

void TestStage::done()
{
    if (failIn_ == "done")
        throw RuntimeError(name_ + ": failure in done");
    fprintf(out_, "done %ld\n", merged_);
    fflush(out_);
}

void TestStage::merge(const Shard& shard, Algo::Result* result)
{
    Result* r = static_cast<Result*>(result);
    if (failIn_ == "merge")
        throw RuntimeError(name_ + ": failure in merge");
    fprintf(out_, "shard %d %s:%u-%u steps %ld\n", shard.serial, shard.contig, shard.begin, shard.end, r->steps);
    merged_++;
    delete r;
}

Algo::Engine* TestStage::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

void TestStage::reportStats(RunSummary& summary) { summary["merged shards"].push_back(std::to_string(merged_)); }

static TemplateAlgoBuilder<TestStage> testStageBuilder("_TestStage", "_TestStage");
