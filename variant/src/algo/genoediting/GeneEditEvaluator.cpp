/*
 * Calls gene edits in a treated sample against an optional mock and reports them as annotated VCF
 * records plus tab-separated summaries per target. The constructor does the setup: it parses
 * options, cuts the sample list down to treated and mock, loads and checks the target list, and
 * declares the outputs. During the run, merge takes each shard's records and region summaries, and
 * done writes the summary table once merging is over. The sample column order fixed in the
 * constructor, treated 0 and mock 1, is what the annotator and the summary rely on.
 */
#include "algo/genoediting/GeneEditEvaluator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/AnnotationContext.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// The report suffixes of one target, for the run's output declarations.
const char* const kTargetSuffixes[] = {
    "_mutations.txt",
    "_non_ref.txt",
    "_normalized_indel_size_ratio_treatment.txt",
    "_nucleotide_frequency_treatment.txt",
    "_nucleotide_frequency_control.txt",
    "_mutations_frequency_treatment.txt",
    "_mutations_frequency_control.txt",
};

// Target names become file names: nothing that leaves the output's folder
// or names another file there.
bool validTargetName(const std::string& name)
{
    // An empty name passes this test; readEditTargets refuses it beforehand with a message of its
    // own.
    if (name == "." || name == "..")
        return false;
    // The bytes are taken as unsigned so that those above 127, as in UTF-8 names, do not turn
    // negative and fall under the control character test.
    for (unsigned char c : name)
        if (c == '/' || c < 32 || c == 127)
            return false;
    return true;
}

