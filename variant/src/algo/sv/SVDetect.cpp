/*
 * Drives one detection run from loaded breakpoint records to a sorted VCF. The records become
 * points held in memory; each search pairs points into events, which either go to an unsorted file
 * as text lines or wait as candidates and ranges for the read-pair and realignment steps. The
 * steps share the points, their groups, the numbering counters and one output handle, so they run
 * in a fixed order: load, choose the support threshold, open the output, search locally, pair
 * breakends, pair insertions, cluster, realign, sort. A destructor removes the intermediate files
 * if a step throws.
 */
#include "algo/sv/SVDetect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/sv/SVJunctions.h"
#include "algo/sv/SVReadPair.h"
#include "algo/sv/SVRealign.h"
#include "algo/sv/SVRecordLines.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfSorter.h"

namespace {

// Both byte counts are shifted right by 20 bits, so the unit is 1,048,576 bytes: 3,221,225,472
// bytes print as 3072.
void memoryLine()
{
    fprintf(stderr, "Current mem: %llu; peak mem: %llu\n", (unsigned long long)(uint64_t(currentRssBytes()) >> 20),
            (unsigned long long)(peakRssBytes() >> 20));
}

// Wall-clock seconds since the previous figure.
struct Elapsed {
    double last = wallSeconds();
    double next()
    {
        // One clock reading ends this interval and starts the next, so successive figures add up
        // without gaps.
        const double now = wallSeconds();
        const double d = now - last;
        last = now;
        return d;
    }
};

// Called at the start with the settings as given, and again after breakend pairing with the MapQ
// threshold and read support in force. The MapQ comes as text because the two calls format
// different numbers.
void paramLines(const TNsv::OncoSVAlgoParam& p, bool withSamples, const std::string& mapq, uint32_t maxSize,
                int minReadSupport, const std::pair<std::string, std::string>& samples)
{
    fprintf(stderr, "\tsyn_mode=%d\n\tpairend_mode=%d\n", p.syn_mode, p.pairend_mode);
    if (withSamples)
        fprintf(stderr, "\tsv_type=%s\n", p.sv_type.c_str());
    fprintf(stderr, "\tmin_mapQ=%s\n", mapq.c_str());
    if (withSamples)
        fprintf(stderr, "\tNormal sample=%s\n\tTumor_sample=%s\n", samples.first.c_str(), samples.second.c_str());
    fprintf(stderr,
            "\tgaptolinit=%u\n\tMinSVSize=%u\n\tMaxSVSize=%u\n\tMinMutLen=%u\n\tMinReadSupport=%u\n"
            "\tInitMinMutLen=%u\n\tInitMinReadSupport=%u\n\tminMatchLen=%u\n\tMaxGap=%d\n\tMinGap=%d\n"
            "\tisize_margin=%u\n\tminReadPairSupport=%u\n\tmin_read_support=%d\n",
            p.gaptolinit, p.MinSVSize, maxSize, p.MinMutLen, p.MinReadSupport, p.InitMinMutLen, p.InitMinReadSupport,
            p.minMatchLen, p.MaxGap, p.MinGap, p.isize_margin, p.minReadPairSupport, minReadSupport);
}

// A double as a stream prints it by default.
std::string shortDouble(double v)
{
    char text[64];
    // With %g trailing zeros are dropped, so 20.0 prints as 20 and 12.5 as 12.5.
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// Removes the driver's own files on every way out; the output stays.
struct OwnFiles {
    // An empty unsorted name means there is nothing to remove; openUnsortedOutput and sortOutput
    // clear it for that purpose.
    std::string unsorted, scratch;
    FILE* out = nullptr;
    ~OwnFiles()
    {
        // Still set only when the run ends before sortOutput has taken the stream over.
        if (out)
            fclose(out);
        if (!unsorted.empty())
            remove(unsorted.c_str());
        // Tried on every exit, also when no realignment ran; the result is ignored because the
        // file may not exist.
        remove(scratch.c_str());
    }
};

// The breakpoint records of a run and what is derived from them before any
// search. Points live in the arena; neither moves once loaded.
struct LoadedPoints {
    // contigVector points at entries of this list, so the list must not be resized or replaced
    // once the index is built.
    std::vector<Contig> contigs;   // of the load and of the output header
    WordArena arena;
    PointMap points;
    std::vector<const Contig*> contigVector;
    // Gives a contig's position in contigVector, the number that candidates carry as contig1 and
    // contig2.
    std::map<std::string, uint32_t> contigIndex;
    uint64_t wellSupported = 0;
    int threshold = 0;             // the read support in force
    std::vector<PMUGroup> groups;
};

// The unsorted output and the counters of its records.
struct RecordOutput {
    OwnFiles files;
    SvRecordOut records;           // set by the header
    // Numbering continues from step to step: svCounter through the local searches and realignment,
    // bndCounter through breakend pairing, clustering and realignment, insCounter through
    // insertion pairing and clustering.
    unsigned svCounter = 0, bndCounter = 0;
    int insCounter = 0;
    Locus span = 0;                // widest read-pair window filed so far
};

// What the searches hand on to the later steps.
struct Candidates {
    JunctionList junctions;
    std::vector<RealignCandidate> IS, ID, DS, DD;
    // Candidates hold raw pointers to points, and the read-pair ranges hold raw pointers to the
    // candidates in these two maps, so neither map may be rebuilt while the ranges are in use.
    JunctionMap breakends;
    InsertionMap insertions;
    IntervalMaps intervals = makeIntervalMaps();
    RPRangeVectors ranges = makeRangeVectors();
};

// What every step reads: the run, its settings and the score model.
struct DetectSettings {
    // Both references lead into the caller's data, so the run must outlive this object and its
    // param must not be null.
    const SVDetectRun& run;
    const TNsv::OncoSVAlgoParam& param;
    SvDetectSettings set;
    bool dbg;
    QualScore model;

    explicit DetectSettings(const SVDetectRun& r)
        : run(r), param(*r.param), set(svDetectSettings(*r.param)), dbg(r.debug != 0),
          model(QualScore::driverModel())
    {
    }
};

void printRunStart(const DetectSettings& s)
{
    if (s.dbg) {
        fputs("Input params: \n", stderr);
        paramLines(s.param, true, std::to_string(s.param.min_mapQ), s.set.maxSize, s.param.min_read_support,
                   s.run.samples);
        memoryLine();
    }
    // Printed in every run, not only with debug. The names follow the table below, not the order
    // in which the types were requested.
    fputs("SV detections with ", stderr);
    const std::pair<int, const char*> typeNames[] = {
        {SV_DEL, "DEL"}, {SV_INV, "INV"}, {SV_DUP, "DUP"}, {SV_FUS, "FUS"}};
    for (const auto& [bit, text] : typeNames)
        if (s.set.typeMask & bit)
            fprintf(stderr, "%s ", text);
    fputs("\n", stderr);
}

// Loads the data records into points over the contigs of the load and
// indexes the contigs that have any.
void loadPoints(const DetectSettings& s, VCFCache& data, LoadedPoints& loaded)
{
    // Debug loads the data file's own contigs, so it can change the result (kept on purpose).
    loaded.contigs = s.dbg ? data.contigs() : s.run.contigs;
    SvLoadCounts counts;
    loadBreakpointRecords(data, loaded.contigs, s.param.syn_mode, s.set.mapqThreshold, loaded.arena, loaded.points,
                          counts);
    // Skipped lines do not stop the run, so the warning does not depend on debug.
    if (counts.skipped)
        fprintf(stderr, "WARN: %s: %llu data lines without a complete set of keys were skipped\n", s.run.name.c_str(),
                (unsigned long long)counts.skipped);
    // Needs the finished points, because only contigs that have points get an index.
    loaded.contigIndex = indexContigsWithRecords(loaded.contigs, loaded.contigVector, loaded.points);
    if (s.dbg)
        fprintf(stderr, "Read %llu records\n", (unsigned long long)counts.read);
}

// The read support in force: min_read_support, or the automatic value from
// the count of well-supported records.
void chooseSupportThreshold(const DetectSettings& s, LoadedPoints& loaded)
{
    loaded.wellSupported = countWellSupported(loaded.points);
    const int automatic = autoReadSupportThreshold(loaded.wellSupported);
    // The automatic value counts only when min_read_support is below -999: -1000 selects it, while
    // -999 is itself taken as the threshold.
    loaded.threshold = readSupportInForce(s.param.min_read_support, automatic);
    if (!s.dbg)
        return;
    const uint64_t total = countPoints(loaded.points);
    fprintf(stderr, "With default min_read_support (3), there are %llu breaking points\n",
            (unsigned long long)loaded.wellSupported);
    fprintf(stderr, "With min_read_support %d, there are %llu breaking points\n", automatic,
            (unsigned long long)countSupportAbove(loaded.points, automatic));
    fprintf(stderr, "With MapQ threshold %s, there are %llu breaking points\n",
            shortDouble(s.set.mapqThreshold).c_str(), (unsigned long long)total);
    memoryLine();
    fprintf(stderr, "\rLoad %llu.                     ", (unsigned long long)total);
}

// Opens "<output>.unsorted" and writes the header.
void openUnsortedOutput(const DetectSettings& s, const std::vector<Contig>& contigs, RecordOutput& output)
{
    OwnFiles& files = output.files;
    files.unsorted = s.run.outputPath + ".unsorted";
    files.out = fopen(files.unsorted.c_str(), "w");
    if (!files.out) {
        // Copied first, because building the message may overwrite errno.
        const int e = errno;
        // Nothing was opened, so the name is dropped to keep the destructor from removing a file
        // this run did not create.
        files.unsorted.clear();
        throw RuntimeError(formatError("Failed to open file %s: %s",
                                       redactSecrets(s.run.outputPath + ".unsorted").c_str(), strerror(e)));
    }
    // The later steps write through copies of this handle, so the header has to come before any
    // search. The samples are stored as normal, tumor and handed over as tumor, normal.
    output.records =
        writeSvHeader(files.out, s.param.syn_mode != 0, 30.0, contigs, s.run.samples.second, s.run.samples.first);
}

// The inversion, deletion and duplication searches of each contig, as the
// type mask asks.
void searchLocalEvents(const DetectSettings& s, std::vector<CoverageFiles>& pileups, LoadedPoints& loaded,
                       RecordOutput& output, Candidates& found)
{
    LocalSearch search;
    search.out = output.records;
    search.junctions = &found.junctions;
    search.groups = &loaded.groups;
    search.points = &loaded.points;
    search.counter = &output.svCounter;
    search.pileups = &pileups;
    search.pileupNames = &s.run.pileupNames;
    search.IS = &found.IS;
    search.ID = &found.ID;
    search.DS = &found.DS;
    search.DD = &found.DD;
    search.minSize = s.param.MinSVSize;
    search.maxSize = s.set.maxSize;
    search.window = s.param.gaptolinit;
    // Inversions are searched on all contigs before the first deletion search begins. Both
    // searches draw on the same counter, so swapping the two blocks could change the record
    // numbers.
    if (s.set.typeMask & SV_INV) {
        for (auto& [contig, list] : loaded.points) {
            search.contig = &contig;
            searchInversions(list, search);
        }
    }
    // One scan looks for both types, so either bit starts it.
    if (s.set.typeMask & (SV_DEL | SV_DUP)) {
        for (auto& [contig, list] : loaded.points) {
            search.contig = &contig;
            searchDeletionsAndDuplications(list, search);
        }
    }
}

// Seeds the well-supported points and pairs them on the pool into
// breakends, which are then scored and written (split-read mode) or filed as
// read-pair ranges.
void pairBreakends(const DetectSettings& s, Elapsed& elapsed, LoadedPoints& loaded, RecordOutput& output,
                   Candidates& found)
{
    // Seeding and pairing must use the same k. A minMatchLen of 13 gives 16; 30 is first capped
    // and gives 20.
    const int k = seedKmerSize(s.param.minMatchLen);
    SeedSet seeds = seedBreakpoints(loaded.points, s.param.minMatchLen, k, loaded.threshold);
    if (s.dbg)
        fprintf(stderr,
                "Elapsed time in preparation %g seconds; KmerSize = %d; After setassem: Current mem: %llu; "
                "peak mem: %llu\n",
                elapsed.next(), k, (unsigned long long)(uint64_t(currentRssBytes()) >> 20),
                (unsigned long long)(peakRssBytes() >> 20));
    {
        // The block limits this timer to the pairing; scoring and writing are timed separately
        // below.
        static Timer* timer = getTimer("BRNTrav");
        TimerScope scope(timer);
        PairingProgress progress;
        // The number of unordered pairs, so 5 seeds give 10. The inner test keeps the unsigned
        // subtraction from wrapping when there are no seeds.
        progress.totalPairs = seeds.count * (seeds.count - (seeds.count > 0 ? 1 : 0)) / 2;
        progress.startTime = wallSeconds();
        std::mutex breakendMutex;
        // The tasks reach these locals by pointer, which works because pairSeededBreakpoints waits
        // for them before the block ends.
        PairingShared shared;
        shared.groups = &loaded.groups;
        shared.threshold = loaded.threshold;
        shared.minMatchLen = s.param.minMatchLen;
        shared.k = k;
        shared.seeds = &seeds.map;
        shared.minDistance = s.param.MinSVSize;
        shared.breakends = &found.breakends;
        shared.breakendMutex = &breakendMutex;
        shared.contigIndex = &loaded.contigIndex;
        shared.progress = &progress;
        pairSeededBreakpoints(s.run.pool, seeds, shared);
    }
    static Timer* resolveTimer = getTimer("BRNResol1");
    TimerScope scope(resolveTimer);
    // Replaces whatever found.ranges held, so this must run before pairInsertions, which adds to
    // the same vectors. With pairend_mode 0 the records are written at once and the returned
    // vectors stay empty.
    found.ranges = GenerateIntervalsFromConnectedBNDs(found.breakends, loaded.groups, s.param.pairend_mode, 100, true,
                                                      0, s.model, 30.0, found.intervals, output.records,
                                                      s.run.reference, 30.0, output.span, loaded.contigVector,
                                                      output.bndCounter);
}

// Neighbouring points of opposite orientation become insertions, written
// (split-read mode) or filed as read-pair ranges.
void pairInsertions(const DetectSettings& s, LoadedPoints& loaded, RecordOutput& output, Candidates& found)
{
    {
        static Timer* timer = getTimer("INSTrav");
        TimerScope scope(timer);
        pairAdjacentInsertions(loaded.points, loaded.contigIndex, loaded.groups, loaded.threshold, found.insertions);
    }
    // Appends the insertion windows to the ranges of the breakend step and widens output.span
    // where needed.
    GenerateIntervalsFromConnectedBNDs(found.insertions, s.param.pairend_mode, output.records, loaded.groups,
                                       found.intervals, true, found.ranges, s.model, 30.0, output.insCounter, 100,
                                       30.0, s.run.reference, output.span);
    if (s.dbg) {
        fputs("After INS pairng: ", stderr);
        memoryLine();
    }
}

// The read-pair stage over the filed ranges: clusters the mates and
// writes what they support.
void clusterReadPairs(const DetectSettings& s, VCFCache& mates, Elapsed& elapsed, LoadedPoints& loaded,
                      RecordOutput& output, Candidates& found)
{
    if (s.dbg) {
        fputs("Cluster pairs\n", stderr);
        fprintf(stderr, "Elapsed time before clustering %g seconds; After INS pairng: ", elapsed.next());
        memoryLine();
    }
    static Timer* timer = getTimer("DCResolve");
    TimerScope scope(timer);
    // Strictly more than 1,000,000 well-supported records raise minIndexSupport from 2 to 5;
    // exactly 1,000,000 still gives 2.
    const bool large = loaded.wellSupported > 1000000;
    const FilteredReadMap filtered;
    ClusterPairsData d;
    d.mates = &mates;
    d.reads = s.run.reads;
    d.reference = s.run.reference;
    d.contigs = &loaded.contigVector;
    d.contigIndex = &loaded.contigIndex;
    d.filtered = &filtered;
    d.points = &loaded.points;
    d.groups = &loaded.groups;
    d.model = &s.model;
    d.intervals = &found.intervals;
    d.out = output.records;
    d.insertionCounter = &output.insCounter;
    d.breakendCounter = &output.bndCounter;
    d.breakendMap = &found.breakends;
    d.insertionMap = &found.insertions;
    d.ranges = &found.ranges;
    ClusterPairsParams cp;
    cp.breakends = (s.set.typeMask & SV_FUS) != 0;
    cp.chunkLength = s.run.pairChunkLength;
    cp.isizeMargin = int(s.param.isize_margin);
    cp.minDistance = s.param.MinSVSize;
    cp.maxDistance = s.set.maxSize;
    cp.minMatchLen = s.param.minMatchLen;
    cp.minIndexSupport = large ? 5 : 2;
    cp.minGap = s.param.MinGap;
    cp.maxGap = s.param.MaxGap;
    // Ranges are keyed by their start, so the widest window tells how far back a start can lie and
    // still cover a position: with a span of 620, a range covering 10,000 starts at 9,380 or
    // later. Both interval passes must have run by now.
    cp.rangeMargin = output.span;
    cp.minReadPairSupport = s.param.minReadPairSupport;
    cp.tumorSampleIndex = s.run.tumorSampleIndex;
    // The read filters come from the read-pair scan's settings, so scanParam must be set whenever
    // this step runs.
    cp.readFlagMask = s.run.scanParam->flag_mask;
    cp.minMapq = s.run.scanParam->min_mapQ;
    cp.debug = s.dbg;
    const ClusterPairsCounts counts = ClusterPairs(s.run.pool, d, cp);
    if (s.run.pairCounts)
        *s.run.pairCounts = counts;
    scope.stop();
    if (s.dbg)
        fprintf(stderr, "Elapsed time during clustering %g seconds; \n", elapsed.next());
}

// Realigns the clipped bases of the local candidates through the mapper.
void realignClips(const DetectSettings& s, std::vector<CoverageFiles>& pileups, LoadedPoints& loaded,
                  RecordOutput& output, Candidates& found)
{
    if (s.dbg)
        fputs("\rRealigning...   \r", stderr);
    RealignStep step;
    step.stage = s.run.name;
    step.mapper = s.run.mapperCommand;
    step.reference = s.run.referencePath;
    step.scratch = s.run.scratchPath;
    step.points = &loaded.points;
    step.groups = &loaded.groups;
    step.junctions = &found.junctions;
    // Filled by the local searches; the lists stay empty when no local type was asked for.
    step.lists = {&found.IS, &found.ID, &found.DS, &found.DD};
    step.pileups = &pileups;
    step.pileupNames = &s.run.pileupNames;
    step.out = output.records;
    step.counter = &output.svCounter;
    step.breakendCounter = &output.bndCounter;
    step.referenceHandle = s.run.reference;
    step.writeOther = (s.set.typeMask & SV_FUS) != 0;
    step.minSize = s.param.MinSVSize;
    step.maxSize = s.set.maxSize;
    step.minMutLen = s.param.MinMutLen;
    // A separate setting from min_read_support; the threshold in loaded.threshold is not passed on
    // here.
    step.minReadSupport = s.param.MinReadSupport;
    step.initMinMutLen = s.param.InitMinMutLen;
    step.initMinReadSupport = s.param.InitMinReadSupport;
    // The floor of the reads the scan collected holds for their clips' new places.
    step.minMapq = s.run.scanParam->min_mapQ;
    step.debug = s.dbg;
    // A malformed SAM refines nothing and the run goes on; a failed mapper throws.
    (void)realignThroughMapper(step);
}

// Closes the unsorted output and sorts it into the output.
void sortOutput(const SVDetectRun& run, const std::vector<Contig>& contigs, OwnFiles& files)
{
    FILE* out = files.out;
    // Given up before fclose, because the stream is gone even if closing fails and the destructor
    // must not close it again.
    files.out = nullptr;
    // Closing flushes the buffered lines, so a write error such as a full disk may show only here.
    if (fclose(out) != 0)
        throw RuntimeError(
            formatError("Failed to close file %s: %s", redactSecrets(files.unsorted).c_str(), strerror(errno)));
    // Reads the unsorted file by name, so the stream must be closed by now. If the sort throws,
    // the name is still set and the destructor removes the file.
    sortVcfFile(run.name, contigs, {files.unsorted}, run.outputPath, run.tempDir, nullptr, run.pool);
    remove(files.unsorted.c_str());
    files.unsorted.clear();
}

} // namespace

int detectStructuralVariants(const SVDetectRun& run)
{
    // Checked before anything is opened, under the same two mode conditions that later start
    // clusterReadPairs.
    if (run.param->syn_mode == 0 && run.param->pairend_mode != 0 && !run.reads)
        throw InvalidArgument(formatError("%s: read-pair mode needs the reads", run.name.c_str()));
    // After the check: an unknown SV type is reported while the settings are made.
    const DetectSettings s(run);
    // Built before the first step so that its destructor covers every later throw.
    RecordOutput output;
    output.files.scratch = run.scratchPath;
    const int syn = s.param.syn_mode;
    printRunStart(s);
    Elapsed elapsed;
    std::vector<CoverageFiles> pileups(run.pileupNames.size());

    VCFCache data(run.dataPath, GenomeIndex::Param{"vcf"});
    LoadedPoints loaded;
    loadPoints(s, data, loaded);
    VCFCache mates(run.matePath, GenomeIndex::Param{"vcf"});
    // Counted before any grouping, so each record counts by its own support.
    chooseSupportThreshold(s, loaded);
    if (syn != 0)
        groupDuplicatePoints(loaded.points, loaded.groups, loaded.arena, s.dbg);
    if (s.dbg)
        fputs("\rDetecting                                 ", stderr);
    openUnsortedOutput(s, loaded.contigs, output);

    // Declared after loaded and therefore destroyed first, while the points its candidates refer
    // to still exist.
    Candidates found;
    searchLocalEvents(s, pileups, loaded, output, found);
    if (s.dbg)
        fprintf(stderr, "\rmin_read_support = %d                ", loaded.threshold);
    // Breakends come before insertions: a written breakend deactivates its points, and the
    // insertion pass skips inactive ones. In read-pair mode both kinds are only filed here and
    // wait for the clustering.
    if (s.set.typeMask & SV_FUS)
        pairBreakends(s, elapsed, loaded, output, found);
    if (s.dbg) {
        fputs("Final params: \n", stderr);
        paramLines(s.param, false, shortDouble(s.set.mapqThreshold), s.set.maxSize, loaded.threshold, run.samples);
        fputs("After BND pairng: ", stderr);
        memoryLine();
        fprintf(stderr, "Elapsed time in BND pairing %g seconds; \n\r", elapsed.next());
    }
    if (syn == 0)
        pairInsertions(s, loaded, output, found);
    if (syn == 0 && s.param.pairend_mode != 0)
        clusterReadPairs(s, mates, elapsed, loaded, output, found);
    // The last step that can write records; the sort that follows closes the stream.
    if (run.mapperCommand)
        realignClips(s, pileups, loaded, output, found);
    sortOutput(run, loaded.contigs, output.files);
    // Cleared before the closing debug lines, so the memory figure there is taken without the
    // coverage data.
    pileups.clear();
    if (s.dbg) {
        fprintf(stderr, "\rIdentified %u SVs             ", output.svCounter);
        memoryLine();
    }
    return 0;
}
