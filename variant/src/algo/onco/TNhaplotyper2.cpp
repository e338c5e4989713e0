// The TNhaplotyper2 stage: its option table, samples, set-up, VCF header,
// per-shard merge, the statistics side file and the merge mode.
#include "algo/onco/TNhaplotyper2.h"
#include "algo/onco/TumorNormalSamples.h"

#include <sys/stat.h>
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
#include "algo/metrics/MetricsFile.h"
#include "algo/onco/SomaticLikelihoodModel.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/OptionSet.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Row order is part of the contract: Kaltrin2 copies the first 41 rows and the next nine by
// position. A new row also needs a branch in applyOption() or in the feature graph options,
// otherwise using it ends in the unknown option error. The row with a null name ends the table.
const OptionSpec kOptions[] = {
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
    {"pcr_indel_model", 1, 0, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", 1, 0, nullptr},
    {"phmm_chunk_size", 1, 0, nullptr},
    {"phmm_param", 1, 0, nullptr},
    {"prune_factor", 1, 0, "Pruning factor in the kmer graph. 0 means adaptive \npruning (default: 0)"},
    {"assemble_mode", 1, 0, nullptr},
    {"resample_depth", 1, 0, nullptr},
    {"resample_read_len", 1, 0, nullptr},
    {"fg_min_base_qual", 1, 0, nullptr},
    {"fg_min_depth", 1, 0, nullptr},
    {"fg_min_indel_support", 1, 0, nullptr},
    {"fg_min_indel_ratio", 1, 0, nullptr},
    {"fg_min_snp_support", 1, 0, nullptr},
    {"fg_min_snp_ratio", 1, 0, nullptr},
    {"fg_min_scaffold_support", 1, 0, nullptr},
    {"fg_max_haplotype", 1, 0, nullptr},
    {"fg_extend_softclip", 1, 0, nullptr},
    {"fg_extend_softclip_thresh", 1, 0, nullptr},
    {"normal_sample", 1, 0, "Normal sample name"},
    {"tumor_sample", 1, 0, "Tumor sample name"},
    {"germline_vcf", 1, 0, "Germline VCF file contains allele frequency"},
    {"default_af", 1, 0,
     "Default allele frequency if allele is not found in germline vcf\n(default: 1e-6 for tumor-normal, 5e-8 for "
     "tumor-only)"},
    {"max_germline_af", 1, 0, "Maximum germline allele frequency in \ntumor-only mode (default: 0.01)"},
    {"pon", 1, 0, "Panel-of-normal file"},
    {"call_pon_sites", 0, 0, "Call candidates even in the PoN"},
    {"detect_pon", 0, 0, nullptr},
    {"min_init_tumor_lod", 1, 0, "Minimum tumorLOD for candidate selection (default: 2.0)"},
    {"min_normal_lod", 1, 0, "Minimum normalLOD (default: 2.2)"},
    {"min_tumor_lod", 1, 0, "Minimum tumorLOD to emit (default: 3.0)"},
    {"tumor_contamination_frac", 1, 0, nullptr},
    {"normal_contamination_frac", 1, 0, nullptr},
    {"contamination_downsample_mode", 1, 0, nullptr},
    {"kmer_sizes", 1, 0, nullptr},
    {"min_map_qual", 1, 0, nullptr},
    {"max_error_per_read", 1, 0, nullptr},
    {"max_mnp_distance", 1, 0, nullptr},
    {"independent_mates", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"bam_output", 1, 0, nullptr},
    {"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
    {"prune_init_err", 1, 0, nullptr},
    {"prune_min_lod", 1, 0, nullptr},
    {"prune_min_seed_lod", 1, 0, nullptr},
    {"prune_max_variants", 1, 0, nullptr},
    {"callable_depth", 1, 0, "Minimum depth to be considered callable for output \nstatistics (default 10)"},
    {"trim_itr_errors", 1, 0, nullptr},
    {"given", 1, 0, "Call the variants given in a vcf file, in addition to others"},
    {"given_include_all", 1, 0, nullptr},
    {"call_germline_sites", 0, 0, "Call candidates even at germline sites"},
    {"min_read_len", 1, 0, nullptr},
    {"dont_boost_quals", 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

} // namespace

const OptionSpec* tnhaplotyper2Options() { return kOptions; }

namespace {

const NamedValue kPcrModels[] = {{"none", 0}, {"hostile", 1}, {"aggressive", 2}, {"conservative", 3}};

} // namespace

// Assigning a fresh Param drops everything set before, so this has to run before the options are
// applied.
void TNhaplotyper2Base::Param::init()
{
    *this = Param();
    fg.extendSoftclipThresh = -10;
}

// A length of 0 or less means the text is measured here. Text in angle brackets such as <DEL>
// becomes an encoded symbolic allele of length 1, while "<>" is too short and stays plain. A plain
// allele points into the caller's text instead of copying it, so that text must outlive the
// allele.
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

// Parses the command line and then leaves in one of three states: help printed, partial outputs
// merged, or ready for calling. Only the last gets resolved samples, a PairHMM and, if asked for,
// a haplotype BAM writer. The default annotations are left to the derived constructors.
TNhaplotyper2Base::TNhaplotyper2Base(const AlgoContext& ctx, int argc, char** argv, const OptionSpec* options,
                                     const Policy& policy, Logger& logger)
    : VariantCallAlgo(ctx, argv[0]), policy_(policy), logger_(&logger)
{
    trimmer.indelPadding = 150;
    trimmer.snpPadding = 20;
    trimmer.strPadding = 75;
    trimmer.regionPadding = 25;
    const std::string programLine = buildOutputCommandLine(ctx.commandLine, argc, argv);
    setCommandLine(argc, argv);
    if (ctx.runMode == RUN_HELP) {
        // The object stays half built in this mode; init() and done() return at once for it.
        supportedModes_ |= 1u << RUN_HELP;
        printCallerUsage(options);
        return;
    }
    OptionSet set;
    set.add(options);
    // optind is global to the process, so it is reset in case arguments were parsed before; opterr
    // = 0 silences the parser's own messages.
    optind = 1;
    opterr = 0;
    std::map<std::string, std::string> parsed;
    std::vector<std::string> droppedPons;
    int c, idx = -1;
    while ((c = set.parse(argc, argv, &idx)) != -1) {
        if (c != 0)
            throw InvalidArgument(name_ + ": unknown option ");
        const std::string opt = options[idx].name;
        // The earlier path is saved before the next line overwrites it, so that the warning can
        // name it.
        if (opt == "pon" && parsed.count(opt))
            droppedPons.push_back(parsed[opt]);
        // A repeated option keeps its last value, and this holds for list options too: of two
        // kmer_sizes the first is lost, even if the second starts with a plus.
        parsed[opt] = optarg ? optarg : "";
    }
    // One panel of normals is used: the last one given.
    for (const std::string& path : droppedPons)
        logger_->log(Logger::kWarn, "Only the last --pon file is used; %s is ignored", redactSecrets(path).c_str());
    param.init();
    // Taken between the reset and the parsing, so it holds the built-in default and not the user's
    // choice.
    phasingDefault_ = param.phasing;
    // Defaults for members outside Param, which param.init() does not touch; they too must come
    // before parseOptions().
    trim_itr_errors = 1;
    callableCount = 0;
    parseOptions(parsed);
    if (optind >= argc)
        throw InvalidArgument(name_ + ": missing output file");
    // The first argument that is not an option names the output, and the side file takes its name
    // with .stats added. Merging relies on the same rule to find the side files of the parts.
    statsPath_ = std::string(argv[optind]) + ".stats";
    if (mergeMode && !bam_output.empty())
        throw InvalidArgument(name_ + ": --bam_output cannot be used with --merge");
    if (takeOutputArguments(argc, argv, optind, mergeMode)) {
        declareOutput(statsPath_);
        // argv[optind] is the output and the parts follow it: with optind 5 and argc 8 there are
        // two parts, starting at argv[6].
        if (policy_.mergeSumsStats)
            mergePartialOutputs(argc - optind - 1, argv + optind + 1);
        return;
    }
    declareOutput(statsPath_);
    if (!givenPath.empty() && ctx.reference)
        openGiven(givenPath);
    finishOptions();
    trimmer.extendOverIndels = (param.assemble_mode & 8) != 0;
    if (!bam_output.empty()) {
        declareOutput(bam_output);
        BamHeaderEdit edit(ctx.reads->getHeader());
        const std::string id = "mirovane-" + name_;
        edit.addProgram(id, programLine, id);
        // Only created here; init() opens the file, and either done() or the destructor closes it,
        // as the policy says.
        hapBamWriter = std::make_unique<HapBamWriter>(ctx.reads->getHeader(), edit, WriterOptions());
    }
}

// Closes the haplotype BAM when the policy leaves that to the destructor. An exception leaving a
// destructor would end the program, so a failed close is logged instead.
TNhaplotyper2Base::~TNhaplotyper2Base()
{
    if (hapBamWriter && !policy_.closeBamInDone && ctx_->runMode != RUN_HELP) {
        try {
            hapBamWriter->close();
        } catch (const std::exception& e) {
            logger_->log(Logger::kError, "%s", e.what());
        }
    }
    // Reads and clears the shared counter in one step, so the same stops are not reported again by
    // a later stage.
    const uint64_t stops = SomaticLikelihoodModel::iterationLimitHits.exchange(0);
    if (stops)
        logger_->log(Logger::kWarn, "%llu allele-fraction fits stopped after %d iterations without settling",
                     (unsigned long long)stops, SomaticLikelihoodModel::kMaxIterations);
}

void TNhaplotyper2Base::parseOptions(const std::map<std::string, std::string>& options)
{
    // Name order, as the map holds them; a repeated option kept its last value.
    for (const auto& [opt, value] : options)
        applyOption(opt, value);
}

// Serves both stages: the option table given to the constructor decides which names can arrive, so
// trim_adaptor and the region options have branches here although kOptions lacks them. Conversion
// errors name the option and the text as given.
void TNhaplotyper2Base::applyOption(const std::string& opt, const std::string& text)
{
    const char* value = text.c_str();
    auto invalid = [&] { return InvalidArgument(name_ + ": invalid " + opt + " " + text); };
    auto intValue = [&](int lo = INT_MIN, int hi = INT_MAX) {
        int v = 0;
        if (parseWholeInt(value, lo, hi, v) != 0)
            throw invalid();
        return (int32_t)v;
    };
    auto realValue = [&]() {
        double v = 0;
        // Infinity and NaN are refused as well, since comparisons with such a threshold would give
        // the same answer for every value.
        if (parseWholeDouble(value, v) != 0 || !std::isfinite(v))
            throw invalid();
        return v;
    };
    Param& p = param;
    // The feature graph options are tried first; a true return means the option was taken and its
    // value stored in p.fg.
    if (applyFeatureGraphOption(opt, p.fg, intValue, realValue))
        return;
    if (opt == "min_base_qual") {
        // One option sets two thresholds, which therefore stay equal unless set elsewhere.
        p.min_base_qual = p.read_min_base_qual = intValue(0, 255);
    } else if (opt == "pcr_indel_model") {
        struct stat st;
        // A known model name wins over a file of the same name: "none" selects the model, "./none"
        // the file. For a file this tests only that it exists.
        if (!lookupNamedValue(kPcrModels, value, p.pcr_indel_model)) {
            if (stat(value, &st) != 0)
                throw InvalidArgument(name_ + ": invalid PCR indel model " + text);
            p.pcr_indel_model_file = text;
            declareInput(text);
        }
    } else if (opt == "phasing") {
        p.phasing = intValue() != 0;
    } else if (opt == "phmm_chunk_size") {
        p.phmm_chunk_size = intValue();
    } else if (opt == "phmm_param") {
        if (!p.phmm_param.empty())
            p.phmm_param += ",";
        p.phmm_param += text;
    } else if (opt == "prune_factor") {
        p.prune_factor = intValue(0);
        // Zero is the switch for adaptive pruning, not a factor; a positive value turns adaptive
        // pruning off.
        p.adaptive_pruning = p.prune_factor == 0;
    } else if (opt == "assemble_mode") {
        p.assemble_mode = intValue();
    } else if (opt == "resample_depth") {
        p.resample_depth = intValue();
    } else if (opt == "resample_read_len") {
        p.resample_read_len = intValue(0);
    } else if (opt == "normal_sample") {
        normal_sample = text;
    } else if (opt == "tumor_sample") {
        tumor_sample = text;
    } else if (opt == "germline_vcf") {
        // The contigs can be compared only when a reference is loaded; without one the path is
        // taken as given.
        if (ctx_->reference && !checkVcfContigs(ctx_->reference, value, true))
            throw InvalidArgument(name_ + ": Contigs in vcf " + text + " are not compatible with reference");
        germline_vcf = text;
        declareInput(text);
    } else if (opt == "default_af") {
        // Replaces both defaults, so the lower tumor-only value no longer applies once the user
        // gives a number.
        p.default_af = p.default_af_tumor_only = realValue();
    } else if (opt == "max_germline_af") {
        p.max_germline_af = realValue();
    } else if (opt == "pon") {
        // Assigned, not appended: the vector holds at most one path, although init() loops over
        // it.
        ponPaths = {text};
    } else if (opt == "call_pon_sites") {
        p.call_pon_sites = true;
    } else if (opt == "detect_pon") {
        p.detect_pon = true;
    } else if (opt == "min_init_tumor_lod") {
        p.min_init_tumor_lod = (float)realValue();
    } else if (opt == "min_normal_lod") {
        p.min_normal_lod = (float)realValue();
    } else if (opt == "min_tumor_lod") {
        p.min_tumor_lod = realValue();
    } else if (opt == "tumor_contamination_frac") {
        p.tumor_contamination_frac = realValue();
    } else if (opt == "normal_contamination_frac") {
        p.normal_contamination_frac = realValue();
    } else if (opt == "contamination_downsample_mode") {
        p.contamination_downsample_mode = intValue();
    } else if (opt == "kmer_sizes") {
        // A leading plus extends the current list, and without it the list is replaced. If the
        // list holds 10 and 25, "+35" gives 10, 25, 35 while "35" leaves just 35.
        const bool append = value[0] == '+';
        std::vector<int32_t> sizes;
        if (!parseKmerList(append ? value + 1 : value, sizes))
            throw InvalidArgument(name_ + ": kmer size list " + (append ? text.substr(1) : text));
        if (!append)
            p.kmer_sizes.clear();
        p.kmer_sizes.insert(p.kmer_sizes.end(), sizes.begin(), sizes.end());
        if (!sizes.empty())
            p.prune_min_kmer = *std::min_element(sizes.begin(), sizes.end());
    } else if (opt == "min_map_qual") {
        // The same limit goes to the feature graph and to the MapQualFilter that init() sets up.
        p.fg.minMappingQuality = p.read_min_map_qual = intValue();
    } else if (opt == "max_error_per_read") {
        p.max_error_per_read = realValue();
    } else if (opt == "max_mnp_distance") {
        p.max_mnp_distance = std::max(0, intValue());
    } else if (opt == "independent_mates") {
        p.independent_mates = intValue() != 0;
    } else if (opt == "merge") {
        mergeMode = true;
    } else if (opt == "read_flag_mask") {
        p.read_flag_mask_text = text;
    } else if (opt == "bam_output") {
        bam_output = text;
    } else if (opt == "trim_soft_clip") {
        // Bit 1 of trim_flags is soft-clip trimming and bit 2 is adaptor trimming; each option
        // changes its own bit, so the order in which they are applied does not matter.
        p.trim_flags |= 1;
    } else if (opt == "prune_init_err") {
        p.prune_init_err = realValue();
    } else if (opt == "prune_min_lod") {
        p.prune_min_lod = realValue();
    } else if (opt == "prune_min_seed_lod") {
        p.prune_min_seed_lod = realValue();
    } else if (opt == "prune_max_variants") {
        p.prune_max_variants = intValue();
    } else if (opt == "callable_depth") {
        p.callable_depth = intValue();
    } else if (opt == "trim_itr_errors") {
        trim_itr_errors = intValue();
    } else if (opt == "given") {
        givenPath = text;
    } else if (opt == "given_include_all") {
        p.given_include_all = intValue() != 0;
    } else if (opt == "call_germline_sites") {
        p.call_germline_sites = true;
    } else if (opt == "min_read_len") {
        p.min_read_len = intValue();
    } else if (opt == "dont_boost_quals") {
        p.dont_boost_quals = true;
    } else if (opt == "trim_adaptor") {
        // The value may be left out, and then means on. With flags 3, a value of 0 clears bit 2
        // and leaves 1.
        const bool on = text.empty() || intValue() != 0;
        p.trim_flags = on ? p.trim_flags | 2u : p.trim_flags & ~2u;
    } else if (opt == "local_prune") {
        p.prune_param.localPrune = intValue() != 0;
    } else if (opt == "max_region_size") {
        // Regions are cut into pieces of at most this size: 0 would never end.
        p.max_region_size = intValue(1);
    } else if (opt == "region_extension") {
        p.region_extension = intValue();
    } else if (opt == "expect_dcov_MK") {
        p.expect_dcov_MK = intValue();
    } else {
        throw InvalidArgument(name_ + ": unknown option ");
    }
}

// Turns the parsed values into working objects and is reached only by runs that call variants. It
// settles the read mask, the debug loci, the samples and the PairHMM, in that order, before init()
// uses them.
void TNhaplotyper2Base::finishOptions()
{
    Param& p = param;
    // Starts from the default mask and applies the user's text to it; init() hands the result to
    // the read cache.
    p.read_flag_mask = parseReadFlagMask(p.read_flag_mask, p.read_flag_mask_text.c_str(), p.read_flag_keep);
    requireInputs();
    // The trace-based multi-k assembly is not offered: refused before the walk.
    if (policy_.depthScaledMultiKmer && (p.assemble_mode & 16))
        throw InvalidArgument(name_ + ": MultiKmerAssembler::runLocalAssemblyByTrace not valid now!");
    // Emptied first, so that nothing is left over when the dbgloc environment variable is not set.
    debugLoci.loci.clear();
    debugLoci.level = 0;
    if (const char* text = getenv("dbgloc"))
        debugLoci = DebugLoci::parse(text);
    resolveSamples();
    // A model file, once given, takes the place of the named model.
    pairHmm = p.pcr_indel_model_file.empty() ? std::make_unique<PairHMM>(p.pcr_indel_model)
                                             : std::make_unique<PairHMM>(p.pcr_indel_model_file.c_str());
    (void)pairHmm->setParam({{"useSymmetricalCap", 1.0}});
    // Applied after the symmetrical cap setting, so the user's parameters are set last.
    applyPhmmParam(*pairHmm, name_, p.phmm_param);
    emitMode = EMIT_VARIANT;
    // Calling runs use these paddings in place of the ones set at the start of the constructor: 75
    // instead of 150 around indels and 100 instead of 25 around regions.
    trimmer.indelPadding = 75;
    trimmer.snpPadding = 20;
    trimmer.strPadding = 75;
    trimmer.regionPadding = 100;
}

void TNhaplotyper2Base::resolveSamples()
{
    resolveTumorNormalSamples(*ctx_->reads->getHeader(), name_, param.detect_pon, tumor_sample, normal_sample,
                              tumorSampleId, normalSampleId);
}

// Adjusts the annotation lists by name, with INFO and FORMAT kept apart: MBQ, MFRL, MMQ and MPOS
// are added to INFO here but removed from FORMAT.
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
    for (const char* name : {"SA_MAP_AF", "SA_POST_PROB", "MBQ", "MFRL", "MMQ", "MPOS"})
        removeFormatAnnotation(name);
    // By the switch before the options are read, so "--phasing 0" still declares them.
    for (const char* name : {"PID", "PGT", "PS"})
        phasingDefault_ ? addFormatAnnotation(name) : removeFormatAnnotation(name);
}

// Declares the fields and fixes the sample columns. Three tables must agree: samples gives the
// name of each column, sampleReadIndex its id among the read samples, and readSampleColumn leads
// back from that id to the column.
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
    samples.clear();
    sampleReadIndex.clear();
    // -1 marks read samples without a column, such as further samples in the input that are
    // neither tumor nor normal.
    std::fill(readSampleColumn.begin(), readSampleColumn.end(), -1);
    auto column = [this](const std::string& name, int32_t id) {
        // The size of samples before the push is the index of the new column, so this has to come
        // before push_back().
        if (id >= 0 && (size_t)id < readSampleColumn.size())
            readSampleColumn[(size_t)id] = (int32_t)samples.size();
        samples.push_back(name);
        sampleReadIndex.push_back(id);
    };
    if (!hasNormal()) {
        column(tumor_sample, tumorSampleId);
    } else {
        const std::string normal = normal_sample.empty() ? "NORMAL" : normal_sample;
        // Byte order of the names, as strcmp gives it.
        if (strcmp(normal.c_str(), tumor_sample.c_str()) < 0) {
            // The comparison goes by byte value, so capitals sort before small letters: "BLOOD"
            // comes before "TUMOR", but "blood" comes after it.
            column(normal, normalSampleId);
            column(tumor_sample, tumorSampleId);
        } else {
            column(tumor_sample, tumorSampleId);
            column(normal, normalSampleId);
        }
    }
    // Added in the order of samples, so that the header columns match the indexes stored above.
    for (const std::string& s : samples)
        header.addSample(s);
    header.setMeta("tumor_sample", tumor_sample.c_str());
    if (hasNormal())
        header.setMeta("normal_sample", normal_sample.empty() ? "NORMAL" : normal_sample.c_str());
}

// Sets up a calling run from input to output: read filters first, then the germline and panel
// files, then annotators and header, and last the writers. Help does nothing, and a merge run
// leaves everything to the base class.
void TNhaplotyper2Base::init()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    if (ctx_->runMode == RUN_NON_TRAVERSAL) {
        // The caller base runs the bound merge of the partial VCFs.
        VariantCallAlgo::init();
        return;
    }
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL | 1u << RUN_NON_TRAVERSAL;
    Algo::init();
    readCache = std::make_unique<AlgoReadCache>(name_.c_str(), ctx_, param.read_flag_mask);
    char text[256];
    // Each call passes on what text holds at that moment, so the snprintf() for a filter must
    // stand directly before its addFilter().
    auto addFilter = [&](const char* filter) {
        if (!readCache->add(filter, text))
            throw RuntimeError(name_ + ": failed to instantiate the \"" + filter + "\" read filter\n");
    };
    snprintf(text, sizeof text, "min_map_qual=%d", param.read_min_map_qual);
    addFilter("MapQualFilter");
    snprintf(text, sizeof text, "min_read_len=%d", param.min_read_len);
    addFilter("ReadLengthFilter");
    // On by default, since the constructor sets trim_itr_errors to 1; "--trim_itr_errors 0" leaves
    // the transform out.
    if (trim_itr_errors != 0) {
        snprintf(text, sizeof text, "min_palindrome_size=%d", 5);
        addFilter("ClipPalindromeReadTransform");
    }
    initLog10Caches(5);
    const GenomeIndex::Param vcf{"vcf"};
    if (!germline_vcf.empty())
        germline = std::make_unique<VCFCache>(germline_vcf, vcf);
    for (const std::string& path : ponPaths)
        pon.push_back(std::make_unique<VCFCache>(path, vcf));
    initAnnotators();
    // The header has to be complete here, because the writer is created from it and writes it out
    // below.
    setupHeader();
    VcfWriterOptions options{"vcf", ctx_->runMode == RUN_SHARDED_TRAVERSAL, emitMode == EMIT_GVCF, false};
    writer = createVcfWriter(name_, outputPath, splitGroups, header, options);
    std::map<std::string, std::vector<Contig>> declared = header.getContigs();
    // The first group of contigs goes to the index; a header without contigs leaves the index as
    // created.
    if (!declared.empty())
        writer->index->setContigs(declared.begin()->second);
    writer->writeHeader(header);
    if (hapBamWriter)
        hapBamWriter->open(bam_output);
}