// In the Number column, R means one value per allele with REF first, and A means one per ALT. The
// row of nulls ends the table, so new keys go above it. PV is declared here, but annotate below
// does not set it.
const AnnotationKey kGEGTKeys[] = {
    {ANNOTATION_FORMAT, "GT", "1", "String", "\"Genotype\""},
    {ANNOTATION_FORMAT, "AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {ANNOTATION_FORMAT, "DP", "1", "Integer", "\"Read depth\""},
    {ANNOTATION_FORMAT, "ReadHash", "A", "String", "\"Unique IDs of reads supporting the alleles\""},
    {ANNOTATION_INFO, "PV", "A", "Float", "\"Fisher P-value for treat/mock samples\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// GT, AD, DP and ReadHash of the edit records from the engine's read ids and
// support table.
class GEGTAnnotator : public Annotator {
public:
    using Annotator::Annotator;

    // Works in two passes: the first sorts reads into per-sample ALT lists and REF counts, the
    // second removes duplicates and writes the fields. Counting goes by read id rather than by
    // read, so two reads sharing an id and supporting the same allele, such as mates, add one to
    // its depth.
    void annotate(VariantContext& record, AnnotationContext& c) const override
    {
        // A record without the private read table is left as it is, since there is nothing to
        // count from.
        if (!c.pileup || !c.alts || !c.samples || !c.readSampleColumn || !record.priv)
            return;
        // The cast is unchecked: whoever fills priv must store a GeneEditReadIds there.
        const auto* ids = static_cast<const variant::GeneEditReadIds*>(record.priv);
        const size_t n = c.alts->size() + 1, S = c.samples->size();
        // support is a flat table with one row of n cells per read, column 0 standing for REF, and
        // id runs parallel to the pileup. Both sizes are checked before the loops index them.
        if (ids->id.size() < c.pileup->size() || ids->support.size() < c.pileup->size() * n)
            throw RuntimeError("GeneEditEvaluator: record support table does not match its reads");
        // Flat tables again: sample s and allele i meet at s * n + i. Slot 0 of each sample stays
        // empty because REF is counted in ref.
        std::vector<std::vector<uint32_t>> alt(S * n);
        std::vector<int32_t> ref(S, 0);
        // Per hash number and sample: counted as a REF read already.
        std::vector<uint8_t> counted(ids->text.size() * S, 0);
        const std::vector<Read*>& reads = *c.pileup;
        for (size_t r = 0; r < reads.size(); ++r) {
            const Read* read = reads[r];
            // Reads without a usable read group cannot be assigned to a sample, so they count
            // nowhere.
            if (!read->readGroup || read->readGroup->sampleIndex < 0 ||
                (size_t)read->readGroup->sampleIndex >= c.readSampleColumn->size())
                continue;
            // The column is -1 for input samples that are neither treated nor mock, as set in the
            // constructor; the test below drops their reads.
            const int32_t s = (*c.readSampleColumn)[(size_t)read->readGroup->sampleIndex];
            // A read ending at pos covers nothing there; one starting right
            // after it may carry a leading clip keyed at pos.
            if (s < 0 || (size_t)s >= S || read->pos > c.pos + 1 || read->end <= c.pos)
                continue;
            // The id is a number that indexes ids->text, so it must be below that table's size;
            // counted is sized on the same assumption.
            const uint32_t id = ids->id[r];
            bool any = false;
            // Column 0 is skipped: a read counts as REF because it supports no ALT, not because of
            // its REF cell. A read supporting two ALTs enters both lists.
            for (size_t i = 1; i < n; ++i)
                if (ids->support[r * n + i] != 0) {
                    alt[(size_t)s * n + i].push_back(id);
                    any = true;
                }
            // The mark is kept per id and sample, so the same id in the other sample still counts
            // there.
            uint8_t& m = counted[(size_t)id * S + (size_t)s];
            if (!any && !m) {
                m = 1;
                ++ref[(size_t)s];
            }
        }
        for (size_t s = 0; s < S; ++s) {
            const std::string& name = (*c.samples)[s];
            // DP is the sum of the AD values, not the pileup size. With 10 REF ids and ALT lists
            // of 3 and 2 distinct ids, AD is 10,3,2 and DP is 15.
            int32_t dp = ref[s];
            setFormat(record, name.c_str(), "AD", "%d", ref[s]);
            for (size_t i = 1; i < n; ++i) {
                std::vector<uint32_t>& set = alt[s * n + i];
                // Sorting by number brings equal ids together, which std::unique needs in order to
                // remove them all.
                std::sort(set.begin(), set.end());
                set.erase(std::unique(set.begin(), set.end()), set.end());
                setFormat(record, name.c_str(), "AD", "%d", (int)set.size());
                dp += (int32_t)set.size();
                if (!formatEnabled("ReadHash"))
                    continue;
                // Sorted a second time, now by text, so that the written order does not depend on
                // how the ids were numbered.
                std::sort(set.begin(), set.end(),
                          [&](uint32_t a, uint32_t b) { return ids->text[a] < ids->text[b]; });
                std::string joined;
                for (uint32_t id : set) {
                    if (!joined.empty())
                        joined += '|';
                    joined += ids->text[id];
                }
                record.setFormatF(name, "ReadHash", "%s", joined.c_str());
            }
            setFormat(record, name.c_str(), "DP", "%d", dp);
            // No genotype is called: GT is a constant missing value, and the evidence is in AD and
            // DP.
            if (formatEnabled("GT"))
                record.setFormatF(name, "GT", "%s", "./.");
        }
    }

    void addHeader(VCFHeader* header) override
    {
        // GQ and PL are removed after the base class has added its lines; done earlier, the
        // removal could miss lines the base adds.
        Annotator::addHeader(header);
        header->addLine("ALT", "NON_REF", "Description", "\"Represents any other possible alt allele\"", nullptr);
        header->removeFormat("GQ");
        header->removeFormat("PL");
    }
};

} // namespace

// Sums table probabilities with fixed row and column totals, starting from the observed table and
// walking both ways. The result is p0 plus the tail on the observed side, not both tails. For
// 3,1,1,3, p0 is 16/70; moving a down meets 36/70, which is likelier, while moving it up finds
// only 1/70, so the result is 17/70, about 0.243.
double geneEditFisherPValue(int32_t a, int32_t b, int32_t c, int32_t d)
{
    auto prob = [](int64_t a, int64_t b, int64_t c, int64_t d) {
        Table2x2 t;
        t.a = (int32_t)a;
        t.b = (int32_t)b;
        t.c = (int32_t)c;
        t.d = (int32_t)d;
        return t.hypergeometricProbability(false);
    };
    const double p0 = prob(a, b, c, d);
    // A table exactly as likely as the observed one must still count, though rounding may put it
    // slightly above p0; the small relative margin absorbs that.
    const double limit = p0 * (1 + 1e-10);
    // One direction moves a and d down, the other up.
    auto walk = [&](int sign, double& sum, bool& all) {
        sum = 0;
        all = true;
        // Each step shifts one count along the diagonals and keeps the margins. The walk ends
        // because two of the four cells shrink in either direction and soon fall below zero.
        for (int64_t k = 1;; ++k) {
            const int64_t ta = a - sign * k, tb = b + sign * k, tc = c + sign * k, td = d - sign * k;
            if (ta < 0 || tb < 0 || tc < 0 || td < 0)
                break;
            const double p = prob(ta, tb, tc, td);
            if (p <= limit)
                sum += p;
            else
                all = false;
        }
    };
    double s1 = 0, s2 = 0;
    bool f1 = true, f2 = true;
    walk(1, s1, f1);
    walk(-1, s2, f2);
    // A direction that met a likelier table runs over the peak, so the other side's sum is the
    // tail wanted. The distribution has a single peak, so both flags cannot be false. When the
    // observed table is itself the peak, both are true and the smaller sum is used.
    const double tail = !f1 ? s2 : !f2 ? s1 : std::min(s1, s2);
    return std::min(1.0, p0 + tail);
}

namespace {

// Why a target list the interval loader refused is wrong, as ": line <n>:
// <what>" for its first line that is not a BED line (contig, start, end,
// name); "" when no line is (the file could not be read, or is of another
// layout).
std::string targetListProblem(const std::string& stage, const std::string& path)
{
    // Runs only after the load has already failed, so an exception here is swallowed and the
    // caller's own error goes out without the line detail.
    try {
        TextFileReader in(stage, path);
        for (std::string line; in.next(line);) {
            if (line.empty() || line[0] == '#' || line[0] == '@' || startsWith(line, "track") ||
                startsWith(line, "browser"))
                continue;
            const std::vector<std::string> fields = splitByChar(line, '\t');
            std::string what;
            int64_t start = -1, end = -1;
            // Digits only: no sign, no blank.
            auto position = [](const std::string& text, int64_t& out) {
                return !text.empty() && isdigit((unsigned char)text[0]) &&
                       readWholeInteger(std::string_view(text), 0, UINT32_MAX, out) == NumberText::kInRange;
            };
            // The tests run from left to right and the first failure gives the message. Columns
            // 200 and 100 give "end 100 is before start 200", while equal start and end pass. A
            // missing name column is not reported here.
            if (fields.size() < 3)
                what = "fewer than 3 tab-separated columns";
            else if (!position(fields[1], start))
                what = "start '" + fields[1] + "' is not a position";
            else if (!position(fields[2], end))
                what = "end '" + fields[2] + "' is not a position";
            else if (end < start)
                what = "end " + fields[2] + " is before start " + fields[1];
            if (!what.empty())
                return ": line " + std::to_string(in.lineNumber()) + ": " + what;
        }
    } catch (const std::exception&) {
    }
    return std::string();
}

// The first line of a BED or Picard target list whose end (third column)
// lies past the end of its contig in lengths, as ": line <n>: end <e> is
// past the end of contig <c> (<length> bases)"; "" when no line does.
std::string targetPastContigEnd(const std::string& stage, const std::string& path,
                                const std::map<std::string, uint32_t>& lengths)
{
    TextFileReader in(stage, path);
    for (std::string line; in.next(line);) {
        if (line.empty() || line[0] == '#' || line[0] == '@')
            continue;
        const std::vector<std::string> fields = splitByChar(line, '\t');
        uint64_t end = 0;
        // Lines that do not parse are skipped, since the list has already loaded and only the
        // offending end is looked for.
        if (fields.size() < 3 || parseWholeUInt64(fields[2], 10, end) != 0)
            continue;
        const auto it = lengths.find(fields[0]);
        // BED ends are exclusive and Picard ends are inclusive but 1-based, so both equal the
        // length when a target reaches the last base. On a contig of 1000 bases, 1000 passes and
        // 1001 is reported.
        if (it != lengths.end() && end > it->second)
            return ": line " + std::to_string(in.lineNumber()) + ": end " + fields[2] +
                   " is past the end of contig " + fields[0] + " (" + std::to_string(it->second) + " bases)";
    }
    return std::string();
}

} // namespace

// Ties each option to a member of param or to one of the three strings. The strings are filled
// when the command line is parsed, so they must live at least as long as the table is in use.
void GeneEditEvaluator::declareOptions(OptionTable& options, std::string& treated, std::string& mock,
                                       std::string& targetPath)
{
    constexpr OptionArg kInt = OptionArg::kInteger, kReal = OptionArg::kReal;
    // Numeric rows: the value is read once, within the row's range.
    auto integer = [this, &options](const OptionSpec& spec, int32_t& target) {
        options.add(spec, rangedStore(name_, spec, target));
    };
    auto real = [this, &options](const OptionSpec& spec, double& target) {
        options.add(spec, rangedStore(name_, spec, target, Underflow::kNonZero));
    };
    integer({"min_base_qual", 1, 0, "Minimum base quality to consider (default: 6)", kInt, 0, 255},
            param.min_base_qual);
    integer({"min_map_qual", 1, 0, "Minimum mapping quality to consider (default: 10)", kInt, 0, 255},
            param.min_map_qual);
    options
        .add({"read_flag_mask", 1, 0, nullptr},
             [this](const char* value) {
                 // The current mask is passed in along with the text, and the keep mask is handed
                 // over too, so the two are handled together.
                 param.read_flag_mask = parseReadFlagMask(param.read_flag_mask, value, param.read_flag_keep_mask);
             })
        .text({"treated_sample", 1, 0, "List of treated sample"}, treated)
        .text({"mock_sample", 1, 0, "List of mock(control) sample (default: empty)"}, mock);
    real({"min_af", 1, 0, nullptr, kReal, 0, 1}, param.min_af);
    real({"min_af_diff_abs", 1, 0, nullptr, kReal, 0, 1}, param.min_af_diff_abs);
    // A ratio of two allele fractions, each at least one read in the depth.
    real({"min_af_diff_ratio", 1, 0, nullptr, kReal, 0, 1e9}, param.min_af_diff_ratio);
    integer({"min_treat_depth", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.min_treat_depth);
    integer({"min_mock_depth", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.min_mock_depth);
    integer({"min_alt_cnt", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.min_alt_cnt);
    real({"max_fisher_pv", 1, 0, nullptr, kReal, 0, 1}, param.max_fisher_pv);
    real({"active_thresh", 1, 0, nullptr, kReal, 0, kMaxConfidence}, param.active_thresh);
    options.inputFile({"target_list", 1, 0, "List of edit target regions"}, targetPath);
    // A debug level, read as a decimal and cut to its whole part.
    const OptionSpec debug = {"debug", 1, 0, nullptr, kReal, 0, INT32_MAX - 1};
    options.add(debug, rangedStore(name_, debug, param.debug));
    // min_cover is still accepted with its value but has no effect. trim_soft_clip sets only the
    // lowest bit of clip_flags and leaves the others alone.
    options
        .ignore({"min_cover", 1, 0, nullptr})
        .add({"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"}, [this](const char*) { param.clip_flags |= 1; })
        .flag({"omit_target_specfic_metrics", 0, 0, nullptr}, param.omit_target_specfic_metrics, true);
}

// Loads the list, groups it by contig into targets, then checks bounds and names. It throws at the
// first problem, so after a normal return each target has a unique, non-empty name that can serve
// in a file name.
void readEditTargets(const std::string& stage, const std::string& path, const std::map<std::string, uint32_t>& lengths,
                     IntervalList& list, std::map<std::string, std::vector<IntervalList::Target>>& targets)
{
    if (!list.load(path.c_str()))
        throw RuntimeError(stage + ": failed to open target list file " + redactSecrets(path) +
                           targetListProblem(stage, path));
    if (!list.sort(targets))
        throw RuntimeError(stage + ": invalid target list file " + redactSecrets(path));
    // A target reaching past its contig would have the engine walk and
    // hold positions the reference does not have.
    for (const auto& [contig, inContig] : targets) {
        // A contig that lengths does not know is let through here; done later warns about targets
        // that got no summary row.
        const auto it = lengths.find(contig);
        // The largest end is searched for explicitly, because the last target in a list need not
        // reach furthest. The empty test must come first, as max_element on an empty list gives
        // nothing to dereference.
        if (it != lengths.end() && !inContig.empty() &&
            std::max_element(inContig.begin(), inContig.end(), [](const auto& a, const auto& b) {
                return a.end < b.end;
            })->end > it->second)
            throw RuntimeError(stage + ": invalid target list file " + redactSecrets(path) +
                               targetPastContigEnd(stage, path, lengths));
    }
    // Names are counted across all contigs, not within each, because output files carry the target
    // name without its contig.
    std::map<std::string, int32_t> counts;
    for (const auto& [contig, inContig] : targets)
        for (const IntervalList::Target& t : inContig) {
            // start is 0-based and end exclusive, so adding 1 to start alone gives the usual
            // 1-based range: 99 and 200 print as 100-200.
            if (t.name.empty())
                throw RuntimeError(formatText("%s: empty target name at %s:%u-%u", stage.c_str(), t.contig,
                                              t.start + 1, t.end));
            if (!validTargetName(t.name))
                throw RuntimeError(stage + ": invalid target name " + t.name);
            ++counts[t.name];
        }
    for (const auto& [name, n] : counts)
        if (n > 1)
            throw RuntimeError(stage + ": multi targets with same name " + name);
}

// The order matters: options come first, then samples, then targets, and last the per-target
// outputs, whose names need the checked target list.
GeneEditEvaluator::GeneEditEvaluator(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0])
{
    setCommandLine(argc, argv);
    std::string treated, mock, targetPath;
    OptionTable options;
    declareOptions(options, treated, mock, targetPath);
    // A help run stops here, with no samples, targets or output prefix set.
    if (printHelpRun(options, "  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
                              "output_prefix\n  (writes output_prefix.vcf.gz, output_prefix_summary.txt and "
                              "output_prefix_TARGET_* per target)\n\n"))
        return;
    output = argv[parseCommand(options, argc, argv, {.unknownOption = ": invalid option", .quiet = false})];
    // The prefix begins every output's name: one ending in a folder's
    // separator would write hidden files there.
    if (output.empty() || output.back() == '/')
        throw InvalidArgument(name_ + ": invalid output prefix '" + redactSecrets(output) +
                              "': a file name prefix is required, not a folder");
    outputPath = output + ".vcf.gz";
    declareOutput(outputPath);
    declareOptionFiles(options);

    if (treated.empty())
        throw InvalidArgument(name_ + ": missing treated_sample");
    // treated is known to be non-empty by now, so equality means the same sample was given twice,
    // not that both were left out.
    if (mock == treated)
        throw InvalidArgument(name_ + ": conflict treated_sample and mock_sample");
    // Before the sample lookup, which could not tell a missing input apart.
    requireRunInputs(kNeedsReference | kNeedsReads);
    // The inherited lists are copied because they are about to be cleared and rebuilt, while the
    // lookup still needs the full input.
    const std::vector<std::string> inputSamples = samples;
    const std::vector<int32_t> inputIndex = sampleReadIndex;
    samples.clear();
    sampleReadIndex.clear();
    // All columns start as unused, so reads of samples not chosen below are left out of the
    // counts.
    std::fill(readSampleColumn.begin(), readSampleColumn.end(), -1);
    // Treated comes first and so gets column 0, mock column 1. With inputs N, T, X at read indexes
    // 0, 1, 2, treated T and mock N, samples becomes T, N, sampleReadIndex 1, 0 and
    // readSampleColumn 1, 0, -1.
    for (const std::string& name : {treated, mock}) {
        if (name.empty())
            continue;
        auto it = std::find(inputSamples.begin(), inputSamples.end(), name);
        if (it == inputSamples.end())
            throw InvalidArgument(name_ + ": sample name " + name + " is not in input\n");
        const int32_t k = inputIndex[(size_t)(it - inputSamples.begin())];
        readSampleColumn[(size_t)k] = (int32_t)samples.size();
        samples.push_back(name);
        sampleReadIndex.push_back(k);
    }

    if (!targetPath.empty()) {
        targetIntervals = std::make_unique<IntervalList>();
        std::vector<Contig> refContigs;
        std::map<std::string, uint32_t> positions, lengths;
        if (context().reference)
            context().reference->getContigs(refContigs, positions);
        for (const Contig& c : refContigs)
            lengths.emplace(c.name, c.end);
        readEditTargets(name_, targetPath, lengths, *targetIntervals, targets);
    }

    // The inherited annotation choices are dropped so that records carry just the fields named
    // here.
    infoAnnotations.clear();
    formatAnnotations.clear();
    for (const char* id : {"GT", "AD", "DP", "ReadHash"})
        addFormatAnnotation(id);
    addInfoAnnotation("PV");

    // Outputs are declared up front. With prefix out and target T1, the first per-target file is
    // out_T1_mutations.txt. Without a target list, targets is empty and only the summary is added.
    declareOutput(output + "_summary.txt");
    if (!param.omit_target_specfic_metrics)
        for (const auto& [contig, list] : targets)
            for (const IntervalList::Target& t : list)
                for (const char* suffix : kTargetSuffixes)
                    declareOutput(output + "_" + t.name + suffix);
}

GeneEditEvaluator::~GeneEditEvaluator() = default;

void GeneEditEvaluator::init()
{
    VariantCallAlgo::init();
}

// Takes ownership of result, and a null one is ignored. The VCF part is released to the base
// class, and the summaries are moved to the end of the shared list, so the table's rows follow the
// order of merge calls. Nothing is locked here, so calls must not overlap.
void GeneEditEvaluator::merge(const Shard& shard, Algo::Result* result)
{
    if (!result)
        return;
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (r->vcf)
        VariantCallAlgo::merge(shard, r->vcf.release());
    for (RegionSummary& s : r->summaries)
        summaries.push_back(std::move(s));
}

// Must run after the last merge, since both the warnings and the table are built from the
// collected summaries.
void GeneEditEvaluator::done()
{
    VariantCallAlgo::done();
    // Only a target whose start the run never walked has no row: say so
    // rather than leave the summary silently short.
    std::set<std::string> measured;
    // Comparing by name alone is enough because readEditTargets refuses duplicate names.
    for (const RegionSummary& s : summaries)
        measured.insert(s.target.name);
    for (const auto& [contig, list] : targets)
        for (const IntervalList::Target& t : list)
            if (!measured.count(t.name))
                fprintf(stderr,
                        "WARN: %s: target %s at %s:%u-%u has no summary row: its start lies on no contig of the "
                        "reference or outside the run's intervals\n",
                        name_.c_str(), t.name.c_str(), contig.c_str(), t.start + 1, t.end);
    const std::string path = output + "_summary.txt";
    TextFileWriter out;
    if (!out.tryOpen(path))
        throw RuntimeError(name_ + ": Failed to open output file " + redactSecrets(path) + ", " + strerror(errno));
    // The header has to match the loops below column for column: region, two read totals, then for
    // each sample seven counts and six percentages, 29 in all. NON_REF has a count but no
    // percentage.
    out.write("region\ttotal_reads_treatment\ttotal_reads_control\ttreatment_Substitutions\ttreatment_Deletions\t"
              "treatment_Insertions\ttreatment_Indels\ttreatment_NON_REF\ttreatment_Modified_without_NON_REF\t"
              "treatment_Modified_with_NON_REF\ttreatment_Substitutions%\ttreatment_Deletions%\t"
              "treatment_Insertions%\ttreatment_Indels%\ttreatment_Modified_without_NON_REF%\t"
              "treatment_Modified_with_NON_REF%\tcontrol_Substitutions\tcontrol_Deletions\tcontrol_Insertions\t"
              "control_Indels\tcontrol_NON_REF\tcontrol_Modified_without_NON_REF\tcontrol_Modified_with_NON_REF\t"
              "control_Substitutions%\tcontrol_Deletions%\tcontrol_Insertions%\tcontrol_Indels%\t"
              "control_Modified_without_NON_REF%\tcontrol_Modified_with_NON_REF%\n");
    for (const RegionSummary& s : summaries) {
        const EditCounts& T = s.counts[0];
        const EditCounts& C = s.counts[1];
        std::string line = formatText("%s\t%d\t%d", s.target.name.c_str(), T.total_reads, C.total_reads);
        for (const EditCounts* x : {&T, &C}) {
            for (int32_t v : {x->Substitutions, x->Deletions, x->Insertions, x->Indels, x->NON_REF,
                              x->Modified_without_NON_REF, x->Modified_with_NON_REF})
                line += formatText("\t%d", v);
            // Percentages are relative to the sample's own total reads: 7 of 200 prints as 3.50.
            // The lower bound of 1 avoids a division by zero when a target has no reads.
            const double scale = 100.0 / std::max(x->total_reads, 1);
            for (int32_t v : {x->Substitutions, x->Deletions, x->Insertions, x->Indels, x->Modified_without_NON_REF,
                              x->Modified_with_NON_REF})
                line += formatText("\t%0.2f", v * scale);
        }
        line += '\n';
        out.write(line);
    }
    out.commit(name_);
}

// Each call allocates a new Engine and passes it this evaluator along with the context.
Algo::Engine* GeneEditEvaluator::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// These two static objects do their registration in their constructors, at program start. Nothing
// else here refers to them, so they are needed even though they look unused.
static AlgoSpecificAnnotatorBuilder<GEGTAnnotator, GeneEditEvaluator> gegtBuilder(kGEGTKeys);
static TemplateAlgoBuilder<GeneEditEvaluator> geneEditEvaluatorBuilder("GeneEditEvaluator", "_GeneEditEvaluator_");
