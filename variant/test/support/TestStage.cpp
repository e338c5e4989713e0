/*
 * Acts as a stage that checks and logs the work it is given, and can fail or stall on demand. Each
 * engine gathers one shard's steps, base counts and text in a Result; its done() hands that over,
 * and the stage's merge() writes it to the files and frees it. Engines do not touch the files
 * themselves, so the text appears in merge order. What the engines share is the lead bookkeeping,
 * which started() and finished() update under leadMutex_. Options are parsed in the constructor,
 * which also opens the files.
 */
#include "TestStage.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "base/OptionSet.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

namespace {

// The constructor looks up the name at the index parse() reports, so entries may change places,
// but a renamed one needs its branch changed too.
const OptionSpec testStageOptions[] = {
    {"modes", 1, 0, "Supported run modes as a bit set (default 7)"},
    {"fail", 1, 0, "Throw in one of: init, exec, merge, done"},
    {"unmapped", 0, 0, "Process unmapped reads"},
    {"bases", 1, 0, "Write each shard's reference bases to this file"},
    {"reads", 1, 0, "Write every fetched read to this file"},
    {"mask", 1, 0, "Read-flag mask of the fetches (default 0)"},
    {"result_size", 1, 0, "Bytes each shard result counts (default 1024)"},
    {"slow_serial", 1, 0, "Shard serial whose engine is slow"},
    {"slow_ms", 1, 0, "Milliseconds that shard's engine sleeps"},
    {nullptr, 0, 0, nullptr},
};

// Base counts in the order A, C, G, T, other.
int baseClass(char b)
{
    // Only upper-case letters match; 'a' and 'N' both count as other.
    switch (b) {
    case 'A': return 0;
    case 'C': return 1;
    case 'G': return 2;
    case 'T': return 3;
    default: return 4;
    }
}

} // namespace

// Filled by one engine, then read and deleted by merge(). size() returns the configured number,
// not the memory the strings use.
class TestStage::Result : public Algo::Result {
public:
    explicit Result(uint64_t size) : size_(size) {}
    uint64_t size() const override { return size_; }

    long steps = 0;
    bool gap = false;   // a step that did not start where the previous one ended
    long counts[5] = {0, 0, 0, 0, 0};
    std::string bases;
    std::string reads;

private:
    uint64_t size_;
};

// Walks one shard. init() must run before the steps, since it makes the Result and sets next_, the
// position where the following step has to begin.
class TestStage::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TestStage& stage) : Algo::Engine(ctx, stage), stage_(stage) {}
    void init() override
    {
        Algo::Engine::init();
        result_ = new Result(stage_.resultSize_);
        next_ = ctx_->shard.begin;
        stage_.started(ctx_->shard.serial);
        if (!ctx_->contig || strcmp(ctx_->contig->name, ctx_->shard.contig) != 0)
            throw RuntimeError("TestStage: shard and contig differ");
    }
    void exec(Locus begin, Locus end) override
    {
        if (stage_.failIn_ == "exec")
            throw RuntimeError("TestStage: failure in exec");
        result_->steps++;
        // In a shard 0-100, steps 0-40 and 50-100 set gap, as 50 is not the expected 40. The flag
        // is not reset, so one bad step marks the whole shard.
        if (begin != next_ || end <= begin || end > ctx_->shard.end)
            result_->gap = true;
        next_ = end;
        // Reads come before the reference check below, so a run without a reference still logs
        // them.
        if (stage_.reads_ && ctx_->reads) {
            std::vector<Read*> list;
            ctx_->reads->fetch(begin, end, stage_.mask_, list);
            char line[512];
            for (Read* r : list) {
                snprintf(line, sizeof line, "%s\t%u\t%u\t%s\t%u\t%u\t%d\n", ctx_->shard.contig, begin, end, r->qname,
                         r->flag, r->pos + 1, r->inputIndex);
                result_->reads += line;
            }
        }
        if (!ctx_->reference)
            return;
        std::vector<char> buf(end - begin);
        int64_t n = ctx_->reference->fetch(ctx_->shard.contig, begin, end, buf.data());
        if (n < 0)
            throw RuntimeError("TestStage: reference fetch failed");
        for (int64_t i = 0; i < n; ++i)
            result_->counts[baseClass(buf[i])]++;
        if (stage_.bases_)
            result_->bases.append(buf.data(), (size_t)n);
    }
    void exec_no_coor() override
    {
        // Counts as a step but leaves next_ at the shard's begin. If no exec() runs, done() finds
        // no gap only when the shard's begin and end are equal.
        result_->steps++;
        if (!stage_.reads_ || !ctx_->reads)
            return;
        std::vector<Read*> list;
        ctx_->reads->fetchAll(stage_.mask_, list);
        // Written for an empty list too, so a batch without reads still shows up.
        result_->reads += "batch\t" + std::to_string(list.size()) + "\n";
        char line[512];
        for (Read* r : list) {
            snprintf(line, sizeof line, "NO_COOR\t0\t0\t%s\t%u\t%u\t%d\n", r->qname, r->flag, r->pos + 1,
                     r->inputIndex);
            result_->reads += line;
        }
    }
    Algo::Result* done() override
    {
        // Stopping early is a gap as well: steps ending at 80 of 100 leave next_ at 80. A shard
        // without steps is not marked; its line shows steps 0.
        if (result_->steps > 0 && next_ != ctx_->shard.end)
            result_->gap = true;
        // The sleep comes before finished(), so this serial stays open while other walkers move on
        // and the lead can grow.
        if (ctx_->shard.serial == stage_.slowSerial_)
            std::this_thread::sleep_for(std::chrono::milliseconds(stage_.slowMs_));
        stage_.finished(ctx_->shard.serial);
        Result* r = result_;
        result_ = nullptr;
        return r;
    }

