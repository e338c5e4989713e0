// The Kaltrin stage: registration, option table and construction (defaults,
// option reading and checks, run modes and their paths, the embedded caller
// and TNsv).
#include "algo/onco/kaltrin/Kaltrin.h"

#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <type_traits>

#include "algo/ReadWriterAlgo.h"
#include "algo/onco/common/CallerOptions.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/vcall/HaplotyperOptionRows.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The rows in table order; the synthetic-threshold rows are inserted where
// kSynRows stands.
const OptionSpec kHead[] = {
    {"normal_sample", 1, 0, "Normal sample name"},
    {"tumor_sample", 1, 0, "Tumor sample name"},
    {"min_base_qual", 1, 0, "Minimal base quality to consider in calling\n(default: 15)"},
    {"min_base_qual_asm", 1, 0, nullptr},
    {"min_map_qual", 1, 0, nullptr},
    {"min_clip_len", 1, 0, nullptr},
    {"max_error_per_read", 1, 0, nullptr},
    {"clip_by_minbq", 1, 0, nullptr},
    HaplotyperOptionRows::kPcrIndelModel,
    {"phmm_param", 1, 0, nullptr},
    {"phmm_chunk_size", 1, 0, nullptr},
    {"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)"},
    {"kmer_sizes", 1, 0, nullptr},
    {"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"prune_init_err", 1, 0, nullptr},
    {"prune_min_lod", 1, 0, nullptr},
    {"prune_min_seed_lod", 1, 0, nullptr},
    {"prune_max_variants", 1, 0, nullptr},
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
    {"trim_adaptor", 2, 0, "Disable/enable adaptor trimming: 0 or 1 (default: 1)"},
    HaplotyperOptionRows::kTrimSoftClip,
    {"keep_overlap", 1, 0, nullptr},
    {"normal_sample", 1, 0, nullptr},
    {"tumor_sample", 1, 0, nullptr},
    HaplotyperOptionRows::kDbsnp,
    {"cosmic", 1, 0, "Cosmic file", kInputRow},
    {"pon", 1, 0, "Panel-of-normal file", kInputRow},
    {"min_init_tumor_lod", 1, 0, "Minimum tumorLOD for candidate selection (default: 4.0)"},
    {"min_init_normal_lod", 1, 0, "Minimum normalLOD for candidate selection (default: 0.5)"},
    {"min_tumor_lod", 1, 0, "Minimum tumorLOD (default: 6.3)"},
    {"min_normal_lod", 1, 0, "Minimum normalLOD (default: 2.2)"},
    {"min_dbsnp_normal_lod", 1, 0, "Minimum normalLOD at dbSNP site (default: 5.5)"},
    {"max_normal_alt_cnt", 1, 0, nullptr},
    {"max_normal_alt_qsum", 1, 0, nullptr},
    {"max_normal_alt_frac", 1, 0, nullptr},
    {"min_tumor_allele_frac", 1, 0, nullptr},
    {"filter_t_alt_frac", 1, 0, nullptr},
    {"tumor_contamination_frac", 1, 0, "Estimated tumor contamination fraction (default: 0.)"},
    {"normal_contamination_frac", 1, 0, "Estimated normal contamination fraction (default: 0.)"},
    {"contamination_downsample_mode", 1, 0, nullptr},
    {"min_normalLOD_active", 1, 0, nullptr},
    {"max_normalAlt_active", 1, 0, nullptr},
    {"max_fisher_pv_active", 1, 0, nullptr},
    {"ignore_normal_lod_loc", 1, 0, nullptr},
    {"no_mapq_cap", 1, 0, nullptr},
    {"filter_str_contraction", 1, 0, nullptr},
    {"ann_entropy", 0, 0, nullptr},
    {"area_info", 1, 0, nullptr, kOutputRow},
    {"bam_output", 1, 0, nullptr, kOutputRow},
    {"annotation", 1, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"trim_primer", 1, 0, "Trim primer", kInputRow},
    HaplotyperOptionRows::kGiven,
    {"pre_output", 1, 0, nullptr},
    {"sv_data_tmp_output", 1, 0, nullptr},
    {"sv_mate_tmp_output", 1, 0, nullptr},
    {"keep_tmp_output", 0, 0, nullptr},
    {"disable_detector", 1, 0, "Disable variant detector: snv_indel or sv"},
    {"enable_detector", 1, 0, nullptr},
    {"sv_solver", 0, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"merge_sv_data", 0, 0, nullptr},
    {"merge_sv_mate", 0, 0, nullptr},
    {"syn_mode", 0, 0, nullptr},
    {"max_locus_gap", 1, 0, nullptr},
    {"min_read_support", 1, 0, nullptr},
    {"max_seq_padding", 1, 0, nullptr},
    {"min_mut_len", 1, 0, nullptr},
    {"init_min_read_support", 1, 0, nullptr},
    {"SVIntrusionThres", 1, 0, nullptr},
    {"MinSVSize", 1, 0, nullptr},
    {"MaxSVSize", 1, 0, nullptr},
    {"min_isize", 1, 0, nullptr},
    {"max_isize", 1, 0, nullptr},
    {"min_maq_sv", 1, 0, nullptr},
    {"sv_mask_ext", 1, 0, nullptr, kIntRow, 0, INT_MAX},
    {"sv_map_cmd", 1, 0, nullptr},
    {"output_sv_pileup", 0, 0, nullptr},
    {"sv_debug", 0, 0, nullptr},
};

// Accepted and ignored.
const char* const kLegacy[] = {"MinMutLen",       "MinReadSupport", "InitMinMutLen", "InitMinReadSupport", "gaptolinit",
                               "svtype",          "MinSVMatchedLen", "isize_margin", "MinReadPairSupport"};

// Joins a family prefix and a name to give one option's spelling. optionTable and
// declareModeEffects both build the spelling here, so the rows and the effects bound to them agree
// by construction; changing the join in one place alone would leave effects without a row.
std::string synOptionName(int family, int name)
{
    return std::string(SynThresholds::kFamilyPrefix[family]) + SynThresholds::kName[name];
}

std::string decimal(double v)
{
    // "%f" writes the whole integer part, and DBL_MAX has 309 digits there; with a sign, the
    // point, six decimals and the terminator that is 318 characters, so 400 holds every finite
    // double.
    char text[400];
    snprintf(text, sizeof text, "%f", v);
    return text;
}

// Makers of the waiting rows' effects: each reads one number within its row's
// range when its turn comes, and names the stage as it is then.
struct LaterRows {
    using Ranged = ListOrderedOptions::Ranged;
    // A pointer rather than a copy, so that a message carries the name's value at the moment the
    // effect runs. The string must outlive the effects; the callers in this code pass the address
    // of the stage's name_.
    const std::string* stage;

    template <class Field>
    Ranged whole(Field& field, int lo = 0, int hi = INT_MAX) const
    {
        // The init-capture copies the stage pointer into the closure. Capturing this instead would
        // dangle, because the LaterRows objects are locals of the declare methods while the
        // effects run later from applyAll. The field is held by reference and so must live as long
        // as the list. The cast to Field is unchecked: a narrow field needs a range that fits it,
        // such as 0 to 255 for a byte.
        return {[stage = stage, &field, lo, hi](const char* name, const char* text) {
                    field = (Field)Kaltrin::checkIntOption(text, name, *stage, lo, hi);
                },
                kIntRow, (double)lo, (double)hi};
    }
    template <class Field>
    Ranged real(Field& field, double lo = 0, double hi = DBL_MAX) const
    {
        // Same capture rules as whole. With the default bounds zero is accepted and negative
        // numbers are refused; probabilities and fractions pass 0 and 1, so 1.5 is refused before
        // the field is touched.
        return {[stage = stage, &field, lo, hi](const char* name, const char* text) {
                    field = (Field)Kaltrin::checkDoubleOption(text, name, *stage, lo, hi);
                },
                kRealRow, lo, hi};
    }
    // 1 sets bit b of flags, 0 clears it.
    Ranged bit(uint8_t& flags, uint8_t b) const
    {
        // The other bits survive, so several options can share one flags byte: with flags 5 and b
        // 4, a value of 0 leaves 1 and a value of 1 leaves 5. The cast is needed because the
        // operands are promoted to int.
        return {[stage = stage, &flags, b](const char* name, const char* text) {
                    flags = (uint8_t)(Kaltrin::checkIntOption(text, name, *stage, 0, 1) ? flags | b : flags & ~b);
                },
                kIntRow, 0, 1};
    }
    // Also records that the size was given.
    Ranged svSize(uint32_t& field, bool& given) const
    {
        // The flag is set after the check, so a refused value leaves it untouched. It lets a given
        // size be told apart from a default even when the two numbers are equal.
        return {[stage = stage, &field, &given](const char* name, const char* text) {
                    field = (uint32_t)Kaltrin::checkIntOption(text, name, *stage, 0, INT_MAX);
                    given = true;
                },
                kIntRow, 0, INT_MAX};
    }
};

// The caller's three mapping-quality floors move together.
void setMapQual(TNhaplotyperNovoBase::Param& p, int v)
{
    // Used by the synthetic preset and by --min_map_qual. The structural-variant floor,
    // svParam.min_mapQ, is not part of this group; a caller that wants it changed must set it as
    // well.
    p.fg.minMappingQuality = p.min_map_qual_evidence = p.min_map_qual = v;
}

} // namespace

