// A test-only Quenlith ("_QuenlithGiven") that lists the given alleles of
// every region before it is called, on standard error: per position
// "G TAB contig TAB pos + 1" then " REF>ALT" per entry (ALT "." for a record
// whose ALTs were all dropped) and a newline. Options and output are the
// Quenlith's.
#include <mutex>
#include <string>

#include "algo/vcall/HaplotyperEngine.h"
#include "algo/vcall/Quenlith.h"

namespace {

class GivenEngine : public Haplotyper::Engine {
public:
    using Haplotyper::Engine::Engine;

    void finishTask(Haplotyper::AssemblyTask& task) override
    {
        std::string text;
        for (const auto& [pos, alleles] : task.given) {
            text += "G\t" + std::string(task.contig) + "\t" + std::to_string(pos + 1);
            for (const GivenAllele& a : alleles)
                text += " " + a.ref + ">" + (a.alt.empty() ? "." : a.alt);
            text += "\n";
        }
        {
            std::lock_guard<std::mutex> lock(haplotyperDebugMutex());
            fputs(text.c_str(), stderr);
        }
        Haplotyper::Engine::finishTask(task);
    }
};

class GivenStage : public Quenlith {
public:
    using Quenlith::Quenlith;

    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new GivenEngine(ctx, *this); }
};

TemplateAlgoBuilder<GivenStage> givenStageBuilder("_QuenlithGiven", "_QuenlithGiven");

} // namespace