private:
    TestStage& stage_;
    Result* result_ = nullptr;
    Locus next_ = 0;
};

TestStage::TestStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 7;
    OptionSet set;
    set.add(testStageOptions);
    // Returns before any file is opened; the destructor allows for the null pointers.
    if (ctx.runMode == RUN_HELP) {
        set.printHelp(stderr, "Usage: --algo %s [options] output\n", argv[0]);
        return;
    }
    // getopt keeps its position in a global, so an earlier parse in the same process would make
    // this one start in the middle.
    optind = 1;
    int c, idx;
    while ((c = set.parse(argc, argv, &idx)) != -1) {
        if (c != 0)
            throw InvalidArgument(name_ + ": Unknown option");
        std::string opt = testStageOptions[idx].name;
        // Base 0 also takes hexadecimal and octal: 0x3 gives 3.
        if (opt == "modes")
            supportedModes_ = (uint32_t)strtoul(optarg, nullptr, 0);
        else if (opt == "fail")
            failIn_ = optarg;
        else if (opt == "unmapped")
            unmapped_ = true;
        else if (opt == "bases")
            basesPath_ = optarg;
        else if (opt == "reads")
            readsPath_ = optarg;
        else if (opt == "mask")
            mask_ = (uint32_t)strtoul(optarg, nullptr, 0);
        else if (opt == "result_size")
            resultSize_ = strtoull(optarg, nullptr, 10);
        else if (opt == "slow_serial")
            slowSerial_ = (int32_t)strtol(optarg, nullptr, 10);
        else if (opt == "slow_ms")
            slowMs_ = strtol(optarg, nullptr, 10);
    }
    if (optind != argc - 1)
        throw InvalidArgument(name_ + ": Missing output file");
    output_ = argv[optind];
    out_ = fopen(output_.c_str(), "w");
    if (!out_)
        throw RuntimeError(name_ + ": Failed to open " + output_);
    if (!basesPath_.empty() && !(bases_ = fopen(basesPath_.c_str(), "w")))
        throw RuntimeError(name_ + ": Failed to open " + basesPath_);
    if (!readsPath_.empty() && !(reads_ = fopen(readsPath_.c_str(), "w")))
        throw RuntimeError(name_ + ": Failed to open " + readsPath_);
}

TestStage::~TestStage()
{
    if (out_)
        fclose(out_);
    if (bases_)
        fclose(bases_);
    if (reads_)
        fclose(reads_);
}

void TestStage::init()
{
    Algo::init();
    if (failIn_ == "init")
        throw RuntimeError(name_ + ": failure in init");
}

void TestStage::done()
{
    // Thrown before the closing line is written, so the output of such a run has no "done".
    if (failIn_ == "done")
        throw RuntimeError(name_ + ": failure in done");
    fprintf(out_, "done %ld\n", merged_);
    fflush(out_);
    if (bases_)
        fflush(bases_);
    if (reads_)
        fflush(reads_);
}

void TestStage::merge(const Shard& shard, Algo::Result* result)
{
    Result* r = static_cast<Result*>(result);
    if (failIn_ == "merge")
        throw RuntimeError(name_ + ": failure in merge");
    fprintf(out_, "shard %d %s:%u-%u steps %ld%s bases %ld %ld %ld %ld %ld\n", shard.serial, shard.contig,
            shard.begin, shard.end, r->steps, r->gap ? " gap" : "", r->counts[0], r->counts[1], r->counts[2],
            r->counts[3], r->counts[4]);
    if (bases_)
        fprintf(bases_, "%s\t%u\t%s\n", shard.contig, shard.begin, r->bases.c_str());
    if (reads_)
        fputs(r->reads.c_str(), reads_);
    // Neither merged_ nor the files are locked, so merges have to come one at a time.
    merged_++;
    delete r;
}

Algo::Engine* TestStage::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

void TestStage::reportStats(RunSummary& summary)
{
    summary["merged shards"].push_back(std::to_string(merged_));
    // Read without leadMutex_, so the engines must have finished by now.
    summary["max lead"].push_back(std::to_string(maxLead_));
}

void TestStage::started(int32_t serial)
{
    // With serial 3 the lowest open, starting serial 8 is a lead of 5. The maximum stays when the
    // lowest serial moves on.
    std::lock_guard<std::mutex> lock(leadMutex_);
    maxLead_ = std::max(maxLead_, serial - lowestOpen_);
}

void TestStage::finished(int32_t serial)
{
    std::lock_guard<std::mutex> lock(leadMutex_);
    finishedAhead_.insert(serial);
    // If 4 and 5 finish while 3 is open, they wait in the set; once 3 finishes, the loop removes
    // 3, 4 and 5 and lowestOpen_ becomes 6. This needs serials that start at 0 and leave no holes.
    while (finishedAhead_.count(lowestOpen_))
        finishedAhead_.erase(lowestOpen_++);
}

static TemplateAlgoBuilder<TestStage> testStageBuilder("_TestStage", "_TestStage");
