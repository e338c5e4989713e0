// The Genotyper stage: its option table, the checks of its construction and
// what it prepares for the engines (PairHMM, base likelihood tables).
#include "algo/vcall/Genotyper.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reference/FAHandle.h"

namespace {

const OptionSpec kOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file"},
    {"var_type", 1, 0, "Variant type to call: snp, indel or both (default: snp)"},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 17)"},
    {"cap_base_qual", 1, 0, nullptr},
    {"phmm_param", 1, 0, nullptr},
    {"ploidy", 1, 0, "Sample ploidy (default: 2)"},
    {"given", 1, 0, "Call only the variants given in a vcf file"},
    {"merge", 0, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"sample", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Flag bits of the fetch mask that "read_flag_mask" cannot change.
constexpr uint32_t kReadFlagKeep = 0x360204;

const NamedValue kVariantTypes[] = {{"snp", 1}, {"indel", 2}, {"both", 3}, {"all", 3}};

} // namespace

Genotyper::Genotyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0])
{
    setCommandLine(argc, argv);
    if (ctx.runMode == RUN_HELP) {
        printCallerUsage(kOptions);
        return;
    }
    std::vector<std::string> annotations, sampleList;
    std::string givenPath;
    bool mergeMode = false;
    parseOptions(argc, argv, annotations, sampleList, givenPath, mergeMode);

    if (takeOutputArguments(argc, argv, optind, mergeMode))
        return;
    requireInputs();
    if (!givenPath.empty())
        openGiven(givenPath);
    if (!sampleList.empty())
        selectSamples(sampleList);
    if (!annotations.empty())
        setAnnotations(annotations);
    maxPloidy = settings.ploidy;
    pairHmm = std::make_unique<PairHMM>(IndelGapPenalty{45, 10});
    applyPhmmParam(*pairHmm, name_, phmmParam);
    tables.init(settings);
}

Genotyper::~Genotyper() = default;

void Genotyper::parseOptions(int argc, char** argv, std::vector<std::string>& annotations,
                             std::vector<std::string>& sampleList, std::string& givenPath, bool& mergeMode)
{
    OptionSet set;
    set.add(kOptions);
    optind = 1;
    int c, idx = -1;
    while ((c = set.parse(argc, argv, &idx)) != -1) {
        if (c != 0 && c != 'd')
            throw InvalidArgument(name_ + ": unknown option");
        const std::string opt = c == 'd' ? "dbsnp" : kOptions[idx].name;
        const char* value = optarg ? optarg : "";
        auto invalid = [&](const char* what) { return InvalidArgument(name_ + ": " + what + " " + value); };
        if (opt == "annotation" || opt == "sample") {
            // Every piece between commas, empty ones included.
            for (std::string& piece : splitByChar(value, ','))
                (opt == "sample" ? sampleList : annotations).push_back(std::move(piece));
        } else if (opt == "call_conf" || opt == "emit_conf") {
            double v = 0;
            if (parseWholeDouble(value, v) != 0 || !std::isfinite(v))
                throw invalid(opt == "call_conf" ? "invalid call_conf" : "invalid emit_conf");
            (opt == "call_conf" ? callConf : emitConf) = v;
        } else if (opt == "emit_mode") {
            if (!parseEmitMode(value, emitMode))
                throw invalid("unknown emit mode");
        } else if (opt == "genotype_model") {
            if (!parseGenotypeModel(value, genotypeModel))
                throw invalid("unknown genotype model");
        } else if (opt == "var_type") {
            if (!lookupNamedValue(kVariantTypes, std::size(kVariantTypes), value, settings.varType))
                throw invalid("unknown variant type");
        } else if (opt == "min_base_qual") {
            if (parseWholeInt(value, 0, 255, settings.minBaseQual) != 0)
                throw invalid("invalid min_base_qual");
        } else if (opt == "cap_base_qual") {
            if (parseWholeInt(value, 0, 1, settings.capBaseQual) != 0)
                throw invalid("invalid cap_base_qual");
        } else if (opt == "phmm_param") {
            if (!phmmParam.empty())
                phmmParam += ",";
            phmmParam += value;
        } else if (opt == "ploidy") {
            int err = parseWholeInt(value, 1, kMaxPloidy, settings.ploidy);
            if (err == ERANGE && settings.ploidy == kMaxPloidy)
                throw InvalidArgument(name_ + ": invalid ploidy " + value + ", at most " +
                                      std::to_string(kMaxPloidy) + " is supported");
            if (err != 0)
                throw invalid("invalid ploidy");
        } else if (opt == "given") {
            givenPath = value;
        } else if (opt == "merge") {
            mergeMode = true;
        } else if (opt == "read_flag_mask") {
            settings.readFlagMask = parseReadFlagMask(settings.readFlagMask, value, kReadFlagKeep);
        } else if (opt == "dbsnp") {
            dbsnpPath = value;
        }
    }
}

Algo::Engine* Genotyper::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

static TemplateAlgoBuilder<Genotyper> genotyperBuilder("Genotyper", "Genotyper");
