// The Haplotyper stage: its option table, the checks of its construction, what
// it prepares for the engines (PairHMM, quality table, assembler settings) and
// the per-shard merge of VCF parts, realigned-read parts and histograms.
#include "algo/vcall/Haplotyper.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "algo/ReadWriterAlgo.h"
#include "algo/annotator/AlleleCount.h"
#include "algo/vcall/HapBamWriter.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/Interval.h"

namespace {

const OptionSpec kOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file"},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", 1, 0, "Call only the variants given in a vcf file"},
    {"gq_bands", 1, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"indel_heterozygosity", 1, 0, nullptr},
    {"kmer_sizes", 1, 0, nullptr},
    {"kmer_missing_rate", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"max_alt_alleles", 1, 0, nullptr},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
    {"min_map_qual", 1, 0, nullptr},
    {"pcr_indel_model", 1, 0, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid in gvcf mode)"},
    {"phmm_chunk_size", 1, 0, nullptr},
    {"phmm_param", 1, 0, nullptr},
    {"ploidy", 1, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"refconf_margin", 1, 0, nullptr},
    {"snp_heterozygosity", 1, 0, nullptr},
    {"sample", 1, 0, nullptr},
    {"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
    {"assemble_mode", 1, 0, nullptr},
    {"assemble_qlen", 1, 0, nullptr},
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
    {"bam_output", 1, 0, nullptr},
    {"max_region_size", 1, 0, nullptr},
    {"region_extension", 1, 0, nullptr},
    {"expect_dcov_MK", 1, 0, nullptr},
    {"output_assemble_metric", 0, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"coalign_hap", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const NamedValue kEmitModes[] = {{"variant", VariantCallAlgo::EMIT_VARIANT},
                                 {"confident", VariantCallAlgo::EMIT_CONFIDENT},
                                 {"all", VariantCallAlgo::EMIT_ALL},
                                 {"gvcf", VariantCallAlgo::EMIT_GVCF}};
const NamedValue kPcrModels[] = {{"none", 0}, {"hostile", 1}, {"aggressive", 2}, {"conservative", 3}};

void printBins(FILE* out, const std::vector<int64_t>& bins)
{
    for (int64_t v : bins)
        fprintf(out, "%ld\t", (long)v);
}

long total(const std::vector<int64_t>& bins)
{
    long sum = 0;
    for (int64_t v : bins)
        sum += (long)v;
    return sum;
}

} // namespace

void AssemblyHistograms::add(const AssemblyHistograms& other)
{
    auto addBins = [](std::vector<int64_t>& to, const std::vector<int64_t>& from) {
        for (size_t i = 0; i < to.size() && i < from.size(); ++i)
            to[i] += from[i];
    };
    addBins(orgHcnt, other.orgHcnt);
    addBins(unmatchedReadRatio, other.unmatchedReadRatio);
    addBins(hcnt, other.hcnt);
    addBins(poorReadRatio, other.poorReadRatio);
}

void AssemblyHistograms::print(FILE* out) const
{
    fputs("hist_org_hcnt : \n", out);
    printBins(out, orgHcnt);
    fprintf(out, "\ntot_cnt=%ld\nhist_unmatched_read_ratio : \n", total(orgHcnt));
    printBins(out, unmatchedReadRatio);
    fprintf(out, "\ntot_cnt=%ld\n", total(unmatchedReadRatio));
    fputs("hist_hcnt : \n", out);
    printBins(out, hcnt);
    fprintf(out, "\ntot_cnt=%ld\nhist_poor_read_ratio : \n", total(hcnt));
    printBins(out, poorReadRatio);
    fprintf(out, "\ntot_cnt=%ld\n", total(poorReadRatio));
}

DebugLoci DebugLoci::parse(const char* text)
{
    DebugLoci d;
    std::string loci = text;
    const size_t hash = loci.find('#');
    if (hash != std::string::npos) {
        d.level = (int32_t)strtol(loci.c_str() + hash + 1, nullptr, 10);
        loci.resize(hash);
    }
    for (std::string& piece : splitByChar(loci, ',')) {
        if (piece == "*") {
            d.loci.push_back({"*", 0, Interval::kOpenEnd});
            continue;
        }
        Interval iv;
        if (piece.empty() || !iv.parse(piece.data()))
            continue;
        d.loci.push_back({iv.contig, iv.start, iv.end});
    }
    return d;
}

int32_t DebugLoci::levelOf(const char* contig, uint32_t begin, uint32_t end) const
{
    for (const Locus& l : loci)
        if (l.contig == "*" || (l.contig == contig && l.start < end && begin < l.end))
            return level;
    return 0;
}

std::mutex& haplotyperDebugMutex()
{
    static std::mutex m;
    return m;
}

Haplotyper::Haplotyper(const AlgoContext& ctx, const std::string& name) : VariantCallAlgo(ctx, name) {}

Haplotyper::Haplotyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0])
{
    const std::string programLine = buildOutputCommandLine(ctx.commandLine, argc, argv);
    setCommandLine(argc, argv);
    if (ctx.runMode == RUN_HELP) {
        printCallerUsage(kOptions);
        return;
    }
    ParsedOptions parsed;
    parseOptions(argc, argv, parsed);

    if (takeOutputArguments(argc, argv, optind, parsed.merge))
        return;
    requireInputs();
    if (!parsed.givenPath.empty()) {
        if (emitMode == EMIT_GVCF)
            throw InvalidArgument(name_ + ": cannot specify a given vcf in gvcf emit mode");
        openGiven(parsed.givenPath);
    }
    if (!parsed.samples.empty())
        selectSamples(parsed.samples);
    chooseAnnotations(parsed.annotations);
    pairHmm = std::make_unique<PairHMM>(param.pcr_indel_model);
    prepareEngines(programLine, 0.5 / param.ploidy);
}

