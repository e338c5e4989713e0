// A test-only Haplotyper ("_HaplotyperTasks") that lists every finished task
// on standard error before region calling sees it, so that tests can check
// the candidate haplotypes themselves:
//   "T TAB contig TAB begin + 1 TAB end" per trimmed region with haplotypes,
//   "H TAB contig TAB begin + 1 TAB end TAB text" per haplotype of it, its
//   whole content as Haplotype::toString with the score,
//   "E TAB contig TAB pos + 1 TAB REF TAB ALT TAB begin + 1 TAB end" per event
//   of one of its haplotypes against the reference (one base per mismatch,
//   indels with their anchor base, as in VCF),
//   "P TAB contig TAB active begin + 1" per task submitted to the pool.
// Options and output are the Haplotyper's.
#include <mutex>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/vcall/HaplotyperEngine.h"

namespace {

void listTask(const Haplotyper::AssemblyTask& task)
{
    if (task.haplotypes.empty())
        return;
    Haplotype ref;
    ref.bases = task.ref.data();
    ref.len = task.ref.size();
    ref.loc = GenomeLoc{(int32_t)task.padded.begin, (int32_t)task.padded.end, task.contig};
    ref.isRef = true;
    std::string text = "T\t" + std::string(task.contig) + "\t" + std::to_string(task.trimmed.begin + 1) + "\t" +
                       std::to_string(task.trimmed.end) + "\n";
    const std::string region = "\t" + std::to_string(task.trimmed.begin + 1) + "\t" + std::to_string(task.trimmed.end);
    for (const auto& hap : task.haplotypes) {
        text += "H\t" + std::string(task.contig) + region + "\t" + hap->toString(true) + "\n";
        std::vector<Event> events;
        hap->getEvents(ref, events, 0);
        for (const Event& e : events) {
            if (e.type == Event::SOFTCLIP)
                continue;
            text += "E\t" + std::string(task.contig) + "\t" + std::to_string(e.loc.start + 1) + "\t" +
                    std::string(ref.bases + (e.loc.start - ref.loc.start), (size_t)(e.loc.end - e.loc.start)) + "\t" +
                    std::string(hap->bases + e.offset, (size_t)e.length) + region + "\n";
        }
    }
    std::lock_guard<std::mutex> lock(haplotyperDebugMutex());
    fputs(text.c_str(), stderr);
}

void listPooled(const Haplotyper::AssemblyTask& task)
{
    const std::string text = "P\t" + std::string(task.contig) + "\t" + std::to_string(task.active.begin + 1) + "\n";
    std::lock_guard<std::mutex> lock(haplotyperDebugMutex());
    fputs(text.c_str(), stderr);
}

class TasksEngine : public Haplotyper::Engine {
public:
    using Haplotyper::Engine::Engine;

    void finishTask(Haplotyper::AssemblyTask& task) override
    {
        // Listed before the stage's own finishing, which may consume the haplotypes.
        // A task not yet assembled here was never submitted to the pool.
        if (task.state == 0)
            task();
        else
            listPooled(task);
        listTask(task);
        Haplotyper::Engine::finishTask(task);
    }
};

class TasksStage : public Haplotyper {
public:
    using Haplotyper::Haplotyper;

    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new TasksEngine(ctx, *this); }
};

TemplateAlgoBuilder<TasksStage> tasksStageBuilder("_HaplotyperTasks", "_HaplotyperTasks");

} // namespace
