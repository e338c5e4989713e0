// The Kaltrin stage: registration, option table and construction (defaults,
// option reading and checks, run modes and their paths, the embedded caller
// and TNsv).
#include "algo/onco/Kaltrin.h"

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

#include "algo/ReadWriterAlgo.h"
#include "algo/onco/TNhaplotyper.h"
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
    {"pcr_indel_model", 1, 0, "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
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
    {"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
    {"keep_overlap", 1, 0, nullptr},
    {"normal_sample", 1, 0, nullptr},
    {"tumor_sample", 1, 0, nullptr},
    {"dbsnp", 1, 'd', "dbSNP file"},
    {"cosmic", 1, 0, "Cosmic file"},
    {"pon", 1, 0, "Panel-of-normal file"},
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
    {"area_info", 1, 0, nullptr},
    {"bam_output", 1, 0, nullptr},
    {"annotation", 1, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"trim_primer", 1, 0, "Trim primer"},
    {"given", 1, 0, "Call only the variants given in a vcf file"},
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
    {"sv_mask_ext", 1, 0, nullptr},
    {"sv_map_cmd", 1, 0, nullptr},
    {"output_sv_pileup", 0, 0, nullptr},
    {"sv_debug", 0, 0, nullptr},
};

// Accepted and ignored.
const char* const kLegacy[] = {"MinMutLen",       "MinReadSupport", "InitMinMutLen", "InitMinReadSupport", "gaptolinit",
                               "svtype",          "MinSVMatchedLen", "isize_margin", "MinReadPairSupport"};

// Names accepted by --pcr_indel_model and their codes, so "hostile" becomes 1. The constructor's
// default code of 3 is "conservative". A text that is not in this list is tried as a file path by
// applyOptionMap.
const NamedValue kPcrModels[] = {{"none", 0}, {"hostile", 1}, {"aggressive", 2}, {"conservative", 3}};

// Builds the option name of one synthetic threshold from its family prefix and its name.
// optionTable registers the rows and applyOptionMap looks the values up through this same
// function, so the two spellings cannot drift apart.
std::string synOptionName(int family, int name)
{
    return std::string(SynThresholds::kFamilyPrefix[family]) + SynThresholds::kName[name];
}

// Formats a bound for the range messages, for example 0.0001 as "0.000100". The largest double
// needs 309 digits, a point, six decimals and perhaps a sign, which fits the 400 bytes.
std::string decimal(double v)
{
    char text[400];
    snprintf(text, sizeof text, "%f", v);
    return text;
}

// A k-mer size list: integers in base 0 separated by ",", a trailing ","
// ending it; empty lists and sizes below 1 refused.
bool parseKmerSizes(const char* text, std::vector<int32_t>& out)
{
    // On failure out holds the sizes read before the bad one, so callers must use it only when the
    // result is true.
    out.clear();
    const char* p = text;
    while (*p) {
        // strtol sets errno on overflow but does not reset it on success, so a stale value would
        // refuse a good size.
        errno = 0;
        char* end = nullptr;
        const long v = strtol(p, &end, 0);
        // end == p means that no digits were read, which also refuses an empty item: in "10,,25"
        // the second pass starts at ",25" and converts nothing. The value is compared as a long,
        // before it is narrowed.
        if (end == p || errno || v < 1 || v > INT_MAX || (*end && *end != ','))
            return false;
        out.push_back((int32_t)v);
        // Steps past a comma or stays on the terminator. For "10," this lands on the terminator,
        // so the loop ends with {10}.
        p = *end ? end + 1 : end;
    }
    return !out.empty();
}

} // namespace