Haplotyper::~Haplotyper() = default;

void Haplotyper::prepareEngines(const std::string& programLine, double alleleFraction)
{
    maxPloidy = param.ploidy;
    applyPhmmParam(*pairHmm, name_, param.phmm_param);
    if (param.max_alt_alleles == 0)
        param.max_alt_alleles = automaticMaxAltAlleles(param.ploidy);
    qualTable = std::make_unique<PositionQualTable>(param.ploidy);
    const int32_t minK = *std::min_element(param.kmer_sizes.begin(), param.kmer_sizes.end());
    MultiKmerAssembler::PruneParam::setup(minK, param.prune_factor, param.prune_param, param.mk_avg_bq,
                                          alleleFraction, param.kmer_missing_rate, 80.0);
    if (!bamOutput.empty()) {
        declareOutput(bamOutput);
        openRealignedOutput(programLine);
    }
    if (const char* text = getenv("dbgloc"))
        debugLoci = DebugLoci::parse(text);
}

bool Haplotyper::parsePcrIndelModel(const char* text, int32_t& model)
{
    return lookupNamedValue(kPcrModels, text, model);
}

int32_t Haplotyper::intOption(const std::string& opt, const char* value, int lo, int hi) const
{
    int v = 0;
    if (parseWholeInt(value, lo, hi, v) != 0)
        throw InvalidArgument(name_ + ": invalid " + opt + " " + value);
    return (int32_t)v;
}

double Haplotyper::realOption(const std::string& opt, const char* value) const
{
    double v = 0;
    if (parseWholeDouble(value, v) != 0 || !std::isfinite(v))
        throw InvalidArgument(name_ + ": invalid " + opt + " " + value);
    return v;
}

void Haplotyper::parseOptions(int argc, char** argv, ParsedOptions& parsed)
{
    OptionSet set;
    set.add(kOptions);
    optind = 1;
    int c, idx = -1;
    std::string maxAltText;
    while ((c = set.parse(argc, argv, &idx)) != -1) {
        if (c != 0 && c != 'd')
            throw InvalidArgument(name_ + ": unknown option");
        const std::string opt = c == 'd' ? "dbsnp" : kOptions[idx].name;
        const char* value = optarg ? optarg : "";
        if (opt == "max_alt_alleles")
            maxAltText = value;
        if (opt == "min_base_qual") {
            param.min_base_qual = param.assembly_min_base_qual = intOption(opt, value, 0, 255);
        } else if (opt == "pcr_indel_model") {
            if (!parsePcrIndelModel(value, param.pcr_indel_model))
                throw InvalidArgument(name_ + ": invalid PCR indel model " + value);
        } else if (opt == "expect_dcov_MK") {
            param.expect_dcov_MK = intOption(opt, value);
        } else {
            parseSharedOption(opt, value, parsed);
        }
    }
    if (param.max_alt_alleles > automaticMaxAltAlleles(param.ploidy))
        throw InvalidArgument(name_ + ": invalid max_alt_alleles " + maxAltText);
}

