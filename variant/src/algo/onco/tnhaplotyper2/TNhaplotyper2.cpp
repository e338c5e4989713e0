// The TNhaplotyper2 stage: its option table, samples, set-up, VCF header,
// per-shard merge, the statistics side file and the merge mode.
#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
#include "algo/onco/common/SomaticCallerSetup.h"
#include "algo/onco/common/TextTable.h"
#include "algo/onco/common/TumorNormalSamples.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/ReadWriterAlgo.h"
#include "algo/onco/common/CallerBamWriter.h"
#include "algo/onco/common/CallerOptions.h"
#include "algo/onco/tnhaplotyper2/SomaticLikelihoodModel.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

// Puts the whole struct back to its member defaults, so it has to run before option values are
// applied, or it would wipe them.
void TNhaplotyper2Base::Param::init()
{
    *this = Param();
    fg.extendSoftclipThresh = -10;
}

// A length of 0 or less means that text is NUL-terminated. Text such as "<DEL>" becomes an encoded
// symbolic allele of length 1, whatever its number of characters. For other text the allele only
// points into the caller's buffer, which must outlive it; ("ACGT", 2) gives the two bases AC.
Allele TNhaplotyper2Base::makeAllele(const char* text, int32_t length)
{
    Allele a;
    const size_t n = length > 0 ? (size_t)length : strlen(text);
    if (n >= 3 && text[0] == '<' && text[n - 1] == '>') {
        a.bases = encodeSymbolicAllele(text, n);
        a.length = 1;
    } else {
        a.bases = reinterpret_cast<const uint8_t*>(text);
        a.length = (int32_t)n;
    }
    return a;
}

// Works in a fixed order: declare the options, parse them, reset param, apply the values, settle
// the output name, then either sum partial files for a merge or check inputs and prepare a calling
// run. Both the merge and a parse that returns false leave early, so the samples, the pair HMM and
// the BAM writer are set up for calling runs only.
TNhaplotyper2Base::TNhaplotyper2Base(const AlgoContext& ctx, int argc, char** argv, const Policy& policy,
                                     Logger& logger)
    : VariantCallAlgo(ctx, argv[0]), policy_(policy), logger_(&logger)
{
    // finishOptions() replaces these paddings on a calling run, where indelPadding ends as 75 and
    // regionPadding as 100.
    trimmer.indelPadding = 150;
    trimmer.snpPadding = 20;
    trimmer.strPadding = 75;
    trimmer.regionPadding = 25;
    const std::string programLine = buildOutputCommandLine(ctx.commandLine, argc, argv);
    setCommandLine(argc, argv);
    OptionTable table(name_);
    NameOrderedOptions options(table, name_);
    std::vector<std::string> droppedPons;
    declareOptions(options, droppedPons);
    if (!parseCallerOptions(table, argc, argv))
        return;
    // One panel of normals is used: the last one given.
    for (const std::string& path : droppedPons)
        logger_->log(Logger::kWarn, "Only the last --pon file is used; %s is ignored", redactSecrets(path).c_str());
    // The reset must stand between parsing and applyAll(). The setters hold references to param's
    // members, which stay valid because init() assigns in place. phasingDefault_ is read in the
    // same gap, while param.phasing still has its default.
    param.init();
    phasingDefault_ = param.phasing;
    trim_itr_errors = 1;
    callableCount = 0;
    options.applyAll();
    // The side file is named after the output: out.vcf gives out.vcf.stats. mergePartialOutputs()
    // adds the same suffix to each partial file it reads.
    statsPath_ = std::string(argv[requireOutputArgument(argc, StageCommand{}.allowingMore(true))]) + ".stats";
    // mergeMode and bam_output have their final values only after applyAll(), so the conflict
    // cannot be tested earlier.
    if (mergeMode && !bam_output.empty())
        throw InvalidArgument(name_ + ": --bam_output cannot be used with --merge");
    const bool merging = takeOutputArguments(argc, argv, mergeMode);
    // After the output, so that an input given the output's name is refused
    // as that before anything reads it.
    declareOptionFiles(table);
    declareOutput(statsPath_);
    if (merging) {
        if (policy_.mergeSumsStats)
            mergePartialOutputs(argc - optind - 1, argv + optind + 1);
        return;
    }
    std::string problem;
    if (!germline_vcf.empty() && ctx.reference && !checkVcfContigs(ctx.reference, germline_vcf.c_str(), true, &problem))
        throw InvalidArgument(name_ + ": Contigs in vcf " + redactSecrets(germline_vcf) +
                              " are not compatible with reference: " + problem);
    if (!givenPath.empty() && ctx.reference)
        openGiven(givenPath);
    finishOptions();
    // Bit 8 of assemble_mode, so a value of 12 (8 + 4) turns it on and 4 does not.
    trimmer.extendOverIndels = (param.assemble_mode & 8) != 0;
    // The writer is only created here; init() opens it. Elsewhere a null hapBamWriter means that
    // no BAM output was asked for.
    if (!bam_output.empty())
        hapBamWriter = makeCallerBamWriter(ctx.reads->getHeader(), name_, programLine);
}

