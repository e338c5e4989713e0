#include "algo/Algo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/TempFile.h"
#include "readdata/reference/Interval.h"

const char* runModeName(int mode)
{
    static const char* const names[] = {"traversal", "sharded traversal", "non-traversal"};
    return mode >= 0 && mode < 3 ? names[mode] : "unknown";
}

Locus stepReadStart(const Shard& s, Locus begin)
{
    if (!s.region || begin != s.region->start)
        return begin;
    const Interval* previous = s.previousRegion;
    if (previous && previous->contig && s.region->contig && strcmp(previous->contig, s.region->contig) == 0)
        return previous->end;
    return 0;
}

std::map<std::string, AlgoBuilder*>& algoRegistry()
{
    // Built on first use, so registration order across translation units is safe.
    static std::map<std::string, AlgoBuilder*> registry;
    return registry;
}

AlgoBuilder::~AlgoBuilder() = default;
Algo::Result::~Result() = default;

Algo::Algo(const AlgoContext& ctx, const std::string& name) : ctx_(&ctx), name_(name) {}

Algo::~Algo() = default;

void Algo::init()
{
    int m = ctx_->runMode;
    if (m >= 0 && m < 32 && (supportedModes_ >> m & 1))
        return;
    char buf[256];
    if (m >= 0 && m < 3)
        snprintf(buf, sizeof buf, "Algo %s does not support %s mode", name_.c_str(), runModeName(m));
    else
        snprintf(buf, sizeof buf, "Algo %s unknown mode %d", name_.c_str(), m);
    throw RuntimeError(buf);
}

void Algo::releaseEngine(Engine* engine) { delete engine; }

std::string Algo::tempfile(const std::string& dir, const std::string& name, int suffixLen)
{
    return makeTempFile(dir, name, suffixLen);
}

Algo::Engine::Engine(const AlgoContext& ctx, Algo& algo) : ctx_(&ctx), algo_(&algo) {}

Algo::Engine::~Engine() = default;

void Algo::Engine::init()
{
    winBegin_ = ctx_->shard.begin;
    winEnd_ = ctx_->shard.end;
}

void Algo::Engine::exec_no_coor()
{
    const Algo& algo = *algo_;
    ALWAYS_ASSERT(!algo.ignoreNoCoor());
}

std::string Algo::Engine::tempfile(const std::string& file, int suffixLen) const
{
    size_t slen = suffixLen;
    ALWAYS_ASSERT(file.size() > (size_t)slen);
    std::string name = file.substr(0, file.size() - slen) + "_" + std::to_string(ctx_->shard.serial) +
                       file.substr(file.size() - slen);
    return Algo::tempfile(algo_->context().tempDir, name, suffixLen);
}
