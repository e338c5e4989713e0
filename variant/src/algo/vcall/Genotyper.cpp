// The Genotyper stage: its option table, the checks of its construction and
// what it prepares for the engines (PairHMM, base likelihood tables).
#include "algo/vcall/Genotyper.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reference/FAHandle.h"

namespace {

// Flag bits of the fetch mask that "read_flag_mask" cannot change.
constexpr uint32_t kReadFlagKeep = 0x360204;

// The values are bit flags: 1 for SNPs, 2 for indels, so "both" and its synonym "all" are 1 | 2 =
// 3. The engine tests each bit on its own, so a new type would need a bit of its own.
const NamedValue kVariantTypes[] = {{"snp", 1}, {"indel", 2}, {"both", 3}, {"all", 3}};

} // namespace

// Parses first, acts afterwards: the option rows only store values, and what depends on them is
// built at the end. The help and merge runs return early, which leaves pairHmm null and the tables
// without their init, so an engine can do no calling from such a stage.
Genotyper::Genotyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0])
{
    setCommandLine(argc, argv);
    std::vector<std::string> annotations, sampleList;
    std::string givenPath;
    bool mergeMode = false;
    OptionTable options;
    declareOptions(options, annotations, sampleList, givenPath, mergeMode);
    if (callerHelpRun(options))
        return;
    parseOptionRows(options, argc, argv, {.quiet = false});

    // A merge leaves here, before the input check, because it needs neither a reference nor reads.
    if (takeOutputArguments(argc, argv, mergeMode))
        return;
    requireRunInputs(kNeedsReference | kNeedsReads);
    if (!givenPath.empty())
        openGiven(givenPath);
    if (!sampleList.empty())
        selectSamples(sampleList);
    if (!annotations.empty())
        setAnnotations(annotations);
    maxPloidy = settings.ploidy;
    pairHmm = std::make_unique<PairHMM>(IndelGapPenalty{45, 10});
    // The "phmm_param" values are applied on top of the default gap penalties set one line
    // earlier, so this order must stay.
    applyPhmmParam(*pairHmm, name_, phmmParam);
    // Comes last because the tables are built from the final settings; engines take their genotype
    // count from here.
    tables.init(settings);
}

Genotyper::~Genotyper() = default;

// The rows write into the constructor's local lists and path as well as into the stage, so those
// locals must live until parsing is over. Nothing is opened or selected here, which keeps the
// result independent of the order of different options on the command line.
void Genotyper::declareOptions(OptionTable& options, std::vector<std::string>& annotations,
                               std::vector<std::string>& sampleList, std::string& givenPath, bool& mergeMode)
{
    auto invalid = [this](const char* what, const char* value) {
        return InvalidArgument(name_ + ": " + what + " " + value);
    };
    // Numeric rows: the value is read once, within the row's range.
    auto number = [this, &options](const OptionSpec& spec, auto& target) {
        options.add(spec, rangedStore(name_, spec, target, Underflow::kNonZero));
    };
    constexpr OptionArg kInt = OptionArg::kInteger, kReal = OptionArg::kReal;
    options.add({"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"}, commaListOption(annotations))
        .text({"dbsnp", 1, 'd', "dbSNP file", OptionArg::kInputFile}, dbsnpPath)
        .add({"var_type", 1, 0, "Variant type to call: snp, indel or both (default: snp)"},
             [this, invalid](const char* value) {
                 if (!lookupNamedValue(kVariantTypes, std::size(kVariantTypes), value, settings.varType))
                     throw invalid("unknown variant type", value);
             });
    number({"call_conf", 1, 0, "Call confidence level (default: 30)", kReal, 0, kMaxConfidence},
           callConf);
    number({"emit_conf", 1, 0, "Emit confidence level (default: 30)", kReal, 0, kMaxConfidence},
           emitConf);
    options.add({"emit_mode", 1, 0, "Emit mode: variant, confident or all (default: variant)"}, emitModeOption())
        .add({"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
             genotypeModelOption());
    number({"min_base_qual", 1, 0, "Minimum base quality to consider (default: 17)", kInt, 0, 255},
           settings.minBaseQual);
    number({"cap_base_qual", 1, 0, nullptr, kInt, 0, 1}, settings.capBaseQual);
    // May be given repeatedly: the values x and then y are kept as "x,y".
    options.add({"phmm_param", 1, 0, nullptr}, [this](const char* value) {
        if (!phmmParam.empty())
            phmmParam += ",";
        phmmParam += value;
    });
    // Above the most ploidy the refusal says what is supported: the range
    // check lets those values through to it.
    const OptionSpec ploidy = {"ploidy", 1, 0, "Sample ploidy (default: 2)", kInt, 1, kMaxPloidy};
    OptionSpec anyPloidy = ploidy;
    anyPloidy.highest = INT32_MAX;
    options.add(ploidy, [this, anyPloidy](const char* value) {
        // Zero and negative values still fail the row's own lower bound of 1; just the upper bound
        // was lifted, so that a ploidy above kMaxPloidy reaches the message below.
        const int64_t v = readRowNumber(name_, anyPloidy, value).whole;
        if (v > kMaxPloidy)
            throw InvalidArgument(name_ + ": invalid ploidy " + value + ", at most " + std::to_string(kMaxPloidy) +
                                  " is supported");
        settings.ploidy = (int32_t)v;
    });
    options.text({"given", 1, 0, "Call only the variants given in a vcf file", OptionArg::kInputFile}, givenPath)
        .flag({"merge", 0, 0, nullptr}, mergeMode, true)
        .add({"read_flag_mask", 1, 0, nullptr},
             [this](const char* value) {
                 // Starts from the mask as it stands, so a repeated option builds on the earlier
                 // ones.
                 settings.readFlagMask = parseReadFlagMask(settings.readFlagMask, value, kReadFlagKeep);
             })
        .add({"sample", 1, 0, nullptr}, commaListOption(sampleList));
}

// The engine keeps pointers to this stage's settings, PairHMM and tables, so the stage must
// outlive it.
Algo::Engine* Genotyper::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

static TemplateAlgoBuilder<Genotyper> genotyperBuilder("Genotyper", "Genotyper");