// Takes ownership of result. The VCF part is released to the base merge, and the rest is freed on
// return, also when a step throws.
void TNhaplotyper2Base::merge(const Shard& shard, Algo::Result* result)
{
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    VariantCallAlgo::merge(shard, r->vcf.release());
    if (hapBamWriter && !r->bamPart.empty()) {
        hapBamWriter->merge(r->bamPart, (int32_t)Engine::marginBefore(shard.end, param.region_extension));
        // Clearing the name tells ~Result() that the part has been handled. If the merge throws,
        // the name is still set and the destructor deletes the file.
        r->bamPart.clear();
    }
    // The totals grow shard by shard and are read in done(), after the last merge.
    callableCount += r->callableCount;
    realignFallbacks += r->realignFallbacks;
}

// Finishes the VCF first, then writes the statistics, and then closes the haplotype BAM if the
// policy does not leave that to the destructor.
void TNhaplotyper2Base::done()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    VariantCallAlgo::done();
    writeStats();
    if (hapBamWriter && policy_.closeBamInDone)
        hapBamWriter->close();
    if (realignFallbacks > 0)
        fprintf(stderr, "%s: %lld reads kept their own alignment (realignment did not fit)\n", name_.c_str(),
                (long long)realignFallbacks);
}

// Writes a title line and one line such as "callable", a tab and 1234. mergePartialOutputs() reads
// the number after the tab of the second line, so the two must keep the same layout.
void TNhaplotyper2Base::writeStats()
{
    MetricsFile file;
    if (!file.tryOpen(statsPath_))
        throw RuntimeError(formatError("%s: Failed to write to %s: %s\n", name_.c_str(),
                                       redactSecrets(statsPath_).c_str(), strerror(errno)));
    char line[64];
    snprintf(line, sizeof line, "statistic\tvalue\ncallable\t%u\n", callableCount);
    file.write(line);
    file.commit(name_);
}