// Builds the table on the first call and returns the same array afterwards. The rows are kHead,
// then the synthetic thresholds, then the legacy names, closed by a row with a null name.
const OptionSpec* Kaltrin::optionTable()
{
    static std::vector<OptionSpec> rows;
    // A deque because its push_back leaves existing elements where they are. The rows keep c_str()
    // pointers into these strings, and in a growing vector a short string's characters would move
    // with it and leave those pointers dangling.
    static std::deque<std::string> names;
    static std::once_flag once;
    // Makes the first build happen once even if several threads ask together. Nothing changes the
    // rows afterwards, which is what keeps the returned data() pointer valid.
    std::call_once(once, [] {
        for (const OptionSpec& row : kHead)
            rows.push_back(row);
        for (int f = 0; f < SynThresholds::kFamilies; ++f)
            for (int n = 0; n < SynThresholds::kNames; ++n) {
                names.push_back(synOptionName(f, n));
                rows.push_back({names.back().c_str(), 1, 0, nullptr});
            }
        for (const char* name : kLegacy)
            rows.push_back({name, 1, 0, nullptr});
        // The end mark that declareOptions' loop stops at; it has to remain the last row, since
        // rows after it would not be seen.
        rows.push_back({nullptr, 0, 0, nullptr});
    });
    return rows.data();
}