bool Haplotyper::parseSharedOption(const std::string& opt, const char* value, ParsedOptions& parsed)
{
    auto invalid = [&](const std::string& what) { return InvalidArgument(name_ + ": " + what + " " + value); };
    auto intValue = [&](int lo = INT_MIN, int hi = INT_MAX) { return intOption(opt, value, lo, hi); };
    auto realValue = [&] { return realOption(opt, value); };
    Param& p = param;
    if (applyFeatureGraphOption(opt, p.fg, intValue, realValue))
        return true;
    if (opt == "annotation" || opt == "sample") {
        for (std::string& piece : splitByChar(value, ','))
            (opt == "sample" ? parsed.samples : parsed.annotations).push_back(std::move(piece));
    } else if (opt == "dbsnp") {
        dbsnpPath = value;
    } else if (opt == "call_conf") {
        callConf = realValue();
    } else if (opt == "emit_conf") {
        emitConf = realValue();
    } else if (opt == "emit_mode") {
        if (!lookupNamedValue(kEmitModes, value, emitMode))
            throw invalid("unknown emit mode");
    } else if (opt == "genotype_model") {
        if (!parseGenotypeModel(value, genotypeModel))
            throw invalid("unknown genotype model");
    } else if (opt == "given") {
        parsed.givenPath = value;
    } else if (opt == "gq_bands") {
        gqBands.clear();
        if (!parseGQBands(gqBands, value))
            throw invalid("invalid GQ bands");
    } else if (opt == "indel_heterozygosity") {
        priors.indelHeterozygosity = realValue();
    } else if (opt == "snp_heterozygosity") {
        priors.snpHeterozygosity = realValue();
    } else if (opt == "kmer_sizes") {
        const bool append = value[0] == '+';
        const char* list = append ? value + 1 : value;
        std::vector<int32_t> sizes;
        if (!parseKmerList(list, sizes))
            throw InvalidArgument(name_ + ": kmer size list " + list);
        if (!append)
            p.kmer_sizes.clear();
        p.kmer_sizes.insert(p.kmer_sizes.end(), sizes.begin(), sizes.end());
    } else if (opt == "kmer_missing_rate") {
        p.kmer_missing_rate = realValue();
    } else if (opt == "merge") {
        parsed.merge = true;
    } else if (opt == "max_alt_alleles") {
        p.max_alt_alleles = intValue(0);
    } else if (opt == "min_map_qual") {
        p.min_map_qual = intValue(0, 255);
    } else if (opt == "phasing") {
        p.phasing = intValue();
    } else if (opt == "phmm_chunk_size") {
        p.phmm_chunk_size = intValue(0);
    } else if (opt == "phmm_param") {
        if (!p.phmm_param.empty())
            p.phmm_param += ",";
        p.phmm_param += value;
    } else if (opt == "ploidy") {
        p.ploidy = intValue(1, kMaxPloidy);
    } else if (opt == "prune_factor") {
        p.prune_factor = intValue(0);
    } else if (opt == "refconf_margin") {
        p.refconf_margin = intValue();
    } else if (opt == "trim_soft_clip") {
        p.clip_flags |= 1;
    } else if (opt == "assemble_mode") {
        p.assemble_mode = intValue();
    } else if (opt == "assemble_qlen") {
        p.assemble_qlen = intValue();
    } else if (opt == "resample_depth") {
        p.resample_depth = intValue();
    } else if (opt == "resample_read_len") {
        p.resample_read_len = intValue(1);
    } else if (opt == "bam_output") {
        bamOutput = value;
    } else if (opt == "max_region_size") {
        p.max_region_size = intValue(1);
    } else if (opt == "region_extension") {
        p.region_extension = intValue(0);
    } else if (opt == "output_assemble_metric") {
        p.output_assemble_metric = true;
    } else if (opt == "read_flag_mask") {
        p.read_flag_mask = parseReadFlagMask(p.read_flag_mask, value, p.read_flag_mask_fixed);
    } else if (opt == "coalign_hap") {
        p.coalign_hap = intValue() != 0;
    } else {
        return false;
    }
    return true;
}

void Haplotyper::chooseAnnotations(const std::vector<std::string>& annotations)
{
    removeInfoAnnotation("MQ0");
    if (!annotations.empty())
        setAnnotations(annotations);
    const bool diploid = param.ploidy == 2;
    if (emitMode == EMIT_GVCF) {
        dropGvcfConfidences();
        if (param.phasing != 0 && diploid) {
            addFormatAnnotation("PID");
            addFormatAnnotation("PGT");
            return;
        }
        if (param.phasing >= 1)
            throw InvalidArgument(name_ + ": phasing is only support for diploid samples");
    }
    param.phasing = 0;
    removeFormatAnnotation("PID");
    removeFormatAnnotation("PGT");
}

void Haplotyper::dropGvcfConfidences()
{
    callConf = emitConf = 0;
    for (const char* key : {"AC", "AF", "AN", "QD"})
        removeInfoAnnotation(key);
}

void Haplotyper::openRealignedOutput(const std::string& programLine)
{
    BamHeaderEdit edit(ctx_->reads->getHeader());
    edit.addProgram("mirovane-" + name_, programLine, "");
    hapBamWriter = std::make_unique<HapBamWriter>(ctx_->reads->getHeader(), edit, WriterOptions());
}

void Haplotyper::init()
{
    VariantCallAlgo::init();
    if (hapBamWriter)
        hapBamWriter->open(bamOutput);
}

void Haplotyper::done()
{
    VariantCallAlgo::done();
    if (hapBamWriter)
        hapBamWriter->close();
    if (realignFallbacks > 0)
        fprintf(stderr, "%s: %lld used reads kept their own alignment (realignment did not fit)\n", name_.c_str(),
                (long long)realignFallbacks);
    if (param.output_assemble_metric) {
        histograms.print(stdout);
        fflush(stdout);
    }
}

void Haplotyper::merge(const Shard& shard, Algo::Result* result)
{
    if (!result)
        return;
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (hapBamWriter && !r->bamPart.empty()) {
        const int64_t limit = (int64_t)shard.end - param.region_extension;
        hapBamWriter->merge(r->bamPart, limit < 0 ? 0 : (int32_t)limit);
    }
    if (param.output_assemble_metric)
        histograms.add(r->histograms);
    realignFallbacks += r->realignFallbacks;
    VariantCallAlgo::merge(shard, r->vcf.release());
}

static TemplateAlgoBuilder<Haplotyper> haplotyperBuilder("Haplotyper", "Haplotyper");
