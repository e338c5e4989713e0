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
        const double now = wallSeconds();
        const double d = now - last;
        last = now;
        return d;
    }
};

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
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// Removes the driver's own files on every way out; the output stays.
struct OwnFiles {
    std::string unsorted, scratch;
    FILE* out = nullptr;
    ~OwnFiles()
    {
        if (out)
            fclose(out);
        if (!unsorted.empty())
            remove(unsorted.c_str());
        remove(scratch.c_str());
    }
};

} // namespace

int detectStructuralVariants(const SVDetectRun& run)
{
    const std::string& name = run.name;
    thread_coop* pool = run.pool;
    const std::string &dataPath = run.dataPath, &matePath = run.matePath, &outputPath = run.outputPath;
    const TNsv::OncoSVAlgoParam& param = *run.param;
    const TNsv::OncoSVAlgoParam& scanParam = *run.scanParam;
    const std::pair<std::string, std::string>& samples = run.samples;
    const char* mapperCommand = run.mapperCommand;
    const std::string &referencePath = run.referencePath, &scratchPath = run.scratchPath, &tempDir = run.tempDir;
    const std::vector<std::string>& pileupNames = run.pileupNames;
    const std::vector<Contig>& contigs = run.contigs;
    const uint8_t debug = run.debug;
    FAHandle* reference = run.reference;
    ReadCache* reads = run.reads;
    const int tumorSampleIndex = run.tumorSampleIndex;
    const Locus pairChunkLength = run.pairChunkLength;
    ClusterPairsCounts* pairCounts = run.pairCounts;
    if (param.syn_mode == 0 && param.pairend_mode != 0 && !reads)
        throw InvalidArgument(formatError("%s: read-pair mode needs the reads", name.c_str()));
    OwnFiles files;
    files.scratch = scratchPath;
    const bool dbg = debug != 0;
    const SvDetectSettings set = svDetectSettings(param);
    const int syn = param.syn_mode;

    if (dbg) {
        fputs("Input params: \n", stderr);
        paramLines(param, true, std::to_string(param.min_mapQ), set.maxSize, param.min_read_support, samples);
        memoryLine();
    }
    Elapsed elapsed;
    fputs("SV detections with ", stderr);
    const std::pair<int, const char*> typeNames[] = {
        {SV_DEL, "DEL"}, {SV_INV, "INV"}, {SV_DUP, "DUP"}, {SV_FUS, "FUS"}};
    for (const auto& [bit, text] : typeNames)
        if (set.typeMask & bit)
            fprintf(stderr, "%s ", text);
    fputs("\n", stderr);

    std::vector<CoverageFiles> pileups(pileupNames.size());

    VCFCache data(dataPath, GenomeIndex::Param{"vcf"});
    // Debug loads the data file's own contigs, so it can change the result (kept on purpose).
    const std::vector<Contig> loadContigs = dbg ? data.contigs() : contigs;
    WordArena arena;
    PointMap points;
    SvLoadCounts counts;
    loadBreakpointRecords(data, loadContigs, syn, set.mapqThreshold, arena, points, counts);
    if (counts.skipped)
        fprintf(stderr, "WARN: %s: %llu data lines without a complete set of keys were skipped\n", name.c_str(),
                (unsigned long long)counts.skipped);
    std::vector<const Contig*> contigVector;
    const std::map<std::string, uint32_t> contigIndex = indexContigsWithRecords(loadContigs, contigVector, points);
    if (dbg)
        fprintf(stderr, "Read %llu records\n", (unsigned long long)counts.read);
    VCFCache mates(matePath, GenomeIndex::Param{"vcf"});

    const uint64_t wellSupported = countWellSupported(points);
    const int automatic = autoReadSupportThreshold(wellSupported);
    const int threshold = readSupportInForce(param.min_read_support, automatic);
    const uint64_t total = countPoints(points);
    if (dbg) {
        fprintf(stderr, "With default min_read_support (3), there are %llu breaking points\n",
                (unsigned long long)wellSupported);
        fprintf(stderr, "With min_read_support %d, there are %llu breaking points\n", automatic,
                (unsigned long long)countSupportAbove(points, automatic));
        fprintf(stderr, "With MapQ threshold %s, there are %llu breaking points\n",
                shortDouble(set.mapqThreshold).c_str(), (unsigned long long)total);
        memoryLine();
        fprintf(stderr, "\rLoad %llu.                     ", (unsigned long long)total);
    }

    std::vector<PMUGroup> groups;
    if (syn != 0)
        groupDuplicatePoints(points, groups, arena, dbg);
    if (dbg)
        fputs("\rDetecting                                 ", stderr);

    files.unsorted = outputPath + ".unsorted";
    files.out = fopen(files.unsorted.c_str(), "w");
    if (!files.out) {
        const int e = errno;
        files.unsorted.clear();
        throw RuntimeError(formatError("Failed to open file %s: %s", redactSecrets(outputPath + ".unsorted").c_str(),
                                       strerror(e)));
    }
    writeSvHeader(files.out, syn != 0, 30.0, loadContigs, samples.second, samples.first);

    unsigned svCounter = 0, bndCounter = 0;
    int insCounter = 0;
    Locus span = 0;
    JunctionList junctions;
    std::vector<RealignCandidate> IS, ID, DS, DD;
    LocalSearch search;
    search.out = files.out;
    search.junctions = &junctions;
    search.groups = &groups;
    search.points = &points;
    search.counter = &svCounter;
    search.pileups = &pileups;
    search.pileupNames = &pileupNames;
    search.IS = &IS;
    search.ID = &ID;
    search.DS = &DS;
    search.DD = &DD;
    search.minSize = param.MinSVSize;
    search.maxSize = set.maxSize;
    search.window = param.gaptolinit;
    if (set.typeMask & SV_INV) {
        for (auto& [contig, list] : points) {
            search.contig = &contig;
            searchInversions(list, search);
        }
    }
    if (set.typeMask & (SV_DEL | SV_DUP)) {
        for (auto& [contig, list] : points) {
            search.contig = &contig;
            searchDeletionsAndDuplications(list, search);
        }
    }

    const QualScore model = QualScore::driverModel();
    IntervalMaps intervals = makeIntervalMaps();
    RPRangeVectors ranges = makeRangeVectors();
    if (dbg)
        fprintf(stderr, "\rmin_read_support = %d                ", threshold);

    JunctionMap breakends;
    if (set.typeMask & SV_FUS) {
        const int k = seedKmerSize(param.minMatchLen);
        SeedSet seeds = seedBreakpoints(points, param.minMatchLen, k, threshold);
        if (dbg)
            fprintf(stderr,
                    "Elapsed time in preparation %g seconds; KmerSize = %d; After setassem: Current mem: %llu; "
                    "peak mem: %llu\n",
                    elapsed.next(), k, (unsigned long long)(uint64_t(currentRssBytes()) >> 20),
                    (unsigned long long)(peakRssBytes() >> 20));
        {
            static Timer* timer = getTimer("BRNTrav");
            TimerScope scope(timer);
            PairingProgress progress;
            progress.totalPairs = seeds.count * (seeds.count - (seeds.count > 0 ? 1 : 0)) / 2;
            progress.startTime = wallSeconds();
            std::mutex breakendMutex;
            PairingShared shared;
            shared.groups = &groups;
            shared.threshold = threshold;
            shared.minMatchLen = param.minMatchLen;
            shared.k = k;
            shared.seeds = &seeds.map;
            shared.minDistance = param.MinSVSize;
            shared.breakends = &breakends;
            shared.breakendMutex = &breakendMutex;
            shared.contigIndex = &contigIndex;
            shared.progress = &progress;
            pairSeededBreakpoints(pool, seeds, shared);
        }
        static Timer* resolveTimer = getTimer("BRNResol1");
        TimerScope scope(resolveTimer);
        ranges = GenerateIntervalsFromConnectedBNDs(breakends, groups, param.pairend_mode, 100, true, 0, model, 30.0,
                                                    intervals, files.out, reference, 30.0, span, contigVector,
                                                    bndCounter);
    }
    if (dbg) {
        fputs("Final params: \n", stderr);
        paramLines(param, false, shortDouble(set.mapqThreshold), set.maxSize, threshold, samples);
        fputs("After BND pairng: ", stderr);
        memoryLine();
        fprintf(stderr, "Elapsed time in BND pairing %g seconds; \n\r", elapsed.next());
    }

    InsertionMap insertions;
    if (syn == 0) {
        {
            static Timer* timer = getTimer("INSTrav");
            TimerScope scope(timer);
            pairAdjacentInsertions(points, contigIndex, groups, threshold, insertions);
        }
        GenerateIntervalsFromConnectedBNDs(insertions, param.pairend_mode, files.out, groups, intervals, true, ranges,
                                           model, 30.0, 0, insCounter, 100, 30.0, reference, span);
        if (dbg) {
            fputs("After INS pairng: ", stderr);
            memoryLine();
        }
    }

    if (syn == 0 && param.pairend_mode != 0) {
        if (dbg) {
            fputs("Cluster pairs\n", stderr);
            fprintf(stderr, "Elapsed time before clustering %g seconds; After INS pairng: ", elapsed.next());
            memoryLine();
        }
        static Timer* timer = getTimer("DCResolve");
        TimerScope scope(timer);
        const bool large = wellSupported > 1000000;
        const FilteredReadMap filtered;
        ClusterPairsData d;
        d.mates = &mates;
        d.reads = reads;
        d.reference = reference;
        d.contigs = &contigVector;
        d.contigIndex = &contigIndex;
        d.filtered = &filtered;
        d.points = &points;
        d.groups = &groups;
        d.model = &model;
        d.intervals = &intervals;
        d.out = files.out;
        d.insertionCounter = &insCounter;
        d.breakendCounter = &bndCounter;
        d.breakendMap = &breakends;
        d.insertionMap = &insertions;
        d.ranges = &ranges;
        ClusterPairsParams cp;
        cp.breakends = (set.typeMask & SV_FUS) != 0;
        cp.chunkLength = pairChunkLength;
        cp.isizeMargin = int(param.isize_margin);
        cp.minDistance = param.MinSVSize;
        cp.maxDistance = set.maxSize;
        cp.minMatchLen = param.minMatchLen;
        cp.minIndexSupport = large ? 5 : 2;
        cp.minGap = param.MinGap;
        cp.maxGap = param.MaxGap;
        cp.rangeMargin = span;
        cp.minReadPairSupport = param.minReadPairSupport;
        cp.tumorSampleIndex = tumorSampleIndex;
        cp.readFlagMask = scanParam.flag_mask;
        cp.minMapq = scanParam.min_mapQ;
        cp.debug = dbg;
        const ClusterPairsCounts counts = ClusterPairs(pool, d, cp);
        if (pairCounts)
            *pairCounts = counts;
        scope.stop();
        if (dbg)
            fprintf(stderr, "Elapsed time during clustering %g seconds; \n", elapsed.next());
    }

    if (mapperCommand) {
        if (dbg)
            fputs("\rRealigning...   \r", stderr);
        RealignStep step;
        step.stage = name;
        step.mapper = mapperCommand;
        step.reference = referencePath;
        step.scratch = scratchPath;
        step.points = &points;
        step.groups = &groups;
        step.junctions = &junctions;
        step.lists = {&IS, &ID, &DS, &DD};
        step.pileups = &pileups;
        step.pileupNames = &pileupNames;
        step.out = files.out;
        step.counter = &svCounter;
        step.breakendCounter = &bndCounter;
        step.referenceHandle = reference;
        step.writeOther = (set.typeMask & SV_FUS) != 0;
        step.minSize = param.MinSVSize;
        step.maxSize = set.maxSize;
        step.minMutLen = param.MinMutLen;
        step.minReadSupport = param.MinReadSupport;
        step.initMinMutLen = param.InitMinMutLen;
        step.initMinReadSupport = param.InitMinReadSupport;
        step.debug = dbg;
        // A malformed SAM refines nothing and the run goes on; a failed mapper throws.
        (void)realignThroughMapper(step);
    }

    FILE* out = files.out;
    files.out = nullptr;
    if (fclose(out) != 0)
        throw RuntimeError(
            formatError("Failed to close file %s: %s", redactSecrets(files.unsorted).c_str(), strerror(errno)));
    sortVcfFile(name, loadContigs, {files.unsorted}, outputPath, tempDir, nullptr, pool);
    remove(files.unsorted.c_str());
    files.unsorted.clear();
    pileups.clear();
    if (dbg) {
        fprintf(stderr, "\rIdentified %u SVs             ", svCounter);
        memoryLine();
    }
    return 0;
}
