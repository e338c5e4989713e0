/*
 * Writes the debug text of region assembly to stderr and the logger, and runs the feature-graph
 * assembler under a timer. The pieces follow a region's course: its reads, the window with the
 * reference haplotype, the feature-graph pass, then the haplotypes in the result. They keep no
 * state of their own beyond the timer handle, and only the feature-graph pass hands the result set
 * on to be filled.
 */
#include "algo/onco/common/AssemblyTrace.h"

#include <cstdio>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/Haplotyper.h"
#include "base/Logger.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/Interval.h"

// A read without a read group counts as tumor.
char tumorNormalLetter(const Read& r, int32_t normalIndex)
{
    return r.readGroup && r.readGroup->sampleIndex == normalIndex ? 'N' : 'T';
}

void listRegionReads(const std::vector<Read*>& reads, int32_t normalIndex)
{
    for (size_t i = 0; i < reads.size(); ++i) {
        Read& r = *reads[i];
        fprintf(stderr, "R%d\t%c\t%s\t%u\t%d\t", (int)i, tumorNormalLetter(r, normalIndex), r.qname, r.pos + 1,
                (int)r.qual);
        // Written by length, so the bases need no terminating zero.
        fwrite(r.getBases(), 1, (size_t)r.len, stderr);
        fputc('\t', stderr);
        const uint8_t* q = r.getQuals();
        for (int32_t o = 0; o < r.len; ++o)
            fputc(q[o] + 33, stderr);
        fprintf(stderr, "\t%s\n", r.cigarString().c_str());
    }
}

void traceAssemblyStart(Logger& log, const Interval& window, const Haplotype& refHap, size_t reads,
                        const AssemblerChoice& choice)
{
    // Adding 1 to the start alone turns a 0-based half-open window into a 1-based closed one:
    // start 99 and end 200 print as 100-200. The log line below prints the start unshifted, as
    // 99-200.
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
    // The count is the size of the whole result set, so it includes haplotypes that were there
    // before this pass.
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