// Returns the whole text as an int within lo to hi, both included, or throws a RuntimeError naming
// stage, option and text. The text must not be null, since its first character is read. The bounds
// also choose the wording: INT_MIN and INT_MAX stand for an open end.
int Kaltrin::checkIntOption(const char* text, const std::string& option, const std::string& stage, int lo, int hi)
{
    // Sixty-four bits, so that a number beyond int is compared with the bounds instead of
    // wrapping. Once in range it fits an int, because both bounds are ints.
    int64_t v = 0;
    const NumberText read = readWholeInteger(text, lo, hi, v);
    if (read == NumberText::kInRange)
        return (int)v;
    // Digits past a long are out of range before trailing text makes the
    // whole no number.
    const size_t sign = *text == '-' || *text == '+';
    // Keeps the optional sign and the leading digits, and reads those again by themselves. "12x"
    // leaves "12", which is no overflow, so it is reported as invalid; "99999999999999999999x"
    // leaves twenty digits that overflow, so it falls through to the range message.
    const std::string lead(text, sign + std::strspn(text + sign, "0123456789"));
    if (read == NumberText::kMalformed && readWholeInteger(lead.c_str(), lo, hi, v) != NumberText::kOverflow)
        throw RuntimeError(formatError("%s: Invalid %s value %s\n", stage.c_str(), option.c_str(), text));
    std::string reason;
    // A bound that is merely the type's limit is not shown. With 0 and 255, the text 300 gives
    // "out of range [0, 255]"; with 0 and INT_MAX, the text -1 gives "not an integer >= 0".
    if (hi == INT_MAX && lo != INT_MIN)
        reason = "not an integer >= " + std::to_string(lo);
    else if (lo == INT_MIN && hi != INT_MAX)
        reason = "not an integer <= " + std::to_string(hi);
    else
        reason = "out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
    throw RuntimeError(
        formatError("%s: %s val %s is %s\n", stage.c_str(), option.c_str(), text, reason.c_str()));
}

// The counterpart of checkIntOption for reals, with DBL_MAX and -DBL_MAX as the open ends.
double Kaltrin::checkDoubleOption(const char* text, const std::string& option, const std::string& stage, double lo,
                                  double hi)
{
    double v = 0;
    // NaN and infinity are refused as invalid text even when an end is open, so they get no range
    // message. What reaches the default case is left to the wording below.
    switch (readWholeReal(text, lo, hi, v)) {
    case NumberText::kInRange: return v;
    case NumberText::kMalformed:
    case NumberText::kNan:
    case NumberText::kInfinite:
        throw RuntimeError(formatError("%s: Invalid %s value %s\n", stage.c_str(), option.c_str(), text));
    default: break;
    }
    // The bounds go through decimal, so they show six places: 1.5 against 0 and 1 gives "out of
    // range [0.000000, 1.000000]".
    std::string reason;
    if (hi == DBL_MAX && lo != -DBL_MAX)
        reason = "not a double >= " + decimal(lo);
    else if (lo == -DBL_MAX && hi != DBL_MAX)
        reason = "not a double <= " + decimal(hi);
    else
        reason = "out of range [" + decimal(lo) + ", " + decimal(hi) + "]";
    throw RuntimeError(
        formatError("%s: %s val %s is %s\n", stage.c_str(), option.c_str(), text, reason.c_str()));
}