// Reads the digits up to the line end and refuses an empty field, a sign, a space or any other
// character. On failure value may already have been changed, so it must not be used.
bool readCallableCount(const char* text, uint64_t& value)
{
    const char* end = text + strcspn(text, "\n");
    // UINT32_MAX, 4294967295, has ten digits, and a ten-digit number cannot overflow 64 bits.
    // Larger ones such as 9999999999 are caught by the last comparison.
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

// Adds up the callable counts from the side files of the parts. One missing or malformed file
// stops the whole merge, so the total never silently lacks a part.
void TNhaplotyper2Base::mergePartialOutputs(int count, char** files)
{
    for (int i = 0; i < count; ++i) {
        const std::string path = std::string(files[i]) + ".stats";
        declareInput(path);
        FILE* in = fopen(path.c_str(), "r");
        if (!in)
            throw InvalidArgument(name_ + ": cannot open file " + redactSecrets(path) + ", " + strerror(errno));
        char first[256], second[256];
        // Reaching the end of a short file does not set errno, so it is cleared to keep an older
        // error out of the message.
        errno = 0;
        const bool read = fgets(first, sizeof first, in) && fgets(second, sizeof second, in);
        // Saved at once, because fclose() may change errno.
        const int error = errno;
        fclose(in);
        const char* tab = read ? strchr(second, '\t') : nullptr;
        if (!tab)
            throw InvalidArgument(name_ + ": failed to read file " + redactSecrets(path) + ", " + strerror(error));
        // The count is read whole: a damaged part fails instead of adding a
        // wrong number, and the sum stays within the written 32 bits.
        uint64_t value = 0;
        // value has 64 bits, so the sum is formed in 64 bits and can be compared with the limit
        // before it would wrap.
        if (!readCallableCount(tab + 1, value) || callableCount + value > UINT32_MAX)
            throw InvalidArgument(name_ + ": failed to read file " + redactSecrets(path) + ", " + strerror(EINVAL));
        callableCount += (uint32_t)value;
    }
}

Algo::Engine* TNhaplotyper2Base::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// Removes the BAM part of a result that was dropped before merge() took the file over.
TNhaplotyper2Base::Result::~Result()
{
    if (!bamPart.empty())
        unlink(bamPart.c_str());
}

TNhaplotyper2::TNhaplotyper2(const AlgoContext& ctx, int argc, char** argv)
    : TNhaplotyper2Base(ctx, argc, argv, kOptions, Policy(), stageLogger())
{
    // Here, not in the base: the somatic builders serve a TNhaplotyper2 by
    // dynamic type, which the object has only once the base is built.
    setDefaultAnnotations(false);
}

// Static in both senses: it can be called before the object exists, as the base constructor needs
// the logger as an argument, and the logger is built on first use.
Logger& TNhaplotyper2::stageLogger()
{
    static Logger log("TNhaplotyper2");
    return log;
}

static TemplateAlgoBuilder<TNhaplotyper2> tnhaplotyper2Builder("TNhaplotyper2", "TNhaplotyper");