// Builds the full row list on the first call and returns the same array afterwards. The array and
// the generated names are static, so row pointers and name pointers stay valid for the rest of the
// run.
const OptionSpec* Kaltrin::optionTable()
{
    static std::vector<OptionSpec> rows;
    // A deque keeps its elements in place while it grows at the end. The rows hold c_str()
    // pointers into these strings; in a growing vector the strings could move and leave those
    // pointers dangling.
    static std::deque<std::string> names;
    static std::once_flag once;
    std::call_once(once, [] {
        for (const OptionSpec& row : kHead)
            rows.push_back(row);
        for (int f = 0; f < SynThresholds::kFamilies; ++f)
            for (int n = 0; n < SynThresholds::kNames; ++n) {
                // The name must be stored before the row is made, because the row points into the
                // stored string and not into the temporary.
                names.push_back(synOptionName(f, n));
                rows.push_back({names.back().c_str(), 1, 0, nullptr});
            }
        for (const char* name : kLegacy)
            rows.push_back({name, 1, 0, nullptr});
        // The null name ends the table; declareOptions walks the rows until it meets it.
        rows.push_back({nullptr, 0, 0, nullptr});
    });
    return rows.data();
}

// Reads a whole text as an integer in base 0, so "0x10" is 16 and "010" is 8, and throws if it
// does not read or lies outside lo..hi. Two kinds of message exist: with the range 0 to 255, "12x"
// is reported as an invalid value and "300" as out of range [0, 255].
int Kaltrin::checkIntOption(const char* text, const std::string& option, const std::string& stage, int lo, int hi)
{
    errno = 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 0);
    // Overflow counts as a range error even when other text follows the digits. The bounds are
    // tested on the long, so a value too wide for int is refused instead of being cut down by the
    // cast below.
    const bool range = (errno == ERANGE && (v == LONG_MAX || v == LONG_MIN)) || (errno != 0 && v == 0) ||
                       (end != text && *end == 0 && (v < lo || v > hi));
    // An empty text ends here too, since strtol then leaves end at text.
    if (!range && (end == text || *end != 0))
        throw RuntimeError(formatError("%s: Invalid %s value %s\n", stage.c_str(), option.c_str(), text));
    if (!range)
        return (int)v;
    std::string reason;
    // INT_MIN and INT_MAX stand for an open side, so the message names only the bound that was
    // set: -1 with lo 0 and hi INT_MAX is "not an integer >= 0".
    if (hi == INT_MAX && lo != INT_MIN)
        reason = "not an integer >= " + std::to_string(lo);
    else if (lo == INT_MIN && hi != INT_MAX)
        reason = "not an integer <= " + std::to_string(hi);
    else
        reason = "out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
    throw RuntimeError(
        formatError("%s: %s val %s is %s\n", stage.c_str(), option.c_str(), text, reason.c_str()));
}