// The counter is shared by the whole process. exchange(0) reads and clears it in one step, so
// stops already reported are not reported again by the next object destroyed.
TNhaplotyper2Base::~TNhaplotyper2Base()
{
    const uint64_t stops = SomaticLikelihoodModel::iterationLimitHits.exchange(0);
    if (stops)
        logger_->log(Logger::kWarn, "%llu allele-fraction fits stopped after %d iterations without settling",
                     (unsigned long long)stops, SomaticLikelihoodModel::kMaxIterations);
}

// Pairs each option's table row, with its argument kind and range, with a setter that stores the
// value. The setters refer to members of this object and run later, from applyAll(), so nothing in
// param has changed when this returns. The policy's twin switch changes one help text and decides
// which options exist at all: some are declared for the twin only, others only without it.
void TNhaplotyper2Base::declareOptions(NameOrderedOptions& options, std::vector<std::string>& droppedPons)
{
    const CallerOptionEffects read(name_);
    auto declare = [this](const std::string& path) { declareInput(path); };
    // Any whole number: switches (not 0) and signed settings.
    auto anyIntRow = [](const char* name) { return OptionSpec{name, 1, 0, nullptr, kIntRow, kAnyInt, kMaxInt}; };
    auto countRow = [](const char* name) { return OptionSpec{name, 1, 0, nullptr, kIntRow, 0, kMaxInt}; };
    const bool twin = policy_.twinOptionTable;
    Param& p = param;
    options
        .add({"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)", kIntRow, 0, 255},
             read.integer([&p](int32_t v) { p.min_base_qual = p.read_min_base_qual = v; }, 0, 255))
        .add({"pcr_indel_model", 1, 0,
              "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
             read.pcrIndelModel(p.pcr_indel_model, p.pcr_indel_model_file, declare))
        .add({"phasing", 1, 0, nullptr, kIntRow, 0, 1}, read.on(p.phasing))
        // Below 1: one task for all.
        .add(anyIntRow("phmm_chunk_size"), read.whole(p.phmm_chunk_size))
        .add({"phmm_param", 1, 0, nullptr}, read.appendList(p.phmm_param))
        .add({"prune_factor", 1, 0, "Pruning factor in the kmer graph. 0 means adaptive \npruning (default: 0)", kIntRow,
              0, kMaxInt},
             read.integer(
                 [&p](int32_t v) {
                     // One number drives two settings: 0 turns adaptive pruning on, while 3, for
                     // example, sets a fixed factor and turns it off.
                     p.prune_factor = v;
                     p.adaptive_pruning = p.prune_factor == 0;
                 },
                 0))
        // Bits of the assemblers' choice.
        .add({"assemble_mode", 1, 0, nullptr, kIntRow, 0, 255}, read.whole(p.assemble_mode))
        .add(countRow("resample_depth"), read.whole(p.resample_depth))
        .add(countRow("resample_read_len"), read.whole(p.resample_read_len, 0));
    for (const char* name : kFeatureGraphOptions)
        options.add(featureGraphRow(name), read.featureGraph(param.fg));
    // Some setters here write two fields. default_af replaces both the tumor-normal and the
    // tumor-only default, so one value serves either mode. min_map_qual goes to the feature graph
    // and to read_min_map_qual, from which init() builds the mapping quality filter.
    options.add({"normal_sample", 1, 0, "Normal sample name"}, read.store(normal_sample))
        .add({"tumor_sample", 1, 0, "Tumor sample name"}, read.store(tumor_sample))
        .add({"germline_vcf", 1, 0, "Germline VCF file contains allele frequency", kInputRow},
             read.store(germline_vcf))
        .add({"default_af", 1, 0,
              "Default allele frequency if allele is not found in germline vcf\n(default: 1e-6 for tumor-normal, "
              "5e-8 for tumor-only)",
              kRealRow, 0, 1},
             read.number([&p](double v) { p.default_af = p.default_af_tumor_only = v; }))
        .add({"max_germline_af", 1, 0, "Maximum germline allele frequency in \ntumor-only mode (default: 0.01)", kRealRow,
              0, 1},
             read.real(p.max_germline_af))
        .add({"pon", 1, 0, "Panel-of-normal file", kInputRow}, [this](const char*, const char* value) { ponPaths = {value}; },
             [&options, &droppedPons](const char*) {
                 // Keeps the value about to be replaced for the constructor's warning. With --pon
                 // a --pon b --pon c, a and b are reported and ponPaths ends as {c}, since its
                 // setter assigns a new list instead of appending.
                 if (const std::string* earlier = options.given("pon"))
                     droppedPons.push_back(*earlier);
             })
        .add({"call_pon_sites", 0, 0,
              twin ? "Whether to call candidates even in the PoN" : "Call candidates even in the PoN"},
             read.set(p.call_pon_sites))
        .add({"detect_pon", 0, 0, nullptr}, read.set(p.detect_pon))
        .add({"min_init_tumor_lod", 1, 0, "Minimum tumorLOD for candidate selection (default: 2.0)", kRealRow,
              -kLodLimit, kLodLimit},
             read.real(p.min_init_tumor_lod))
        .add({"min_normal_lod", 1, 0, "Minimum normalLOD (default: 2.2)", kRealRow, -kLodLimit, kLodLimit},
             read.real(p.min_normal_lod))
        .add({"min_tumor_lod", 1, 0, "Minimum tumorLOD to emit (default: 3.0)", kRealRow, -kLodLimit, kLodLimit},
             read.real(p.min_tumor_lod))
        .add({"tumor_contamination_frac", 1, 0, nullptr, kRealRow, 0, 1}, read.real(p.tumor_contamination_frac))
        .add({"normal_contamination_frac", 1, 0, nullptr, kRealRow, 0, 1}, read.real(p.normal_contamination_frac))
        .add({"contamination_downsample_mode", 1, 0, nullptr, kIntRow, kAnyInt, kMaxInt},
             read.whole(p.contamination_downsample_mode))
        .add({"kmer_sizes", 1, 0, nullptr},
             [read, &p](const char*, const char* value) {
                 // The smallest given size also becomes prune_min_kmer: sizes 25 and 10 set it to
                 // 10. An empty list leaves the former value in place.
                 const std::vector<int32_t> sizes = read.kmerSizes(value, p.kmer_sizes, {});
                 if (!sizes.empty())
                     p.prune_min_kmer = *std::min_element(sizes.begin(), sizes.end());
             })
        .add({"min_map_qual", 1, 0, nullptr, kIntRow, 0, 255},
             read.integer([&p](int32_t v) { p.fg.minMappingQuality = p.read_min_map_qual = v; }))
        .add({"max_error_per_read", 1, 0, nullptr, kRealRow, 0, kLodLimit}, read.real(p.max_error_per_read))
        // A negative distance reads as 0.
        .add({"max_mnp_distance", 1, 0, nullptr, kIntRow, kAnyInt, kMaxInt},
             read.integer([&p](int32_t v) { p.max_mnp_distance = std::max(0, v); }))
        .add(anyIntRow("independent_mates"), read.on(p.independent_mates))
        .add({"merge", 0, 0, nullptr}, read.set(mergeMode))
        .add({"read_flag_mask", 1, 0, nullptr}, read.store(p.read_flag_mask_text))
        .add({"bam_output", 1, 0, nullptr, kOutputRow}, read.store(bam_output));
    if (twin)
        options.add({"trim_adaptor", 2, 0, "Disable/enable adaptor trimming: 0 or 1 (default: 1)"},
                    [&p, read](const char* name, const char* text) {
                        // The argument is optional, so a bare --trim_adaptor arrives as empty text
                        // and counts as on.
                        const bool on = !*text || read.readInt(name, text) != 0;
                        // Touches bit 2 only, because bit 1 belongs to trim_soft_clip: flags of 1
                        // become 3 when this is on and go back to 1 when it is off.
                        p.trim_flags = on ? p.trim_flags | 2u : p.trim_flags & ~2u;
                    });
    options
        .add({"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
             [&p](const char*, const char*) { p.trim_flags |= 1; })
        .add({"prune_init_err", 1, 0, nullptr, kRealRow, 0, 1}, read.real(p.prune_init_err))
        .add({"prune_min_lod", 1, 0, nullptr, kRealRow, -kLodLimit, kLodLimit}, read.real(p.prune_min_lod))
        .add({"prune_min_seed_lod", 1, 0, nullptr, kRealRow, -kLodLimit, kLodLimit}, read.real(p.prune_min_seed_lod))
        .add(countRow("prune_max_variants"), read.whole(p.prune_max_variants))
        .add({"callable_depth", 1, 0, "Minimum depth to be considered callable for output \nstatistics (default 10)",
              kIntRow, 0, kMaxInt},
             read.whole(p.callable_depth))
        .add(anyIntRow("trim_itr_errors"), read.whole(trim_itr_errors))
        .add({"given", 1, 0, "Call the variants given in a vcf file, in addition to others", kInputRow},
             read.store(givenPath))
        .add(anyIntRow("given_include_all"), read.on(p.given_include_all));
    if (!twin) {
        options.add({"call_germline_sites", 0, 0, "Call candidates even at germline sites"}, read.set(p.call_germline_sites))
            .add(countRow("min_read_len"), read.whole(p.min_read_len))
            .add({"dont_boost_quals", 0, 0, nullptr}, read.set(p.dont_boost_quals));
        // Ends the table for a stage without the twin policy, so the region options below are
        // unknown to it.
        return;
    }
    // The twin's region frame.
    options.add(anyIntRow("local_prune"), read.on(p.prune_param.localPrune))
        // Regions are cut into pieces of at most this size: 0 would never
        // end, and each region's reference and reads are held whole.
        .add({"max_region_size", 1, 0, nullptr, kIntRow, 1, kMaxRegionSize}, read.whole(p.max_region_size, 1))
        // A negative margin narrows the window instead.
        .add({"region_extension", 1, 0, nullptr, kIntRow, -kMaxRegionSize, kMaxRegionSize},
             read.whole(p.region_extension))
        .add(countRow("expect_dcov_MK"), read.whole(p.expect_dcov_MK));
}

// Turns the applied options into working objects for a calling run. The input check comes before
// resolveSamples(), which dereferences the read source without a test of its own.
void TNhaplotyper2Base::finishOptions()
{
    Param& p = param;
    // The text option becomes a mask and a keep setting here; init() hands the mask to the read
    // cache.
    p.read_flag_mask = parseReadFlagMask(p.read_flag_mask, p.read_flag_mask_text.c_str(), p.read_flag_keep);
    requireRunInputs(kNeedsReference | kNeedsReads);
    // The trace-based multi-k assembly is not offered: refused before the walk.
    if (policy_.depthScaledMultiKmer && (p.assemble_mode & 16))
        throw InvalidArgument(name_ + ": MultiKmerAssembler::runLocalAssemblyByTrace not valid now!");
    // Cleared first, so that without the environment variable dbgloc no loci from before remain.
    debugLoci.loci.clear();
    debugLoci.level = 0;
    if (const char* text = getenv("dbgloc"))
        debugLoci = DebugLoci::parse(text);
    resolveSamples();
    // A model file, when given, takes the place of the named PCR indel model. The phmm_param
    // entries are applied after the built-in setting, so this order must stay if they are to have
    // the last word.
    pairHmm = p.pcr_indel_model_file.empty() ? std::make_unique<PairHMM>(p.pcr_indel_model)
                                             : std::make_unique<PairHMM>(p.pcr_indel_model_file.c_str());
    (void)pairHmm->setParam({{"useSymmetricalCap", 1.0}});
    applyPhmmParam(*pairHmm, name_, p.phmm_param);
    emitMode = EMIT_VARIANT;
    trimmer.indelPadding = 75;
    trimmer.snpPadding = 20;
    trimmer.strPadding = 75;
    trimmer.regionPadding = 100;
}

// Settles the names and ids of both samples. setupHeader() builds the output columns from them, so
// this has to come first.
void TNhaplotyper2Base::resolveSamples()
{
    resolveTumorNormalSamples(*ctx_->reads->getHeader(), name_, param.detect_pon, tumor_sample, normal_sample,
                              tumorSampleId, normalSampleId);
}

// Adjusts the inherited annotation lists by name, with additions and removals in sequence, so a
// later line decides over an earlier one for the same name. It is called after the base
// constructor has applied the options, which is why the phasing keys go by the saved
// phasingDefault_ and not by param.phasing.
void TNhaplotyper2Base::setDefaultAnnotations(bool twin)
{
    for (const char* name : {"DP", "AS_SB_TABLE", "MBQ", "MFRL", "MMQ", "MPOS", "POPAF", "RPA", "RU", "STR"})
        addInfoAnnotation(name);
    for (const char* name : {"AS_FS", "FS", "AS_SOR"})
        removeInfoAnnotation(name);
    // The twin adds SOR and ADFQ where the default list removes SOR (and
    // later FS and SOR a second time).
    if (twin) {
        addInfoAnnotation("SOR");
        addInfoAnnotation("ADFQ");
    } else {
        removeInfoAnnotation("SOR");
    }
    for (const char* name : {"AC", "AF", "AN", "MLEAC", "MLEAF", "MQ", "MQ0", "QD"})
        removeInfoAnnotation(name);
    if (!twin) {
        removeInfoAnnotation("FS");
        removeInfoAnnotation("SOR");
    }
    for (const char* name : {"GERMQ", "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                             "InbreedingCoeff", "ExcessHet"})
        removeInfoAnnotation(name);
    for (const char* name : {"AD", "DP", "F1R2", "F2R1", "SB"})
        addFormatAnnotation(name);
    // MBQ, MFRL, MMQ and MPOS were added as INFO keys above, so they are taken out of FORMAT here
    // and by default appear once per record, not per sample.
    for (const char* name : {"SA_MAP_AF", "SA_POST_PROB", "MBQ", "MFRL", "MMQ", "MPOS"})
        removeFormatAnnotation(name);
    // By the switch before the options are read, so "--phasing 0" still declares them.
    for (const char* name : {"PID", "PGT", "PS"})
        phasingDefault_ ? addFormatAnnotation(name) : removeFormatAnnotation(name);
}

// Declares the stage's own keys and fixes the sample columns. Number "A" means one value per ALT
// allele, "0" a flag without a value. PS is declared here whatever the phasing option says.
void TNhaplotyper2Base::setupHeader()
{
    header.addFormat("AF", "A", "Float", "\"Allele fractions of alternate alleles in the tumor\"");
    header.addFormat("GT", "1", "String", "\"Genotype\"");
    header.addFormat("PS", "1", "Integer", "\"Phasing set (typically the position of the first variant in the set)\"");
    header.addInfo("ECNT", "1", "Integer", "\"Number of events in this haplotype\"");
    header.addInfo("NALOD", "A", "Float",
                   "\"Negative log 10 odds of artifact in normal with same allele fraction as tumor\"");
    header.addInfo("NLOD", "A", "Float", "\"Normal log 10 likelihood ratio of diploid het or hom alt genotypes\"");
    header.addInfo("PON", "0", "Flag", "\"site found in panel of normals\"");
    header.addInfo("POPAF", "A", "Float", "\"negative log 10 population allele frequencies of alt alleles\"");
    header.addInfo("TLOD", "A", "Float", "\"Log 10 likelihood ratio score of variant existing versus not existing\"");
    std::vector<std::pair<std::string, int32_t>> columns{{tumor_sample, tumorSampleId}};
    if (hasNormal()) {
        // A normal without a name is written as NORMAL, here and in the normal_sample header line
        // below; the two must agree for a reader to find the column.
        const std::string normal = normal_sample.empty() ? "NORMAL" : normal_sample;
        // Byte order of the names, as strcmp gives it.
        const bool normalFirst = strcmp(normal.c_str(), tumor_sample.c_str()) < 0;
        // Columns follow byte order, in which capitals sort before small letters: NORMAL comes
        // before TUMOR, but "normal" comes after "Tumor". With equal names the tumor stays first.
        columns.emplace(normalFirst ? columns.begin() : columns.end(), normal, normalSampleId);
    }
    setSampleColumns(*this, columns);
    header.setMeta("tumor_sample", tumor_sample.c_str());
    if (hasNormal())
        header.setMeta("normal_sample", normal_sample.empty() ? "NORMAL" : normal_sample.c_str());
}

// Opens what a run needs: the read cache and its filters, the optional VCF resources, the
// annotators and the outputs. When startInit() returns false none of it is created. The header is
// completed before the output is opened.
void TNhaplotyper2Base::init()
{
    if (!startInit())
        return;
    readCache = std::make_unique<AlgoReadCache>(name_.c_str(), ctx_, param.read_flag_mask);
    char text[256];
    // The filters share the one text buffer, so each snprintf must directly precede its
    // addFilter() call. A filter that cannot be added ends the run, since going on would call from
    // unfiltered reads.
    auto addFilter = [&](const char* filter) {
        if (!readCache->add(filter, text))
            throw RuntimeError(name_ + ": failed to instantiate the \"" + filter + "\" read filter\n");
    };
    snprintf(text, sizeof text, "min_map_qual=%d", param.read_min_map_qual);
    addFilter("MapQualFilter");
    snprintf(text, sizeof text, "min_read_len=%d", param.min_read_len);
    addFilter("ReadLengthFilter");
    // This one changes reads instead of dropping them, and trim_itr_errors = 0 leaves it out.
    if (trim_itr_errors != 0) {
        snprintf(text, sizeof text, "min_palindrome_size=%d", 5);
        addFilter("ClipPalindromeReadTransform");
    }
    initLog10Caches(5);
    // germline stays null without a file, so code that uses it has to test it first.
    if (!germline_vcf.empty())
        germline = std::make_unique<VCFCache>(germline_vcf, GenomeIndex::Param{"vcf"});
    pon = openVcfCaches(ponPaths);
    initAnnotators();
    setupHeader();
    openCallerOutput(*this, splitGroups, ctx_->runMode == RUN_SHARDED_TRAVERSAL);
    if (hapBamWriter)
        hapBamWriter->open(bam_output);
}

// Takes ownership of the shard's result. The VCF part is released to the base class, while the
// unique_ptr deletes the rest on every way out, including an exception.
void TNhaplotyper2Base::merge(const Shard& shard, Algo::Result* result)
{
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    VariantCallAlgo::merge(shard, r->vcf.release());
    if (hapBamWriter && !r->bamPart.empty()) {
        hapBamWriter->merge(r->bamPart, (int32_t)Engine::marginBefore(shard.end, param.region_extension));
        // ~Result() unlinks the file still named in bamPart. Clearing the name after the hand-over
        // keeps the destructor away from it, while a merge that throws leaves the name set and the
        // part is removed.
        r->bamPart.clear();
    }
    callableCount += r->callableCount;
    realignFallbacks += r->realignFallbacks;
}

// Finishes the run after the last shard: the VCF through the base class, then the statistics, then
// the BAM. A help run has opened no output and leaves at once.
void TNhaplotyper2Base::done()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    VariantCallAlgo::done();
    writeStats();
    if (hapBamWriter)
        hapBamWriter->close();
    if (realignFallbacks > 0)
        fprintf(stderr, "%s: %lld reads kept their own alignment (realignment did not fit)\n", name_.c_str(),
                (long long)realignFallbacks);
}

void TNhaplotyper2Base::writeStats()
{
    TextFileWriter file;
    if (!file.tryOpen(statsPath_))
        throw RuntimeError(formatError("%s: Failed to write to %s: %s\n", name_.c_str(),
                                       redactSecrets(statsPath_).c_str(), strerror(errno)));
    char line[64];
    snprintf(line, sizeof line, "statistic\tvalue\ncallable\t%u\n", callableCount);
    file.write(line);
    file.commit(name_);
}

// Accepts plain decimal digits up to the line end and nothing else, so an empty text, a sign or a
// blank is refused. value may hold a partial number after a false return: "12x" leaves 12 in it.
bool readCallableCount(const char* text, uint64_t& value)
{
    const char* end = text + strcspn(text, "\n");
    // Ten digits reach 9999999999 at most, which fits 64 bits, so the loop cannot overflow. The
    // final test then cuts to 32 bits: 4294967295 passes and 4294967296 does not.
    if (end == text || end - text > 10)
        return false;
    value = 0;
    for (const char* p = text; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (uint64_t)(*p - '0');
    }
    return value <= UINT32_MAX;
}

// Adds the callable counts of the partial runs to callableCount, which the constructor has set to
// 0 before. The first file that is missing, malformed or makes the sum too large throws, so a
// total is never written from only some of the parts.
void TNhaplotyper2Base::mergePartialOutputs(int count, char** files)
{
    for (int i = 0; i < count; ++i) {
        const std::string path = std::string(files[i]) + ".stats";
        declareInput(path);
        std::unique_ptr<TextFileReader> in = openTextTable(name_, path, name_ + ": cannot open file ");
        // A '\r' is no digit: such a count stays refused.
        in->keepCarriageReturns();
        std::string first, second;
        const bool read = in->next(first) && in->next(second);
        // A file with fewer than two lines counts as having no tab, so both cases end in the same
        // error.
        const size_t tab = read ? second.find('\t') : std::string::npos;
        const std::string failed = name_ + ": failed to read file " + redactSecrets(path) + ", ";
        if (tab == std::string::npos)
            throw InvalidArgument(failed + "no count after a tab on line 2");
        // The count is read whole: a damaged part fails instead of adding a
        // wrong number, and the sum stays within the written 32 bits.
        uint64_t value = 0;
        if (!readCallableCount(second.c_str() + tab + 1, value))
            throw InvalidArgument(failed + "the count on line 2 is not a whole number from 0 to 4294967295");
        // Every part is sound here: the total is what does not fit.
        if (callableCount + value > UINT32_MAX)
            throw InvalidArgument(name_ + ": the callable counts of the partial files add up to " +
                                  std::to_string(callableCount + value) + " with " + redactSecrets(path) +
                                  ", more than 4294967295");
        // The test above adds in 64 bits because value is uint64_t, so neither the cast nor this
        // addition can wrap: 4294967000 + 296 has already been refused.
        callableCount += (uint32_t)value;
    }
}

Algo::Engine* TNhaplotyper2Base::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// Removes the temporary BAM part of a result that was never merged, for example when the run stops
// on an error. merge() clears the name of a part it has passed on.
TNhaplotyper2Base::Result::~Result()
{
    if (!bamPart.empty())
        unlink(bamPart.c_str());
}

// Uses the default policy, so the option table and the annotation list are those without the
// twin's additions.
TNhaplotyper2::TNhaplotyper2(const AlgoContext& ctx, int argc, char** argv)
    : TNhaplotyper2Base(ctx, argc, argv, Policy(), stageLogger())
{
    // Here, not in the base: the somatic builders serve a TNhaplotyper2 by
    // dynamic type, which the object has only once the base is built.
    setDefaultAnnotations(false);
}

// The base constructor keeps the logger's address and its destructor still logs through it, so the
// logger must outlive the stage object. A function-local static does, and it is also ready before
// any member of the derived class exists.
Logger& TNhaplotyper2::stageLogger()
{
    static Logger log("TNhaplotyper2");
    return log;
}

static TemplateAlgoBuilder<TNhaplotyper2> tnhaplotyper2Builder("TNhaplotyper2", "TNhaplotyper");
