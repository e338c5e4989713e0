#include "algo/onco/common/AssemblyTrace.h"

#include <cstdio>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/Haplotyper.h"
#include "base/Logger.h"
#include "base/Timer.h"
#include "readdata/reference/Interval.h"

void traceAssemblyStart(Logger& log, const Interval& window, const Haplotype& refHap, size_t reads,
                        const AssemblerChoice& choice)
{
    fprintf(stderr, "extened active region %s:%u-%u\n", window.contig, window.start + 1, window.end);
    fputs("refHaplotype : ", stderr);
    refHap.print(stderr, refHap, false);
    fputc('\n', stderr);
    log.log(Logger::kInfo, "%s:%d-%d, %lu reads, doFeatureAssemble=%c doHCAssemble=%c", window.contig,
            (int)window.start, (int)window.end, (unsigned long)reads, choice.featureGraph ? 't' : 'f',
            choice.readThreading ? 't' : 'f');
}

void featureGraphPass(const AssemblyTools& tools, const FeatureGraphSettings* fg, int32_t verbosity,
                      const Haplotype& refHap, const std::vector<ReadClip>& clips, AssemblyResultSet& result,
                      Logger& log, const Interval& window)
{
    static Timer* fgTimer = getTimer("fg_assemble");
    TimerScope t(fgTimer);
    tools.featureGraph(fg, (uint32_t)verbosity, refHap, clips, result);
    if (verbosity)
        log.log(Logger::kInfo, "after fg assembler, got %d haplotypes on %s:%d-%d", (int)result.haplotypes.size(),
                window.contig, (int)window.start, (int)window.end);
}

void listAssembledHaplotypes(const AssemblyResultSet& result, const Haplotype& refHap)
{
    fprintf(stderr, "haplotype after assembleReads:%zu\n", result.haplotypes.size());
    for (size_t i = 0; i < result.haplotypes.size(); ++i) {
        fprintf(stderr, "%d : ", (int)i);
        result.haplotypes[i]->print(stderr, refHap, true);
        fputc('\n', stderr);
    }
}