// The counterpart of checkIntOption for reals, with -DBL_MAX and DBL_MAX standing for an open
// side. Infinity reads as a number but lies beyond DBL_MAX, so it is refused as a range error.
double Kaltrin::checkDoubleOption(const char* text, const std::string& option, const std::string& stage, double lo,
                                  double hi)
{
    errno = 0;
    char* end = nullptr;
    const double v = strtod(text, &end);
    // NaN is caught here because it fails every comparison and would otherwise be reported as a
    // range error.
    if (end == text || *end != 0 || std::isnan(v))
        throw RuntimeError(formatError("%s: Invalid %s value %s\n", stage.c_str(), option.c_str(), text));
    if (errno != ERANGE && v >= lo && v <= hi)
        return v;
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

// Sets the defaults, reads the options over them, then derives the settings that depend on both,
// and last names the paths and builds the callers. Each stage relies on the one before it. Bad
// options or paths throw, so a failed check leaves no Kaltrin object behind.
Kaltrin::Kaltrin(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    // Starts with plain traversal alone. The help branch adds its own mode, and namePaths adds
    // sharded traversal once the components are built.
    supportedModes_ = 1u << RUN_TRAVERSAL;
    svParam.prepare(1);
    std::string quoted = "\"" + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        quoted += std::string(" ") + argv[i];
    quoted += "\"";
    callerInputs.command_line = redactSecrets(quoted);
    callerInputs.program_line = buildOutputCommandLine(ctx.commandLine, argc, argv);
    // Runs ahead of the copy of modelId_ and of the help branch, so a help run loads the model
    // too.
    loadModel(argc, argv);
    callerInputs.model_id = modelId_;
    // Help declares the rows only to print them. It returns before options are read and paths are
    // checked, so it needs no output argument and builds no caller.
    if (ctx.runMode == RUN_HELP) {
        OptionTable table;
        declareOptions(table);
        fprintf(stderr,
                "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
                "[algo_options] output.vcf[.gz]\n\n",
                name_.c_str(), name_.c_str());
        table.options().printHelp(stderr, "Options for %s:\n", name_.c_str());
        supportedModes_ |= 1u << RUN_HELP;
        return;
    }
    // These defaults must be in place before readOptions, because some rows write into callerParam
    // as they are read, and before applyOptionMap, which changes only the fields whose options
    // were given or that follow from others.
    TNhaplotyperNovoBase::Param& p = callerParam;
    p.max_normal_alt_cnt = 1;
    p.prune_factor = 2;
    p.min_base_qual = 15;
    p.min_base_qual_asm = 20;
    // --fg_extend_softclip_thresh accepts only 0 and above, so a negative threshold can come only
    // from this default.
    p.fg.extendSoftclipThresh = -10;
    p.min_clip_len = 10;
    p.phmm_chunk_size = 1000;
    p.assemble_mode = 1;
    p.resample_depth = 10000;
    p.resample_read_len = 100;
    p.min_tumor_allele_frac = 0.03f;
    p.kmer_sizes = {10, 25};
    p.trim_flags = TNhaplotyperNovoBase::TRIM_ADAPTOR;
    p.read_flag_mask_words[0] = 0x00360704;
    p.read_flag_mask_words[1] = 0x00360204;
    p.pcr_indel_model = 3;
    p.clip_by_minbq = 1;
    p.ann_entropy = 0;
    p.rank_sum_per_sample = 1;
    // The complement is computed as an int, hence the cast back to a byte.
    // --filter_str_contraction 1 sets the bit again later.
    p.flag_bits &= (uint8_t)~TNhaplotyperNovoBase::FILTER_STR_CONTRACTION;
    p.max_normalAlt_active = 4;
    p.max_fisher_pv_active = 0.0;
    readOptions(argc, argv);
    // The detector rows act while they are read, so these two checks can run before the stored
    // options are applied.
    if (svDisabled && snvDisabled)
        throw InvalidArgument(name_ + ": sv and snv_indel detectors cannot be both disabled\n");
    if (svDisabled && sv_solver)
        throw InvalidArgument(name_ + ": Cannot run --sv_solver when --disable_sv is on\n");
    applyOptionMap();
    // Must follow applyOptionMap, which settles syn_mode. A mask extension given on the command
    // line is kept; without one, the value is left alone in mode 4 and becomes 0 in the others.
    if (!maskGiven_ && callerExt.syn_mode != 4)
        sv_mask_ext = 0;
    // The list cannot be empty here: it starts with two sizes, and parseKmerSizes refuses an empty
    // replacement. With the default {10, 25} the result is 10.
    const int minK = *std::min_element(p.kmer_sizes.begin(), p.kmer_sizes.end());
    // A prune factor of 0 is passed as 2 for this setup only, and p.prune_factor itself stays 0.
    // The allele fraction is passed as at least 0.0001, even when the option sets it to 0.
    MultiKmerAssembler::PruneParam::setup(minK, p.prune_factor ? p.prune_factor : 2, p.prune, 30,
                                          std::max(p.filter_t_alt_frac, 0.0001), 1e-6, 100);
    // optind is getopt's global, set by readOptions to the first argument that is not an option.
    // Nothing that parses another command line may run between the two calls.
    namePaths(argc, argv, optind);
}

Kaltrin::~Kaltrin() = default;

// Gives each row of optionTable one of two actions. Rows in the map below act at once, in command
// line order; the others store their text under their name, where a repeated option keeps its last
// value. The actions capture this and references to members, so the table must not outlive the
// object.
void Kaltrin::declareOptions(OptionTable& table)
{
    using Apply = OptionTable::Apply;
    // Makes the action for both detector rows. Names are compared without regard to case, and a
    // later option wins: --disable_detector sv followed by --enable_detector sv leaves the SV
    // detector on.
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
    auto into = [](std::string& target) -> Apply { return [&target](const char* value) { target = value; }; };
    // For options without an argument: the text is ignored, and the fixed value is stored when the
    // option is seen. The three merge rows share one field, so the last of them counts.
    auto set = [](auto& target, auto value) -> Apply { return [&target, value](const char*) { target = value; }; };
    // The rows with an effect of their own; every other row keeps its value
    // by name, and applyOptionMap gives those their effect in its own order.
    const std::map<std::string, Apply> own = {
        {"sv_mask_ext",
         [this](const char* value) {
             sv_mask_ext = checkIntOption(value, "sv_mask_ext", name_, 0, INT_MAX);
             // Lets the constructor tell a given value from the default, so that a given one is
             // not reset to 0.
             maskGiven_ = true;
         }},
        {"sv_map_cmd",
         [this](const char* value) {
             sv_map_cmd = value;
             // Records that the option was given, which an empty command text alone would not
             // show.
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
             // One option feeds both the SV settings and the small variant settings, which keep
             // separate copies.
             svParam.read_flag_mask = value;
             callerParam.read_flag_mask = value;
         }},
        {"annotation",
         [this](const char* value) {
             std::vector<std::string> pieces;
             split(value, ",", pieces);
             // Repeated --annotation options add up, unlike the options stored by name, where the
             // last one replaces the earlier ones.
             callerInputs.annotations.insert(callerInputs.annotations.end(), pieces.begin(), pieces.end());
         }},
        // Without a value it turns trimming on.
        {"trim_adaptor", [this](const char* value) { options["trim_adaptor"] = value ? value : "1"; }},
    };
    for (const OptionSpec* row = optionTable(); row->name; ++row) {
        auto it = own.find(row->name);
        if (it != own.end()) {
            table.add(*row, it->second);
            continue;
        }
        const std::string name = row->name;
        // A null value is stored as "", so an option without argument still leaves a key.
        // applyOptionMap tests such options by the presence of the key alone.
        table.add(*row, [this, name](const char* value) { options[name] = value ? value : ""; });
    }
}

// Runs the row actions over the command line. Afterwards the immediate settings are in their
// fields, the rest waits in options, and optind marks the first path.
void Kaltrin::readOptions(int argc, char** argv)
{
    OptionTable table;
    declareOptions(table);
    // Silences getopt's own error output; an unknown option is reported through the exception
    // below instead.
    opterr = 0;
    optind = table.parse(argc, argv, [this](int) { throw InvalidArgument(name_ + ": unknown option "); });
}

// Applies the stored options in the fixed order written here, whatever order the command line
// used. The order carries meaning: presets and derived defaults come first, and more specific
// options overwrite them afterwards.
void Kaltrin::applyOptionMap()
{
    TNhaplotyperNovoBase::Param& p = callerParam;
    const std::string& n = name_;
    auto has = [this](const char* key) { return options.count(key) != 0; };
    // at() throws for a missing key, so callers must test has() first, as the set helpers do.
    auto text = [this](const char* key) { return options.at(key).c_str(); };
    // The default range starts at 0, so negative numbers are refused unless a caller passes a
    // lower bound of its own.
    auto intOpt = [&](const char* key, int lo = 0, int hi = INT_MAX) {
        return checkIntOption(text(key), key, n, lo, hi);
    };
    auto dblOpt = [&](const char* key, double lo = 0, double hi = DBL_MAX) {
        return checkDoubleOption(text(key), key, n, lo, hi);
    };
    auto setInt = [&](const char* key, int32_t& field, int lo = 0, int hi = INT_MAX) {
        if (has(key))
            field = intOpt(key, lo, hi);
    };
    auto setDbl = [&](const char* key, double& field, double lo = 0, double hi = DBL_MAX) {
        if (has(key))
            field = dblOpt(key, lo, hi);
    };
    // The range is tested on the double before the value is narrowed to float.
    auto setFloat = [&](const char* key, float& field, double lo = 0, double hi = DBL_MAX) {
        if (has(key))
            field = (float)dblOpt(key, lo, hi);
    };
    auto setByte = [&](const char* key, uint8_t& field) {
        if (has(key))
            field = (uint8_t)intOpt(key, 0, 1);
    };
    // Has three outcomes: an absent option leaves the bit as the defaults or the synthetic preset
    // left it, 1 sets it and 0 clears it.
    auto setBit = [&](const char* key, uint8_t bit) {
        if (has(key))
            p.flag_bits = (uint8_t)(intOpt(key, 0, 1) ? p.flag_bits | bit : p.flag_bits & ~bit);
    };
    auto setMapQual = [&](int v) { p.fg.minMappingQuality = p.min_map_qual_evidence = p.min_map_qual = v; };

    if (has("given")) {
        callerInputs.given = options["given"];
        // Runs after the detector rows have acted, so --given turns the SV detector off even if
        // --enable_detector sv was passed.
        svDisabled = true;
    }
    if (has("syn_mode"))
        callerExt.syn_mode = 4;
    // The environment variable is read after the option and wins over it: --syn_mode with
    // syndbgmode=0 ends with mode 0. A variable that is set but empty does not read as an integer
    // and throws.
    if (const char* env = getenv("syndbgmode"))
        callerExt.syn_mode = checkIntOption(env, "syndbgmode", n, 0, 4);
    // The SV settings learn only whether a synthetic mode is on, not which one.
    svParam.syn_mode = callerExt.syn_mode != 0 ? 1 : 0;
    // The preset must come before the single options below. For example, --syn_mode with
    // --assemble_mode 1 ends with 1, and --min_map_qual replaces the preset 6.
    if (callerExt.syn_mode >= 1 && callerExt.syn_mode <= 4) {
        setMapQual(6);
        p.flag_bits |= TNhaplotyperNovoBase::NO_MAPQ_CAP | TNhaplotyperNovoBase::IGNORE_NORMAL_LOD_LOC;
        p.assemble_mode = 4;
        p.pcr_indel_model = 0;
        p.max_error_per_read = 3.0;
        for (int f = 0; f < SynThresholds::kFamilies; ++f)
            for (int k = 0; k < SynThresholds::kNames; ++k) {
                // The threshold options are looked up only inside this block. With synthetic mode
                // off they are accepted, but their text is neither checked nor used.
                const std::string key = synOptionName(f, k);
                if (has(key.c_str()))
                    callerExt.syn.value[f][k] = dblOpt(key.c_str());
            }
    }
    if (has("normal_sample"))
        callerInputs.normal_sample = svInputs[0] = options["normal_sample"];
    if (has("tumor_sample"))
        callerInputs.tumor_sample = svInputs[1] = options["tumor_sample"];
    if (has("min_map_qual")) {
        const int v = intOpt("min_map_qual", 0, 255);
        setMapQual(v);
        // Also the starting value for the SV side; --min_maq_sv, applied last, can replace it
        // there without touching the caller's three fields.
        svParam.min_mapQ = v;
        svParam.min_mapQ_given = true;
    }
    if (has("MaxSVSize")) {
        svParam.MaxSVSize = (uint32_t)intOpt("MaxSVSize");
        svParam.MaxSVSize_given = true;
    }
    if (has("MinSVSize")) {
        svParam.MinSVSize = (uint32_t)intOpt("MinSVSize");
        svParam.MinSVSize_given = true;
    }
    if (has("SVIntrusionThres")) {
        svParam.SVIntrusionThres = (uint32_t)intOpt("SVIntrusionThres");
        svParam.SVIntrusionThres_given = true;
    }
    // The next lines form a chain in which each value is the default of the next.
    // --min_tumor_allele_frac 0.05 alone also moves filter_t_alt_frac and both graph ratios to
    // about 0.05. Adding --filter_t_alt_frac 0.02 puts the filter and the ratios at 0.02 and
    // leaves the first at 0.05. The fg_min_*_ratio options further down then override one ratio
    // each.
    setFloat("min_tumor_allele_frac", p.min_tumor_allele_frac, 0, 1);
    p.filter_t_alt_frac = (double)p.min_tumor_allele_frac;
    setDbl("filter_t_alt_frac", p.filter_t_alt_frac, 0, 1);
    p.fg.minIndelRatio = p.fg.minSnpRatio = p.filter_t_alt_frac;
    if (has("ann_entropy"))
        p.ann_entropy = 1;
    setInt("min_base_qual", p.min_base_qual, 0, 255);
    setInt("min_base_qual_asm", p.min_base_qual_asm, 0, 255);
    setInt("min_clip_len", p.min_clip_len, 0, 255);
    if (has("pcr_indel_model")) {
        const std::string& model = options["pcr_indel_model"];
        struct stat st;
        if (!lookupNamedValue(kPcrModels, model.c_str(), p.pcr_indel_model)) {
            // Only the existence of the path is tested here; its content is not read. A misspelt
            // model name therefore usually ends in this exception.
            if (stat(model.c_str(), &st) != 0)
                throw InvalidArgument(n + ": invalid PCR indel model " + model);
            p.pcr_indel_model_file = model;
            declareInput(model);
        }
    }
    if (has("phmm_param")) {
        // The option extends parameters that are already present, with a comma between, instead of
        // replacing them.
        if (!p.phmm_param.empty())
            p.phmm_param += ",";
        p.phmm_param += options["phmm_param"];
    }
    setByte("phasing", p.phasing);
    setInt("phmm_chunk_size", p.phmm_chunk_size);
    setInt("prune_factor", p.prune_factor);
    setDbl("prune_init_err", p.prune_init_err, 0, 1);
    setDbl("prune_min_lod", p.prune_min_lod, -20, 200);
    setDbl("prune_min_seed_lod", p.prune_min_seed_lod, -20, 200);
    setInt("prune_max_variants", p.prune_max_variants);
    setInt("assemble_mode", p.assemble_mode);
    setInt("resample_depth", p.resample_depth);
    setInt("resample_read_len", p.resample_read_len);
    setInt("fg_min_base_qual", p.fg.minBaseQual, 0, 255);
    setInt("fg_min_depth", p.fg.minDepth);
    setInt("fg_min_indel_support", p.fg.minIndelSupport);
    setDbl("fg_min_indel_ratio", p.fg.minIndelRatio, 0, 1);
    setInt("fg_min_snp_support", p.fg.minSnpSupport);
    setDbl("fg_min_snp_ratio", p.fg.minSnpRatio, 0, 1);
    setInt("fg_min_scaffold_support", p.fg.minScaffoldSupport);
    setInt("fg_max_haplotype", p.fg.maxHaplotypes);
    if (has("fg_extend_softclip"))
        p.fg.extendSoftclip = intOpt("fg_extend_softclip", 0, 1) != 0;
    setInt("fg_extend_softclip_thresh", p.fg.extendSoftclipThresh);
    if (has("dbsnp")) {
        const std::string& path = options["dbsnp"];
        // The contigs are checked against the reference before the path is stored, so a mismatch
        // stops the run during construction. An empty path skips the check.
        if (!path.empty() && !checkVcfContigs(ctx_->reference, path.c_str(), true))
            throw InvalidArgument(n + ": Contigs in vcf " + path + " are not compatible with reference");
        callerInputs.dbsnp = path;
        declareInput(path);
    }
    if (has("cosmic"))
        callerInputs.cosmic = {options["cosmic"]};
    if (has("pon"))
        callerInputs.pon = {options["pon"]};
    declareInputs(callerInputs.cosmic);
    declareInputs(callerInputs.pon);
    setFloat("min_init_tumor_lod", p.min_init_tumor_lod);
    setDbl("min_init_normal_lod", p.min_init_normal_lod);
    setFloat("min_tumor_lod", p.min_tumor_lod);
    setDbl("min_normal_lod", p.min_normal_lod);
    setFloat("min_dbsnp_normal_lod", p.min_dbsnp_normal_lod);
    setInt("max_normal_alt_cnt", p.max_normal_alt_cnt);
    setInt("max_normal_alt_qsum", p.max_normal_alt_qsum);
    setDbl("max_normal_alt_frac", p.max_normal_alt_frac, 0, 1);
    setDbl("tumor_contamination_frac", p.tumor_contamination_frac, 0, 1);
    setDbl("normal_contamination_frac", p.normal_contamination_frac, 0, 1);
    setInt("contamination_downsample_mode", p.contamination_downsample_mode);
    if (has("kmer_sizes")) {
        const std::string& value = options["kmer_sizes"];
        // A leading "+" adds to the current sizes: "+35" gives {10, 25, 35}, while "35" gives
        // {35}. The list is parsed into a local vector first, so a refused text leaves kmer_sizes
        // unchanged. Duplicates are kept.
        const bool append = !value.empty() && value[0] == '+';
        std::vector<int32_t> sizes;
        if (!parseKmerSizes(value.c_str() + (append ? 1 : 0), sizes))
            throw InvalidArgument(n + ": kmer size list " + value.substr(append ? 1 : 0));
        if (!append)
            p.kmer_sizes.clear();
        p.kmer_sizes.insert(p.kmer_sizes.end(), sizes.begin(), sizes.end());
    }
    if (has("min_map_qual"))
        setMapQual(intOpt("min_map_qual", 0, 255));
    setBit("no_mapq_cap", TNhaplotyperNovoBase::NO_MAPQ_CAP);
    setBit("ignore_normal_lod_loc", TNhaplotyperNovoBase::IGNORE_NORMAL_LOD_LOC);
    setBit("filter_str_contraction", TNhaplotyperNovoBase::FILTER_STR_CONTRACTION);
    setDbl("max_error_per_read", p.max_error_per_read);
    setByte("clip_by_minbq", p.clip_by_minbq);
    if (has("trim_primer")) {
        p.trim_primer = options["trim_primer"];
        // Placed after the clip_by_minbq option on purpose of order: primer trimming forces the
        // setting to 1 even when --clip_by_minbq 0 was given.
        p.clip_by_minbq = 1;
        declareInput(p.trim_primer);
    }
    setDbl("min_normalLOD_active", p.min_normalLOD_active);
    setInt("max_normalAlt_active", p.max_normalAlt_active);
    setDbl("max_fisher_pv_active", p.max_fisher_pv_active, 0, 1);
    if (has("area_info"))
        callerInputs.area_info = options["area_info"];
    if (has("bam_output"))
        callerInputs.bam_output = options["bam_output"];
    if (has("trim_adaptor")) {
        // Given without a value, the option was stored as "1" and turns trimming on. Only the
        // adaptor bit changes, so other trim flags survive.
        const bool on = intOpt("trim_adaptor", 0, 1) != 0;
        p.trim_flags = on ? p.trim_flags | TNhaplotyperNovoBase::TRIM_ADAPTOR
                          : p.trim_flags & ~(uint32_t)TNhaplotyperNovoBase::TRIM_ADAPTOR;
    }
    if (has("trim_soft_clip"))
        p.trim_flags |= TNhaplotyperNovoBase::TRIM_SOFT_CLIP;
    setInt("keep_overlap", p.keep_overlap);
    // Like setInt, but for unsigned fields. The default lower bound of 0 keeps negative numbers
    // from wrapping to huge counts in the cast.
    auto svCount = [&](const char* key, uint32_t& field) {
        if (has(key))
            field = (uint32_t)intOpt(key);
    };
    svCount("max_locus_gap", svParam.max_locus_gap);
    svCount("min_read_support", svParam.clip_min_read_support);
    svCount("max_seq_padding", svParam.max_seq_padding);
    svCount("min_mut_len", svParam.min_mut_len);
    svCount("init_min_read_support", svParam.init_min_read_support);
    setInt("max_isize", svParam.MaxGap);
    setInt("min_isize", svParam.MinGap);
    // Must stay after the min_map_qual step, which writes the same field. --min_map_qual 30
    // --min_maq_sv 10 leaves 30 for the caller and 10 for the SV side.
    setInt("min_maq_sv", svParam.min_mapQ, 0, 255);
}

// Takes the arguments from index first on, checks them against the run mode and settles which file
// plays which role. A merge finishes its work here; the other modes go on to build the components.
void Kaltrin::namePaths(int argc, char** argv, int first)
{
    if (first >= argc)
        throw InvalidArgument(name_ + ": missing output file");
    if (mergeMode == MERGE_NONE && argc - first > 1)
        throw InvalidArgument(name_ + ": extra argument after output");
    output = argv[first];
    if (mergeMode != MERGE_NONE) {
        if (ctx_->runMode != RUN_NON_TRAVERSAL)
            throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
        if (argc - first < 2)
            throw InvalidArgument(name_ + ": no partial files for merge");
        // The first path is the output and the rest are the partial files, so three paths mean one
        // output and two parts. The merge runs inside the constructor and returns before any
        // caller is built.
        runMerge(std::vector<std::string>(argv + first + 1, argv + argc));
        supportedModes_ = 1u << RUN_TRAVERSAL;
        return;
    }
    std::string& preOutput = callerInputs.pre_output;
    std::string& data = svInputs[3];
    std::string& mate = svInputs[4];
    // preOutput, data and mate are references, so assignments in these branches also change what
    // buildComponents passes on.
    if (ctx_->runMode == RUN_SHARDED_TRAVERSAL) {
        if (sv_solver)
            throw InvalidArgument(name_ + ": --sv_solver and sharded mode are exclusive");
        if (!preOutput.empty())
            throw InvalidArgument(name_ + ": sharded mode doesn't need --pre_output\n");
        if (!svDisabled && (data.empty() || mate.empty()))
            throw InvalidArgument(name_ + ": sharded mode requires options --data_tmp_output --mate_tmp_output\n");
        // A shard's positional output is the caller's pre-output, which is why a separate
        // --pre_output is refused above.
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
        // The solver starts from the three files of earlier calling, so here they are inputs of
        // the run.
        declareInputs({preOutput, data, mate});
    } else if (svDisabled) {
        // With no SV step to follow, the caller writes straight to the final output and no
        // temporary pre-output is named.
        preOutput = output;
        preOutputPath = preOutput;
    }
    svInputs[2] = output + "_sv.data";
    // Tested after the branches because some of them fill preOutput. It holds for a plain run with
    // SV calling and no --pre_output: "out.vcf.gz" then gives "out.vcf.gz_pre.vcf.gz".
    if (preOutput.empty())
        callerInputs.tmp_pre_output = output + "_pre.vcf.gz";
    declareOutput(output);
    // Outside a sharded run the record files and a given pre-output are
    // working files that the run reads back before it ends: they are
    // committed as soon as they are written, not with the run's outputs.
    if (ctx_->runMode == RUN_SHARDED_TRAVERSAL && !svDisabled) {
        declareOutput(data);
        declareOutput(mate);
    }
    // Comes last because the components are constructed from the parameters and paths settled
    // above.
    buildComponents();
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL;
}

// Creates what the run needs: nothing for --sv_solver, otherwise the small variant caller, and
// TNsv beside it unless the SV detector is off. Code that uses caller or tnsv must allow for the
// cases where they are not created.
void Kaltrin::buildComponents()
{
    if (sv_solver)
        return;
    caller = std::make_unique<TNhaplotyperNovo>(*ctx_, "Kaltrin", callerParam, callerExt, callerInputs);
    if (!svDisabled)
        tnsv = std::make_unique<TNsv>(*ctx_, "Kaltrin", svParam,
                                      std::array<std::string, TNsv::TEXT_COUNT>{svInputs[0], svInputs[1], svInputs[2],
                                                                                svInputs[3], svInputs[4]});
}

TemplateAlgoBuilder<Kaltrin> kaltrinBuilder("Kaltrin", "Kaltrin");