// Construction does the whole setup in a fixed order: defaults, then options, then values derived
// from both, then paths and components. A merge run even does its work in here, through namePaths.
// A bad option or path leaves by exception.
Kaltrin::Kaltrin(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    // Sharded traversal is added at the end of namePaths, after the paths have been settled and
    // the components built.
    supportedModes_ = 1u << RUN_TRAVERSAL;
    svParam.prepare(1);
    // argv[0] is the stage's name, so the loop completes "--algo" with it: the text becomes "...
    // --algo Kaltrin --phasing 0 out.vcf" between one pair of quotes. It is redacted before it is
    // stored in callerInputs.
    std::string quoted = "\"" + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        quoted += std::string(" ") + argv[i];
    quoted += "\"";
    callerInputs.command_line = redactSecrets(quoted);
    callerInputs.program_line = buildOutputCommandLine(ctx.commandLine, argc, argv);
    loadModel(argc, argv);
    callerInputs.model_id = modelId_;
    // Help declares the same table as a real run, so the two cannot drift apart, and returns
    // before defaults, paths and components are set up. The deferred effects are declared but not
    // applied.
    if (ctx.runMode == RUN_HELP) {
        OptionTable table;
        ListOrderedOptions later;
        declareOptions(table, later);
        printHelpRun(table, "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                            "         --algo %s [algo_options] output.vcf[.gz]\n\n");
        return;
    }
    // The stage's own defaults go in before readOptions, because options and the synthetic preset
    // overwrite these same fields. Moved below that call, they would undo what the user gave.
    TNhaplotyperNovoBase::Param& p = callerParam;
    p.max_normal_alt_cnt = 1;
    p.prune_factor = 2;
    p.min_base_qual = 15;
    p.min_base_qual_asm = 20;
    p.fg.extendSoftclipThresh = -10;
    p.min_clip_len = 10;
    p.phmm_chunk_size = 1000;
    p.assemble_mode = 1;
    p.resample_depth = 10000;
    p.resample_read_len = 100;
    // Reaches further than this field: unless options say otherwise, declareCallerThresholds
    // copies it into filter_t_alt_frac and from there into both fg ratios.
    p.min_tumor_allele_frac = 0.03f;
    p.kmer_sizes = {10, 25};
    p.trim_flags = TNhaplotyperNovoBase::TRIM_ADAPTOR;
    p.read_flag_mask_words[0] = 0x00360704;
    p.read_flag_mask_words[1] = 0x00360204;
    p.pcr_indel_model = 3;
    p.clip_by_minbq = 1;
    p.ann_entropy = 0;
    p.rank_sum_per_sample = 1;
    // Clears this one bit and leaves the rest of flag_bits as Param set them up;
    // --filter_str_contraction 1 turns it on again.
    p.flag_bits &= (uint8_t)~TNhaplotyperNovoBase::FILTER_STR_CONTRACTION;
    p.max_normalAlt_active = 4;
    p.max_fisher_pv_active = 0.0;
    readOptions(argc, argv);
    // Has to follow readOptions, where both maskGiven_ and the final syn_mode are settled. A given
    // mask extension is kept in every mode; without one, the member's initial value survives in
    // mode 4 alone and becomes 0 in the others.
    if (!maskGiven_ && callerExt.syn_mode != 4)
        sv_mask_ext = 0;
    // The list must not be empty, since the result of min_element is dereferenced. The default
    // sizes 10 and 25 give 10.
    const int minK = *std::min_element(p.kmer_sizes.begin(), p.kmer_sizes.end());
    // Runs after the options because it draws on three of them. A prune_factor of 0 is passed as 2
    // while the field itself stays 0, and a filter_t_alt_frac of 0, which its option accepts, is
    // raised to 0.0001 for this call.
    MultiKmerAssembler::PruneParam::setup(minK, p.prune_factor ? p.prune_factor : 2, p.prune, 30,
                                          std::max(p.filter_t_alt_frac, 0.0001), 1e-6, 100);
    // optind is getopt's index of the next argument to process, so this has to come after the
    // parse in readOptions.
    namePaths(argc, argv, optind);
}

Kaltrin::~Kaltrin() = default;

// Gives each table row one of three fates: act while the command line is parsed, be ignored, or be
// kept until later.applyAll. The effects hold this or references to members, so neither the table
// nor the list may outlive the stage.
void Kaltrin::declareOptions(OptionTable& table, ListOrderedOptions& later)
{
    using Apply = OptionTable::Apply;
    // Takes a comma-separated list, in either letter case, and writes the flag in command-line
    // order, so the last mention wins: "--disable_detector sv --enable_detector SV" leaves the
    // detector on. An unknown name throws.
    auto detectors = [this](bool off) -> Apply {
        return [this, off](const char* value) {
            std::vector<std::string> pieces;
            split(value, ",", pieces);
            for (const std::string& piece : pieces) {
                if (strcasecmp(piece.c_str(), "snv_indel") == 0)
                    snvDisabled = off;
                else if (strcasecmp(piece.c_str(), "sv") == 0)
                    svDisabled = off;
                else
                    throw InvalidArgument(formatError("%s: Unknown detector %s\n", name_.c_str(), piece.c_str()));
            }
        };
    };
    // Each use overwrites the target, so a repeated option keeps its last value. The argument is
    // copied into the string.
    auto into = [](std::string& target) -> Apply { return [&target](const char* value) { target = value; }; };
    // For switches: the option's argument is ignored and the value fixed here is stored. The three
    // merge options share mergeMode this way, so the last one given decides.
    auto set = [](auto& target, auto value) -> Apply { return [&target, value](const char*) { target = value; }; };
    // The rows that take effect as they are read; every other row waits for
    // its place in declareLaterEffects.
    const std::map<std::string, Apply> now = {
        {"sv_mask_ext",
         [this](const char* value) {
             // The flag is recorded beside the number so that the constructor can tell an explicit
             // extension, even 0, from none and not reset it.
             sv_mask_ext = checkIntOption(value, "sv_mask_ext", name_, 0, INT_MAX);
             maskGiven_ = true;
         }},
        {"sv_map_cmd",
         [this](const char* value) {
             sv_map_cmd = value;
             hasSvMapCmd = true;
         }},
        {"output_sv_pileup", set(output_sv_pileup, true)},
        {"sv_debug", set(sv_debug, true)},
        {"sv_solver", set(sv_solver, true)},
        {"keep_tmp_output", set(keep_tmp_output, true)},
        {"merge", set(mergeMode, (int32_t)MERGE_VCF)},
        {"merge_sv_data", set(mergeMode, (int32_t)MERGE_SV_DATA)},
        {"merge_sv_mate", set(mergeMode, (int32_t)MERGE_SV_MATE)},
        {"disable_detector", detectors(true)},
        {"enable_detector", detectors(false)},
        {"pre_output", into(callerInputs.pre_output)},
        {"sv_data_tmp_output", into(svInputs[3])},
        {"sv_mate_tmp_output", into(svInputs[4])},
        {"read_flag_mask",
         [this](const char* value) {
             // One text serves both detectors, so their read filters are given the same mask.
             svParam.read_flag_mask = value;
             callerParam.read_flag_mask = value;
         }},
        {"annotation",
         [this](const char* value) {
             // Appends instead of replacing: "--annotation A,B --annotation C" yields A, B and C
             // in that order.
             std::vector<std::string> pieces;
             split(value, ",", pieces);
             callerInputs.annotations.insert(callerInputs.annotations.end(), pieces.begin(), pieces.end());
         }},
    };
    // Comes before the loop below, which asks later for its form of each row as well as for the
    // callbacks that keep the values.
    declareLaterEffects(later);
    const std::set<std::string> legacy(std::begin(kLegacy), std::end(kLegacy));
    for (const OptionSpec* row = optionTable(); row->name; ++row) {
        // The immediate effects are looked up first, then the legacy names; whatever is left is
        // deferred. A new option that is in neither set therefore needs a matching step in one of
        // the declare methods called by declareLaterEffects.
        auto it = now.find(row->name);
        if (it != now.end())
            table.add(later.row(*row), it->second);
        else if (legacy.count(row->name))
            table.ignore(*row);
        else   // trim_adaptor without a value turns trimming on
            table.add(later.row(*row), later.keep(row->name, strcmp(row->name, "trim_adaptor") == 0 ? "1" : ""));
    }
}

// The running order of the steps, and of the effects inside each, decides
// which refusal comes first and lets later options override the defaults
// earlier ones imply.
void Kaltrin::declareLaterEffects(ListOrderedOptions& later)
{
    // The mode step goes first because it presets caller fields that the steps after it may
    // override. --pcr_indel_model thus beats the synthetic preset wherever it stands on the
    // command line.
    declareModeEffects(later);
    declareCallerThresholds(later);
    declareInputEffects(later);
    declareFilterEffects(later);
    declareSvThresholds(later);
}

void Kaltrin::declareModeEffects(ListOrderedOptions& later)
{
    using Ranged = ListOrderedOptions::Ranged;
    const LaterRows rows{&name_};
    TNhaplotyperNovoBase::Param& p = callerParam;
    later
        .then("given",
              [this](const char*, const char* value) {
                  // Being deferred, this runs after the detector options have been read, so
                  // --given turns the structural-variant detector off even when --enable_detector
                  // sv was given.
                  callerInputs.given = value;
                  svDisabled = true;
              })
        .then("syn_mode", [this](const char*, const char*) { callerExt.syn_mode = 4; })
        .then([this, &p] {
            // Read after the --syn_mode step, so the environment overrides the option in both
            // directions: with --syn_mode and syndbgmode=0 the mode ends as 0 and the preset below
            // is skipped. A value outside 0 to 4 is refused like a bad option.
            if (const char* env = getenv("syndbgmode"))
                callerExt.syn_mode = checkIntOption(env, "syndbgmode", name_, 0, 4);
            // The structural-variant side learns just whether synthetic mode is on, not which of
            // the modes 1 to 4 it is. It is set before the early return so that mode 0 is passed
            // on too.
            svParam.syn_mode = callerExt.syn_mode != 0 ? 1 : 0;
            if (callerExt.syn_mode < 1 || callerExt.syn_mode > 4)
                return;
            // Replaces the constructor's defaults, for example assemble_mode 1 by 4 and
            // pcr_indel_model 3 by 0. Every field set here has an option in a later step, so
            // explicit values still win; --no_mapq_cap 0, for instance, clears the bit again.
            setMapQual(p, 6);
            p.flag_bits |= TNhaplotyperNovoBase::NO_MAPQ_CAP | TNhaplotyperNovoBase::IGNORE_NORMAL_LOD_LOC;
            p.assemble_mode = 4;
            p.pcr_indel_model = 0;
            p.max_error_per_read = 3.0;
        });
    // Read only in synthetic mode.
    for (int f = 0; f < SynThresholds::kFamilies; ++f)
        for (int k = 0; k < SynThresholds::kNames; ++k) {
            // Checked in every mode, so that a bad value never passes unseen.
            Ranged value = rows.real(callerExt.syn.value[f][k]);
            // Wraps the effect that rows.real made. The init-captures take the old effect and its
            // bounds before the assignment replaces it, so store does not call itself. The mode is
            // tested when the effect runs, by which time the step above has fixed it. Outside
            // modes 1 to 4 the number is checked and dropped, leaving the threshold as it was.
            value.effect = [this, store = value.effect, lo = value.lowest, hi = value.highest](const char* n,
                                                                                             const char* text) {
                if (callerExt.syn_mode >= 1 && callerExt.syn_mode <= 4)
                    store(n, text);
                else
                    (void)checkDoubleOption(text, n, name_, lo, hi);
            };
            later.then(synOptionName(f, k).c_str(), value);
        }
}

void Kaltrin::declareCallerThresholds(ListOrderedOptions& later)
{
    using Ranged = ListOrderedOptions::Ranged;
    const LaterRows rows{&name_};
    TNhaplotyperNovoBase::Param& p = callerParam;
    const CallerOptionEffects shared(name_);
    // Unnamed steps run whether or not an option was given, and pass values down a chain:
    // min_tumor_allele_frac to filter_t_alt_frac to both fg ratios. With 0.05 for the first alone,
    // all four are 0.05; adding --filter_t_alt_frac 0.1 makes the ratios 0.1 too; adding
    // --fg_min_snp_ratio 0.2 changes just that ratio. Moving a link out of order would overwrite
    // an explicit value.
    later
        .then("normal_sample",
              [this](const char*, const char* value) { callerInputs.normal_sample = svInputs[0] = value; })
        .then("tumor_sample", [this](const char*, const char* value) { callerInputs.tumor_sample = svInputs[1] = value; })
        .then("min_map_qual",
              Ranged{[this, &p](const char* name, const char* text) {
                         // Checked once into a local, so that a refused value leaves both
                         // detectors' settings alone.
                         const int v = checkIntOption(text, name, name_, 0, 255);
                         setMapQual(p, v);
                         // The same floor goes to the structural-variant side. --min_maq_sv is
                         // applied later and can replace it there: 20 here and 5 there leaves the
                         // caller at 20 and svParam.min_mapQ at 5.
                         svParam.min_mapQ = v;
                         svParam.min_mapQ_given = true;
                     },
                     kIntRow, 0, 255})
        .then("MaxSVSize", rows.svSize(svParam.MaxSVSize, svParam.MaxSVSize_given))
        .then("MinSVSize", rows.svSize(svParam.MinSVSize, svParam.MinSVSize_given))
        .then("SVIntrusionThres", rows.svSize(svParam.SVIntrusionThres, svParam.SVIntrusionThres_given))
        .then("min_tumor_allele_frac", rows.real(p.min_tumor_allele_frac, 0, 1))
        .then([&p] { p.filter_t_alt_frac = (double)p.min_tumor_allele_frac; })
        .then("filter_t_alt_frac", rows.real(p.filter_t_alt_frac, 0, 1))
        .then([&p] { p.fg.minIndelRatio = p.fg.minSnpRatio = p.filter_t_alt_frac; })
        .then("ann_entropy", [&p](const char*, const char*) { p.ann_entropy = 1; })
        .then("min_base_qual", rows.whole(p.min_base_qual, 0, 255))
        .then("min_base_qual_asm", rows.whole(p.min_base_qual_asm, 0, 255))
        .then("min_clip_len", rows.whole(p.min_clip_len, 0, 255))
        .then("pcr_indel_model", shared.pcrIndelModel(p.pcr_indel_model, p.pcr_indel_model_file,
                                                      [this](const std::string& path) { declareInput(path); }))
        .then("phmm_param", CallerOptionEffects::appendList(p.phmm_param))
        .then("phasing", rows.whole(p.phasing, 0, 1))
        .then("phmm_chunk_size", rows.whole(p.phmm_chunk_size))
        .then("prune_factor", rows.whole(p.prune_factor))
        .then("prune_init_err", rows.real(p.prune_init_err, 0, 1))
        .then("prune_min_lod", rows.real(p.prune_min_lod, -20, 200))
        .then("prune_min_seed_lod", rows.real(p.prune_min_seed_lod, -20, 200))
        .then("prune_max_variants", rows.whole(p.prune_max_variants))
        .then("assemble_mode", rows.whole(p.assemble_mode))
        .then("resample_depth", rows.whole(p.resample_depth))
        .then("resample_read_len", rows.whole(p.resample_read_len))
        .then("fg_min_base_qual", rows.whole(p.fg.minBaseQual, 0, 255))
        .then("fg_min_depth", rows.whole(p.fg.minDepth))
        .then("fg_min_indel_support", rows.whole(p.fg.minIndelSupport))
        .then("fg_min_indel_ratio", rows.real(p.fg.minIndelRatio, 0, 1))
        .then("fg_min_snp_support", rows.whole(p.fg.minSnpSupport))
        .then("fg_min_snp_ratio", rows.real(p.fg.minSnpRatio, 0, 1))
        .then("fg_min_scaffold_support", rows.whole(p.fg.minScaffoldSupport))
        .then("fg_max_haplotype", rows.whole(p.fg.maxHaplotypes))
        .then("fg_extend_softclip", rows.whole(p.fg.extendSoftclip, 0, 1))
        .then("fg_extend_softclip_thresh", rows.whole(p.fg.extendSoftclipThresh));
}

// Stores the paths and declares them as inputs while the deferred effects run, which is before
// namePaths declares the output. A missing option leaves its path empty and declares nothing.
void Kaltrin::declareInputEffects(ListOrderedOptions& later)
{
    later
        .then("dbsnp",
              [this](const char*, const char* path) {
                  callerInputs.dbsnp = path;
                  declareInput(path);
              })
        .then("cosmic",
              [this](const char*, const char* path) {
                  // Makes a list of one path; a comma in the value is not split, and assigning
                  // again would replace the list, not extend it.
                  callerInputs.cosmic = {path};
                  declareInputs(callerInputs.cosmic);
              })
        .then("pon",
              [this](const char*, const char* path) {
                  callerInputs.pon = {path};
                  declareInputs(callerInputs.pon);
              });
}

// Covers the caller's candidate, contamination, flag and trimming settings. Most steps write
// separate fields; where two write the same one, as with clip_by_minbq and the trim flags, their
// order or their bit handling matters.
void Kaltrin::declareFilterEffects(ListOrderedOptions& later)
{
    const LaterRows rows{&name_};
    TNhaplotyperNovoBase::Param& p = callerParam;
    const CallerOptionEffects shared(name_);
    later
        .then("min_init_tumor_lod", rows.real(p.min_init_tumor_lod))
        .then("min_init_normal_lod", rows.real(p.min_init_normal_lod))
        .then("min_tumor_lod", rows.real(p.min_tumor_lod))
        .then("min_normal_lod", rows.real(p.min_normal_lod))
        .then("min_dbsnp_normal_lod", rows.real(p.min_dbsnp_normal_lod))
        .then("max_normal_alt_cnt", rows.whole(p.max_normal_alt_cnt))
        .then("max_normal_alt_qsum", rows.whole(p.max_normal_alt_qsum))
        .then("max_normal_alt_frac", rows.real(p.max_normal_alt_frac, 0, 1))
        .then("tumor_contamination_frac", rows.real(p.tumor_contamination_frac, 0, 1))
        .then("normal_contamination_frac", rows.real(p.normal_contamination_frac, 0, 1))
        .then("contamination_downsample_mode", rows.whole(p.contamination_downsample_mode))
        .then("kmer_sizes",
              [shared, &p](const char*, const char* value) {
                  shared.kmerSizes(value, p.kmer_sizes, {.trailingComma = true});
              })
        .then("no_mapq_cap", rows.bit(p.flag_bits, TNhaplotyperNovoBase::NO_MAPQ_CAP))
        .then("ignore_normal_lod_loc", rows.bit(p.flag_bits, TNhaplotyperNovoBase::IGNORE_NORMAL_LOD_LOC))
        .then("filter_str_contraction", rows.bit(p.flag_bits, TNhaplotyperNovoBase::FILTER_STR_CONTRACTION))
        .then("max_error_per_read", rows.real(p.max_error_per_read))
        .then("clip_by_minbq", rows.whole(p.clip_by_minbq, 0, 1))
        .then("trim_primer",
              [this, &p](const char*, const char* path) {
                  // Primer trimming forces clip_by_minbq on. This step follows the clip_by_minbq
                  // step, so "--clip_by_minbq 0" does not hold when --trim_primer is given.
                  p.trim_primer = path;
                  p.clip_by_minbq = 1;
                  declareInput(p.trim_primer);
              })
        .then("min_normalLOD_active", rows.real(p.min_normalLOD_active))
        .then("max_normalAlt_active", rows.whole(p.max_normalAlt_active))
        .then("max_fisher_pv_active", rows.real(p.max_fisher_pv_active, 0, 1))
        .then("area_info", CallerOptionEffects::store(callerInputs.area_info))
        .then("bam_output", CallerOptionEffects::store(callerInputs.bam_output))
        .then("trim_adaptor",
              [this, &p](const char* name, const char* text) {
                  const uint32_t adaptor = TNhaplotyperNovoBase::TRIM_ADAPTOR;
                  // Touches the adaptor bit alone; soft-clip trimming shares the word and is added
                  // by the next step. From the default, --trim_adaptor 0 with --trim_soft_clip
                  // leaves just the soft-clip bit of the two.
                  p.trim_flags = checkIntOption(text, name, name_, 0, 1) ? p.trim_flags | adaptor : p.trim_flags & ~adaptor;
              })
        .then("trim_soft_clip",
              [&p](const char*, const char*) { p.trim_flags |= TNhaplotyperNovoBase::TRIM_SOFT_CLIP; })
        .then("keep_overlap", rows.whole(p.keep_overlap));
}

void Kaltrin::declareSvThresholds(ListOrderedOptions& later)
{
    const LaterRows rows{&name_};
    // Option and field names differ here: min_read_support fills clip_min_read_support, and
    // max_isize and min_isize fill MaxGap and MinGap. min_maq_sv is the last writer of min_mapQ,
    // after min_map_qual.
    later
        .then("max_locus_gap", rows.whole(svParam.max_locus_gap))
        .then("min_read_support", rows.whole(svParam.clip_min_read_support))
        .then("max_seq_padding", rows.whole(svParam.max_seq_padding))
        .then("min_mut_len", rows.whole(svParam.min_mut_len))
        .then("init_min_read_support", rows.whole(svParam.init_min_read_support))
        .then("max_isize", rows.whole(svParam.MaxGap))
        .then("min_isize", rows.whole(svParam.MinGap))
        .then("min_maq_sv", rows.whole(svParam.min_mapQ, 0, 255));
}

// Works in two passes. Parsing runs the immediate effects and keeps the other values; applyAll
// then applies those in declared order, not command-line order. Both objects are locals, so
// everything has to be applied before this returns.
void Kaltrin::readOptions(int argc, char** argv)
{
    OptionTable table;
    ListOrderedOptions later;
    declareOptions(table, later);
    parseOptionRows(table, argc, argv, {": unknown option "});
    // Tested between the passes, on flags that the immediate options have already set. A conflict
    // here is thus reported before a bad number in a deferred option.
    if (svDisabled && snvDisabled)
        throw InvalidArgument(name_ + ": sv and snv_indel detectors cannot be both disabled\n");
    if (svDisabled && sv_solver)
        throw InvalidArgument(name_ + ": Cannot run --sv_solver when --disable_sv is on\n");
    later.applyAll();
}

// Settles which file plays which role for the run mode, declares inputs and outputs, and builds
// the components. first is the index of the output in argv. It needs the options applied, since it
// depends on svDisabled, mergeMode and the temporary paths.
void Kaltrin::namePaths(int argc, char** argv, int first)
{
    if (first >= argc)
        throw InvalidArgument(name_ + ": missing output file");
    // A merge takes its partial files after the output; otherwise the output is the single
    // operand.
    if (mergeMode == MERGE_NONE && argc - first > 1)
        throw InvalidArgument(name_ + ": extra argument after output");
    output = argv[first];
    if (mergeMode != MERGE_NONE) {
        if (ctx_->runMode != RUN_NON_TRAVERSAL)
            throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
        if (argc - first < 2)
            throw InvalidArgument(name_ + ": no partial files for merge");
        // The merge runs to its end here, in command-line order of the partial files, and the
        // return skips the path setup and the components.
        runMerge(std::vector<std::string>(argv + first + 1, argv + argc));
        supportedModes_ = 1u << RUN_TRAVERSAL;
        return;
    }
    // These are references, not copies: assigning preOutput below changes the callerInputs that
    // buildComponents hands to the caller, and data and mate are the svInputs slots given to TNsv.
    std::string& preOutput = callerInputs.pre_output;
    std::string& data = svInputs[3];
    std::string& mate = svInputs[4];
    if (ctx_->runMode == RUN_SHARDED_TRAVERSAL) {
        if (sv_solver)
            throw InvalidArgument(name_ + ": --sv_solver and sharded mode are exclusive");
        if (!preOutput.empty())
            throw InvalidArgument(name_ + ": sharded mode doesn't need --pre_output\n");
        // With structural variants on, a shard yields two record files beside its output, and no
        // names are made up for them. With that detector off, neither is asked for.
        if (!svDisabled && (data.empty() || mate.empty()))
            throw InvalidArgument(name_ + ": sharded mode requires options --data_tmp_output --mate_tmp_output\n");
        // A shard's own output takes the role of the pre-output, which is why a separate
        // --pre_output was refused above.
        preOutput = output;
        preOutputPath = preOutput;
        svDataPath = data;
        svMatePath = mate;
    } else if (sv_solver) {
        if (preOutput.empty() || data.empty() || mate.empty())
            throw InvalidArgument(name_ + ": --sv_solver requires options " +
                                  "--pre_output -data_tmp_output --mate_tmp_output");
        preOutputPath = preOutput;
        svDataPath = data;
        svMatePath = mate;
        // In solver mode the three files come from earlier work and are read, so they are declared
        // as inputs and each must be named.
        declareInputs({preOutput, data, mate});
    } else if (svDisabled) {
        // Without structural variants there is no second stage to feed, so the caller's result is
        // the output itself, whatever --pre_output named.
        preOutput = output;
        preOutputPath = preOutput;
    }
    svInputs[2] = output + "_sv.data";
    // Still empty in the plain run with structural variants on and no --pre_output. The working
    // name is then derived: "out.vcf" gives "out.vcf_pre.vcf.gz", next to "out.vcf_sv.data" from
    // the line above.
    if (preOutput.empty())
        callerInputs.tmp_pre_output = output + "_pre.vcf.gz";
    callerInputs.shown_output = output;
    declareOutput(output);
    // Read once the output is declared, so that a dbSNP file given the
    // output's name is refused as that.
    const std::string& dbsnp = callerInputs.dbsnp;
    std::string problem;
    // An empty path means no dbSNP file and skips the check. On a mismatch, problem supplies the
    // reason shown at the end of the message.
    if (!dbsnp.empty() && !checkVcfContigs(ctx_->reference, dbsnp.c_str(), ContigRule::kShared, &problem))
        throw InvalidArgument(name_ + ": Contigs in vcf " + redactSecrets(dbsnp) +
                              " are not compatible with reference: " + problem);
    // Outside a sharded run the record files and a given pre-output are
    // working files that the run reads back before it ends: they are
    // committed as soon as they are written, not with the run's outputs.
    if (ctx_->runMode == RUN_SHARDED_TRAVERSAL && !svDisabled) {
        declareOutput(data);
        declareOutput(mate);
    }
    // Comes after the paths are final, because the components are constructed from callerInputs
    // and svInputs as they stand now.
    buildComponents();
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL;
}

// Solver runs build neither component. Otherwise the caller is built even when snv_indel is
// disabled, while TNsv depends on its own switch, so tnsv may be null and users must test it.
void Kaltrin::buildComponents()
{
    if (sv_solver)
        return;
    caller = std::make_unique<TNhaplotyperNovo>(*ctx_, "Kaltrin", callerParam, callerExt, callerInputs);
    if (!svDisabled) {
        // The order of the five texts is a contract with the svInputs slots: normal sample, tumor
        // sample, the "_sv.data" path, the data records and the mate records. They are all
        // strings, so a swap would compile unnoticed.
        tnsv = std::make_unique<TNsv>(*ctx_, "Kaltrin", svParam,
                                      std::array<std::string, TNsv::TEXT_COUNT>{svInputs[0], svInputs[1], svInputs[2],
                                                                                svInputs[3], svInputs[4]});
        // Record files of the run's own are working files of the output.
        if (svInputs[3].empty() && svInputs[4].empty())
            tnsv->shownOutput = output;
    }
}

// A namespace-scope object, so its constructor runs during static initialization and no explicit
// call is needed to make the stage known by its name.
TemplateAlgoBuilder<Kaltrin> kaltrinBuilder("Kaltrin", "Kaltrin");
