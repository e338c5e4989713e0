/*
 * Tallies how read bases agree with or differ from the reference, split by library, substitution
 * and flanking bases, and turns the tallies into rates and Q scores. The constructor parses
 * options, opens the outputs and sizes the cells from the header's read groups. Each engine then
 * counts one shard into its own tables: exec fetches reference and reads, masks known sites and
 * passes the reads to countRead. The engine's done packs the touched cells into a Result, and
 * merge adds them to the stage's cells_. The stage's done must come after the last merge, because
 * it derives the tables from cells_ and then clears it.
 */
#include "algo/metrics/SequenceArtifactMetricsAlgo.h"

#include "algo/MetricsArguments.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s  artifact_metrics\n\n";

// The order must match FileIndex: the constructor opens files_[i] with suffix i, while writeTables
// picks files by the enum names.
const char* const kSuffixes[6] = {
    ".pre_adapter_detail_metrics", ".pre_adapter_summary_metrics", ".bait_bias_detail_metrics",
    ".bait_bias_summary_metrics",  ".error_summary_metrics",       ".oxog_metrics",
};
enum FileIndex { PRE_DETAIL, PRE_SUMMARY, BAIT_DETAIL, BAIT_SUMMARY, ERROR_SUMMARY, OXOG };

// buildLibraries and libraryOf both fall back to this name, so a read without a library finds the
// entry made by a read group without one.
const char kUnknownLibrary[] = "UnknownLibrary";
const char kUnknownSample[] = "UnknownSample";

// Column titles are tied to the rows by position alone, so a column added or moved here needs the
// same change in writeTables, or in SummaryKind::text for the summaries.
const char kPreDetailTitle[] = "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tPRO_REF_BASES\tPRO_ALT_BASES\t"
                               "CON_REF_BASES\tCON_ALT_BASES\tERROR_RATE\tQSCORE\n";
const char kBaitDetailTitle[] = "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tCONTEXT\tFWD_CXT_REF_BASES\t"
                                "FWD_CXT_ALT_BASES\tREV_CXT_REF_BASES\tREV_CXT_ALT_BASES\tFWD_ERROR_RATE\t"
                                "REV_ERROR_RATE\tERROR_RATE\tQSCORE\n";
const char kSummaryTitle[] = "SAMPLE_ALIAS\tLIBRARY\tREF_BASE\tALT_BASE\tTOTAL_QSCORE\tWORST_CXT\t"
                             "WORST_CXT_QSCORE\tWORST_PRE_CXT\tWORST_PRE_CXT_QSCORE\tWORST_POST_CXT\t"
                             "WORST_POST_CXT_QSCORE\tARTIFACT_NAME\n";
const char kErrorTitle[] = "REF_BASE\tALT_BASE\tSUBSTITUTION\tREF_COUNT\tALT_COUNT\tSUBSTITUTION_RATE\n";
const char kOxogTitle[] = "SAMPLE_ALIAS\tLIBRARY\tCONTEXT\tTOTAL_SITES\tTOTAL_BASES\tREF_NONOXO_BASES\t"
                          "REF_OXO_BASES\tREF_TOTAL_BASES\tALT_NONOXO_BASES\tALT_OXO_BASES\t"
                          "OXIDATION_ERROR_RATE\tOXIDATION_Q\tC_REF_REF_BASES\tG_REF_REF_BASES\tC_REF_ALT_BASES\t"
                          "G_REF_ALT_BASES\tC_REF_OXO_ERROR_RATE\tC_REF_OXO_Q\tG_REF_OXO_ERROR_RATE\tG_REF_OXO_Q\n";

// All strings of length n over A, C, G, T in lexicographic order.
std::vector<std::string> enumerateKmers(int n)
{
    // Starting from one empty string makes n = 0 return a single empty k-mer, which lets a context
    // size of 0 work without a special case.
    std::vector<std::string> out(1);
    for (int i = 0; i < n; ++i) {
        std::vector<std::string> next;
        next.reserve(out.size() * 4);
        // Appending the new letter last makes the position of a k-mer its base-4 value with the
        // first letter most significant: for n = 2, "CA" is at 1 * 4 + 0 = 4. LibraryTables relies
        // on this to turn flank codes into text.
        for (const std::string& s : out)
            for (char b : kArtifactBaseLetter)
                next.push_back(s + b);
        out.swap(next);
    }
    return out;
}

// Complementing as 3 - code works because A, C, G, T are coded 0 to 3, so A pairs with T and C
// with G: "ACG" is reversed to "GCA" and becomes "CGT". Letters outside those four must not be
// passed, as they have no code in that range.
std::string reverseComplement(const std::string& s)
{
    std::string out(s.rbegin(), s.rend());
    for (char& b : out)
        b = kArtifactBaseLetter[3 - kArtifactBaseCode[(uint8_t)b]];
    return out;
}

// The same substitution is named differently in the two summaries: G>T is "OxoG" as a pre-adapter
// artifact and "Gref" as a bait-bias one.
const char* artifactName(bool preAdapter, char ref, char alt)
{
    if (preAdapter && ref == 'G' && alt == 'T')
        return "OxoG";
    if (preAdapter && ref == 'C' && alt == 'T')
        return "Deamination";
    if (!preAdapter && ref == 'G' && alt == 'T')
        return "Gref";
    if (!preAdapter && ref == 'C' && alt == 'A')
        return "Cref";
    return "NA";
}

// The cast drops the fraction for the detail and oxidation tables, while summaryQText keeps up to
// six significant digits.
std::string qText(double q) { return formatText("%lld", (long long)q); }
std::string summaryQText(double q) { return formatText("%g", q); }

// The index and Q of the first smallest Q.
std::pair<size_t, double> worstContext(const std::vector<double>& qs)
{
    size_t best = 0;
    for (size_t i = 1; i < qs.size(); ++i)
        if (qs[i] < qs[best])
            best = i;
    // An empty list gives index 0 and Q 0, so the index may be used for a lookup only when the
    // list had entries.
    return {best, qs.empty() ? 0 : qs[best]};
}

// One worst-context column group of a summary row.
struct SummaryKind {
    double totalQ = 0;
    std::string worst, worstPre, worstPost;
    double worstQ = 0, worstPreQ = 0, worstPostQ = 0;
    const char* name = "NA";

    // The fields follow the summary title from TOTAL_QSCORE to ARTIFACT_NAME; the caller writes
    // the four leading columns and the newline.
    std::string text() const
    {
        return summaryQText(totalQ) + "\t" + worst + "\t" + summaryQText(worstQ) + "\t" + worstPre + "\t" +
               summaryQText(worstPreQ) + "\t" + worstPost + "\t" + summaryQText(worstPostQ) + "\t" + name;
    }
};

struct OxoGRow {
    ArtifactCounts gt;   // the G>T cell of the reverse-complement context
    ArtifactCounts ca;   // the C>A cell of this context
};

// The derived tables of one library.
class LibraryTables {
public:
    // The cells are held by reference, so the vector must outlive this object. They are laid out
    // by reference base, then by rank of the alternate base, then by flank code, which gives 4 * 3
    // * flanks_ cells.
    LibraryTables(const std::vector<ArtifactCounts>& cells, int contextSize)
        : cells_(cells), c_(contextSize), side_(1u << (2 * contextSize)), flanks_(artifactFlankCount(contextSize)),
          kmers_(enumerateKmers(contextSize))
    {
    }

    // The flank code holds the leading bases in its high digits and the trailing ones in its low
    // digits. With a context size of 1 (side_ 4, flanks_ 16), cell 70 has reference 70 / 48 = 1
    // (C) and flank code 70 % 16 = 6, so 6 / 4 = C leads, 6 % 4 = G trails and the context is
    // "CCG".
    std::string context(uint32_t cell) const
    {
        const uint32_t f = cell % flanks_;
        return kmers_[f / side_] + refLetter(cell) + kmers_[f % side_];
    }
    char refLetter(uint32_t cell) const { return kArtifactBaseLetter[cell / (3 * flanks_)]; }
    // The rank counts the three bases other than the reference, so ranks at or above the reference
    // code shift up by one. Cell 70 above has r = 1 and k = 22 / 16 = 1, which gives code 2, a C>G
    // substitution.
    char altLetter(uint32_t cell) const
    {
        const uint32_t r = cell / (3 * flanks_), k = (cell % (3 * flanks_)) / flanks_;
        return kArtifactBaseLetter[k < r ? k : k + 1];
    }
    uint32_t cellCount() const { return 12 * flanks_; }
    const ArtifactCounts& counts(uint32_t cell) const { return cells_[cell]; }

    // The pre-adapter and bait-bias summaries of substitution s (0..11).
    void summarize(uint32_t s, SummaryKind& pre, SummaryKind& bait) const
    {
        ArtifactCounts total;
        std::vector<ArtifactCounts> preGroups(side_), postGroups(side_);
        uint32_t worstPre = 0, worstBait = 0;
        double worstPreQ = 0, worstBaitQ = 0;
        // One pass finds the worst full context and also sums the cells three ways: over
        // everything, by leading bases and by trailing bases.
        for (uint32_t v = 0; v < flanks_; ++v) {
            const ArtifactCounts& cell = cells_[s * flanks_ + v];
            const ArtifactRates rates = computeArtifactRates(cell);
            // The first of equal minima wins.
            if (v == 0 || rates.preQ < worstPreQ)
                worstPre = v, worstPreQ = rates.preQ;
            if (v == 0 || rates.baitQ < worstBaitQ)
                worstBait = v, worstBaitQ = rates.baitQ;
            total.add(cell);
            preGroups[v / side_].add(cell);
            postGroups[v % side_].add(cell);
        }
        const char r = refLetter(s * flanks_), a = altLetter(s * flanks_);
        const std::string ns((size_t)c_, 'N');
        // Total and group rates are computed from summed counts, not averaged from the rates of
        // the cells, so contexts with more bases weigh more.
        const ArtifactRates totalRates = computeArtifactRates(total);
        std::vector<ArtifactRates> preRates, postRates;
        for (uint32_t g = 0; g < side_; ++g) {
            preRates.push_back(computeArtifactRates(preGroups[g]));
            postRates.push_back(computeArtifactRates(postGroups[g]));
        }
        // Both summaries share the grouped rates and differ in which Q they read, so this runs
        // once with the pre-adapter values and once with the bait-bias ones.
        auto fill = [&](SummaryKind& kind, bool preAdapter, uint32_t worst, double worstQ) {
            std::vector<double> preQs, postQs;
            for (uint32_t g = 0; g < side_; ++g) {
                preQs.push_back(preAdapter ? preRates[g].preQ : preRates[g].baitQ);
                postQs.push_back(preAdapter ? postRates[g].preQ : postRates[g].baitQ);
            }
            const auto [p, pq] = worstContext(preQs);
            const auto [q, qq] = worstContext(postQs);
            kind.totalQ = preAdapter ? totalRates.preQ : totalRates.baitQ;
            kind.worst = kmers_[worst / side_] + r + kmers_[worst % side_];
            kind.worstQ = worstQ;
            // N stands for the side that was summed over: with a context size of 1 and reference
            // G, a worst leading A is written "AGN" and a worst trailing A "NGA".
            kind.worstPre = kmers_[p] + r + ns;
            kind.worstPreQ = pq;
            kind.worstPost = ns + r + kmers_[q];
            kind.worstPostQ = qq;
            kind.name = artifactName(preAdapter, r, a);
        };
        fill(pre, true, worstPre, worstPreQ);
        fill(bait, false, worstBait, worstBaitQ);
    }

    // The substitution's ref and alt totals (both orientations).
    void errorCounts(uint32_t s, int64_t& ref, int64_t& alt) const
    {
        // The counts are added to what the caller passes in, so ref and alt must be set to zero
        // beforehand.
        for (uint32_t v = 0; v < flanks_; ++v) {
            const ArtifactCounts& cell = cells_[s * flanks_ + v];
            ref += cell.proRef + cell.conRef;
            alt += cell.proAlt + cell.conAlt;
        }
    }

    // Rows by C-centred context, in context order.
    std::vector<OxoGRow> oxidation() const
    {
        std::vector<OxoGRow> rows(flanks_);
        // Flank code 0 gives the first cell of a substitution, and its other contexts follow
        // directly, so adding v walks through them. Codes 1 and 0 are C and A; 2 and 3 below are G
        // and T.
        const uint32_t ca = artifactCellIndex(1, artifactRank(1, 0), 0, flanks_);
        const uint32_t gt = artifactCellIndex(2, artifactRank(2, 3), 0, flanks_);
        for (uint32_t v = 0; v < flanks_; ++v) {
            rows[v].ca = cells_[ca + v];
            // A G-centred context is filed under the C-centred context of the opposite strand.
            // With a context size of 1, v = 1 is "AGC", whose reverse complement "GCT" has flanks
            // G and T and so goes to row 2 * 4 + 3 = 11. Reverse complementing is one to one, so
            // each row receives exactly one G>T cell.
            const std::string key = reverseComplement(context(gt + v));
            rows[flankCode(key)].gt = cells_[gt + v];
        }
        return rows;
    }

    std::string oxidationContext(uint32_t v) const { return kmers_[v / side_] + "C" + kmers_[v % side_]; }

private:
    // The inverse of context() for the flank part: the centre base at position c_ is skipped and
    // the rest are read as base-4 digits.
    uint32_t flankCode(const std::string& context) const
    {
        uint32_t code = 0;
        for (size_t i = 0; i < context.size(); ++i)
            if ((int)i != c_)
                code = code * 4 + (uint32_t)kArtifactBaseCode[(uint8_t)context[i]];
        return code;
    }

    const std::vector<ArtifactCounts>& cells_;
    int c_;
    uint32_t side_;     // 4^c
    uint32_t flanks_;   // 16^c
    std::vector<std::string> kmers_;
};

}  // namespace

// ---- stage

SequenceArtifactMetricsAlgo::SequenceArtifactMetricsAlgo(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    const std::string algo = name_;
    MetricsStageForm form{kUsage, true, true};
    auto whole = [&](const char* option, int& target, int lowest, int highest) {
        // The returned callback refers to algo and to the param_ field, so it must run while both
        // exist; parsing takes place inside this constructor, where they do.
        return [&algo, &target, option, lowest, highest](const char* v) {
            target = stageInteger(algo, option, v, lowest, highest,
                                    lowest == 0 && highest == INT_MAX ? std::string("negative")
                                                                      : formatText("out of range [%d, %d]", lowest, highest));
        };
    };
    auto yesNo = [&](const char* option, bool& target) {
        return [&algo, &target, option](const char* v) { target = parseTrueFalse(algo, option, v); };
    };
    MetricsArguments args = parseMetricsArguments(ctx, argc, argv, form, [&](OptionTable& options) {
        options
            .add({"dbsnp", 1, 0, "Exclude regions around known polymorphisms", OptionArg::kInputFile},
                 [&](const char* v) {
                     // The contigs are compared while options are being parsed, so an incompatible
                     // VCF is rejected before any output is opened.
                     param_.dbsnp = v ? v : "";
                     std::string problem;
                     if (!checkVcfContigs(ctx.reference, param_.dbsnp.c_str(), true, &problem))
                         throw InvalidArgument(algo + ": Contigs in vcf " + redactSecrets(param_.dbsnp) +
                                               " are not compatible with reference: " + problem);
                 })
            // Qualities are bytes: a threshold above 255 would count nothing.
            .add({"min_base_qual", 1, 0, "Minimum base quality score for a base to be included\n(default: 20)",
                  OptionArg::kInteger, 0, 255},
                 whole("min_base_qual", param_.min_base_qual, 0, 255))
            .add({"min_map_qual", 1, 0, "Minimum mapping quality to include a read\n(default: 30)",
                  OptionArg::kInteger, 0, 255},
                 whole("min_map_qual", param_.min_map_qual, 0, 255))
            .add({"min_insert_size", 1, 0, "Minimum insert size to include a read (default: 60)",
                  OptionArg::kInteger, 0, INT_MAX},
                 whole("min_insert_size", param_.min_insert_size, 0, INT_MAX))
            .add({"max_insert_size", 1, 0, "Maximum insert size to include a read (default: 600)",
                  OptionArg::kInteger, 0, INT_MAX},
                 whole("max_insert_size", param_.max_insert_size, 0, INT_MAX))
            .add({"include_unpaired", 1, 0, "Include unpaired reads (default: false)"},
                 yesNo("include_unpaired", param_.include_unpaired))
            .add({"include_duplicates", 1, 0, "Include duplicate reads (default: false)"},
                 yesNo("include_duplicates", param_.include_duplicates))
            .add({"include_non_pf_reads", 1, 0, "Include non-PF reads (default: false)"},
                 yesNo("include_non_pf_reads", param_.include_non_pf_reads))
            .add({"tandem_reads", 1, 0, "If mate pairs are being sequenced from the same strand\n(default: false)"},
                 yesNo("tandem_reads", param_.tandem_reads))
            .add({"context_size", 1, 0, "Number of context bases to include on each side\n(default: 1)",
                  OptionArg::kInteger, 0, 5},
                 [&](const char* v) {
                     // The full int range is passed so that range errors are reported by the two
                     // checks below. A value of 0 is accepted and leaves just the centre base as
                     // context. Each step up multiplies the cells by 16: size 5 already needs 12 *
                     // 16^5 = 12,582,912 cells per library.
                     whole("context_size", param_.context_size, INT_MIN, INT_MAX)(v);
                     if (param_.context_size < 0)
                         throw InvalidArgument(algo + ": context_size should be a positive number");
                     if (param_.context_size > 5)
                         throw InvalidArgument(algo + ": context_size above 5 is not supported");
                 });
    });
    // For help the constructor stops here, with no outputs opened and no libraries or cells built.
    if (args.help) {
        supportedModes_ |= 1u << RUN_HELP;
        return;
    }
    declareOptionFiles(*args.table);
    for (size_t i = 0; i < files_.size(); ++i)
        declareOutput(args.outputPath + kSuffixes[i]);
    // Opening waits until all output names have been declared. The files then hold just the header
    // line until writeTables adds titles and rows.
    for (size_t i = 0; i < files_.size(); ++i) {
        files_[i].open(args.outputPath + kSuffixes[i]);
        files_[i].write(args.headerLine + "\n");
    }
    if (!param_.dbsnp.empty())
        dbsnp_ = std::make_unique<VCFCache>(param_.dbsnp, GenomeIndex::Param{});
    // This has to follow option parsing, because context_size determines how many cells are
    // allocated.
    buildLibraries();
}

SequenceArtifactMetricsAlgo::~SequenceArtifactMetricsAlgo() = default;

// Libraries are numbered in order of first appearance, and that number indexes libraryNames_,
// cells_ and the engines' tables_ alike. A header without read groups leaves them empty; libraryOf
// then returns -1 and no read is counted.
void SequenceArtifactMetricsAlgo::buildLibraries()
{
    const std::vector<ReadGroup>& groups = ctx_->reads->getHeader()->readGroups;
    std::vector<std::string> samples;
    for (const ReadGroup& rg : groups) {
        const std::string library = rg.library ? rg.library : kUnknownLibrary;
        // For a library already seen, emplace leaves the old entry in place and returns it, so
        // read groups that share a library share its cells.
        auto [it, added] = libraryIndex_.emplace(library, (int32_t)libraryNames_.size());
        if (added)
            libraryNames_.push_back(library);
        if (rg.index >= 0) {
            // Gaps are filled with -1: if the read groups have indexes 0 and 2, slot 1 stays -1
            // and libraryOf falls back to the name lookup for it.
            if ((size_t)rg.index >= libraryByReadGroup_.size())
                libraryByReadGroup_.resize((size_t)rg.index + 1, -1);
            libraryByReadGroup_[(size_t)rg.index] = it->second;
        }
        const std::string sample = rg.sample ? rg.sample : kUnknownSample;
        if (std::find(samples.begin(), samples.end(), sample) == samples.end())
            samples.push_back(sample);
    }
    for (size_t i = 0; i < samples.size(); ++i)
        sampleAlias_ += (i ? "," : "") + samples[i];
    const uint32_t cells = 12 * artifactFlankCount(param_.context_size);
    cells_.assign(libraryNames_.size(), std::vector<ArtifactCounts>(cells));
}

// The index lookup avoids building and hashing a string for each read; the lookup by name is the
// fallback. Callers must handle -1 before using the result as an index.
int32_t SequenceArtifactMetricsAlgo::libraryOf(const Read& read) const
{
    const ReadGroup* rg = read.readGroup;
    if (rg && rg->index >= 0 && (size_t)rg->index < libraryByReadGroup_.size() &&
        libraryByReadGroup_[(size_t)rg->index] >= 0)
        return libraryByReadGroup_[(size_t)rg->index];
    // A read group the header walk did not number, or none at all.
    const auto it = libraryIndex_.find(rg && rg->library ? rg->library : kUnknownLibrary);
    return it == libraryIndex_.end() ? -1 : it->second;
}

void SequenceArtifactMetricsAlgo::merge(const Shard&, Algo::Result* result)
{
    // The result is owned from here on and freed on return, and a null one is ignored. It must
    // come from this class's engine, since the cast is unchecked. The additions to cells_ take no
    // lock, so merge calls must not overlap.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r)
        return;
    for (size_t lib = 0; lib < r->cells.size() && lib < cells_.size(); ++lib)
        for (const auto& [index, counts] : r->cells[lib])
            cells_[lib][index].add(counts);
}

// The engine keeps references to this stage and its param_, so the stage must outlive it.
Algo::Engine* SequenceArtifactMetricsAlgo::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

void SequenceArtifactMetricsAlgo::writeTables()
{
    const int c = param_.context_size;
    const std::string alias = sampleAlias_;
    std::string row;
    files_[PRE_DETAIL].write(kPreDetailTitle);
    files_[BAIT_DETAIL].write(kBaitDetailTitle);
    files_[PRE_SUMMARY].write(kSummaryTitle);
    files_[BAIT_SUMMARY].write(kSummaryTitle);
    files_[ERROR_SUMMARY].write(kErrorTitle);
    files_[OXOG].write(kOxogTitle);
    for (size_t lib = 0; lib < libraryNames_.size(); ++lib) {
        const LibraryTables t(cells_[lib], c);
        const std::string lead = alias + "\t" + libraryNames_[lib] + "\t";
        for (uint32_t i = 0; i < t.cellCount(); ++i) {
            const ArtifactCounts& n = t.counts(i);
            const ArtifactRates rates = computeArtifactRates(n);
            const std::string cell = lead + t.refLetter(i) + "\t" + t.altLetter(i) + "\t" + t.context(i) + "\t";
            // The pre-adapter table shows the pro and con counts and the bait-bias table below the
            // fwd and rev ones: both describe the same cell, split in two different ways.
            row = cell + formatText("%lld\t%lld\t%lld\t%lld\t", (long long)n.proRef, (long long)n.proAlt,
                                    (long long)n.conRef, (long long)n.conAlt) +
                  artifactRateText(rates.preRate) + "\t" + qText(rates.preQ) + "\n";
            files_[PRE_DETAIL].write(row);
            row = cell + formatText("%lld\t%lld\t%lld\t%lld\t", (long long)n.fwdRef, (long long)n.fwdAlt,
                                    (long long)n.revRef, (long long)n.revAlt) +
                  artifactRateText(rates.fwdRate) + "\t" + artifactRateText(rates.revRate) + "\t" +
                  artifactRateText(rates.baitRate) + "\t" + qText(rates.baitQ) + "\n";
            files_[BAIT_DETAIL].write(row);
        }
        int64_t refCounts[12] = {}, altCounts[12] = {};
        for (uint32_t s = 0; s < 12; ++s) {
            SummaryKind pre, bait;
            t.summarize(s, pre, bait);
            const std::string sub = lead + t.refLetter(s * artifactFlankCount(c)) + "\t" +
                                    t.altLetter(s * artifactFlankCount(c)) + "\t";
            files_[PRE_SUMMARY].write(sub + pre.text() + "\n");
            files_[BAIT_SUMMARY].write(sub + bait.text() + "\n");
            t.errorCounts(s, refCounts[s], altCounts[s]);
        }
        // Each substitution is folded with its complement (A>C with T>G, ...).
        for (uint32_t j = 0; j < 6; ++j) {
            const int64_t ref = refCounts[j] + refCounts[11 - j], alt = altCounts[j] + altCounts[11 - j];
            // With no bases at all the rate is written as 0 instead of dividing by zero. With
            // 9,970 reference and 30 alternate bases it is 30 / 10,000 = 0.003.
            const double rate = ref + alt != 0 ? (double)alt / (double)(ref + alt) : 0;
            const uint32_t first = j * artifactFlankCount(c);
            const char r = t.refLetter(first), a = t.altLetter(first);
            files_[ERROR_SUMMARY].write(std::string(1, r) + "\t" + a + "\t" + r + ">" + a + "\t" +
                                        formatText("%lld\t%lld\t", (long long)ref, (long long)alt) +
                                        artifactRateText(rate) + "\n");
        }
        const std::vector<OxoGRow> oxo = t.oxidation();
        for (uint32_t v = 0; v < oxo.size(); ++v) {
            const ArtifactCounts& gt = oxo[v].gt;
            const ArtifactCounts& ca = oxo[v].ca;
            const ArtifactRates g = computeArtifactRates(gt), k = computeArtifactRates(ca);
            // For G>T the pro counts fill the OXO columns and the con counts the NONOXO ones, con
            // first as in the title. The C_REF and G_REF counts both come from the C>A cell, as
            // its fwd and rev counts, while the G_REF rate and Q come from the G>T cell.
            row = lead + t.oxidationContext(v) + "\t0\t" +
                  formatText("%lld\t%lld\t%lld\t%lld\t%lld\t%lld\t", (long long)(gt.proRef + gt.proAlt + gt.conRef +
                                                                                   gt.conAlt),
                             (long long)gt.conRef, (long long)gt.proRef, (long long)(gt.proRef + gt.conRef),
                             (long long)gt.conAlt, (long long)gt.proAlt) +
                  artifactRateText(g.preRate) + "\t" + qText(g.preQ) + "\t" +
                  formatText("%lld\t%lld\t%lld\t%lld\t", (long long)ca.fwdRef, (long long)ca.revRef,
                             (long long)ca.fwdAlt, (long long)ca.revAlt) +
                  artifactRateText(k.baitRate) + "\t" + qText(k.baitQ) + "\t" + artifactRateText(g.baitRate) +
                  "\t" + qText(g.baitQ) + "\n";
            files_[OXOG].write(row);
        }
    }
}

void SequenceArtifactMetricsAlgo::done()
{
    // If writing fails part way, all six files are abandoned before the error goes on, so no
    // partial set is committed.
    try {
        writeTables();
    } catch (...) {
        for (TextFileWriter& f : files_)
            f.abandon();
        throw;
    }
    // Every file is closed; the first failure is reported, and then none stays.
    std::exception_ptr first;
    // A failed commit does not stop the loop, so the remaining files are still tried; the first
    // exception is kept for rethrowing.
    for (TextFileWriter& f : files_) {
        try {
            f.commit(name_);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first) {
        for (TextFileWriter& f : files_)
            f.abandon();
        std::rethrow_exception(first);
    }
    // This releases the counts, and writeTables must not run afterwards, since it indexes cells_
    // by library.
    cells_.clear();
}

// ---- engine

SequenceArtifactMetricsAlgo::Engine::Engine(const AlgoContext& ctx, SequenceArtifactMetricsAlgo& stage)
    : Algo::Engine(ctx, stage), stage_(stage), param_(stage.param_),
      flanks_(artifactFlankCount(stage.param_.context_size))
{
    // Each engine works on its own copy, because seekContig and setWindow move the cache to that
    // engine's shard and window.
    if (stage.dbsnp_)
        dbsnp_ = std::make_unique<VCFCache>(*stage.dbsnp_);
    tables_.reserve(stage.libraryNames_.size());
    for (size_t i = 0; i < stage.libraryNames_.size(); ++i)
        tables_.emplace_back(stage.param_.context_size);
}

SequenceArtifactMetricsAlgo::Engine::~Engine() = default;

void SequenceArtifactMetricsAlgo::Engine::init()
{
    Algo::Engine::init();
    // The tables are cleared per shard; otherwise counts already handed over by done would be
    // merged again with the next shard.
    for (ArtifactTable& t : tables_)
        t.clear();
    if (dbsnp_)
        dbsnp_->seekContig(ctx_->shard.contig);
}

void SequenceArtifactMetricsAlgo::Engine::exec(Locus begin, Locus end)
{
    winBegin_ = end;
    const Locus c = (Locus)param_.context_size;
    // Positions closer than c to either contig end have no full context.
    const Locus start = std::max(begin, c);
    if (end <= start)
        return;
    const char* contig = ctx_->shard.contig;
    // The buffer extends c bases beyond the window on both sides, so the first and last positions
    // have their flanks too. As start is at least c, start - c cannot fall below zero.
    ref_.resize((size_t)(end - start) + 2 * c);
    const int64_t got = ctx_->reference->fetch(contig, start - c, end + c, ref_.data());
    if (got < 0)
        throw RuntimeError(formatError("%s: Failed to fetch reference bases %s:%u-%u\n", stage_.name().c_str(),
                                       contig, start - c + 1, end + c));
    if (got - 2 * (int64_t)c < 1)
        return;
    // A short fetch at the contig end shrinks the window. For a 1,000-base contig, a window of 900
    // to 1000 and c = 2, the request is 898 to 1002, 102 bases come back, and stop becomes 900 +
    // 102 - 4 = 998.
    const Locus stop = start + (Locus)(got - 2 * (int64_t)c);
    markKnownSites(begin, end, start, stop);
    reads_.clear();
    // The mask joins the SAM flag bits for unmapped (0x4) and secondary (0x100) records. The
    // engine does not delete the returned reads.
    ctx_->reads->fetch(start, stop, 0x104, reads_);
    for (Read* r : reads_)
        countRead(r, start, stop);
}

void SequenceArtifactMetricsAlgo::Engine::markKnownSites(Locus begin, Locus end, Locus countStart, Locus countEnd)
{
    // The mask is sized and zeroed even without a VCF, since countRead consults it for each usable
    // base.
    known_.assign(countEnd - countStart, 0);
    if (!dbsnp_)
        return;
    events_.clear();
    dbsnp_->setWindow(begin, end);
    dbsnp_->getEvents(begin, end, events_);
    for (const VcfEvent* e : events_) {
        // Events are clipped to the counted range, as known_ covers nothing outside it. An event
        // over [105, 108) with countStart 106 marks entries 0 and 1.
        const Locus from = std::max({e->pos, begin, countStart});
        const Locus to = std::min(e->end, countEnd);
        for (Locus p = from; p < to; ++p)
            known_[p - countStart] = 1;
    }
}

void SequenceArtifactMetricsAlgo::Engine::countRead(Read* r, Locus countStart, Locus countEnd)
{
    const uint32_t flag = r->flag;
    // 0x200 and 0x400 are the SAM flags for failed quality checks and duplicates.
    if ((!param_.include_non_pf_reads && (flag & 0x200)) || (!param_.include_duplicates && (flag & 0x400)) ||
        (int32_t)r->qual < param_.min_map_qual)
        return;
    if (!param_.include_unpaired) {
        // The sign of isize depends on the mate's side, so its size is compared, widened first
        // because the smallest 32-bit value has no positive counterpart. A maximum of 0 turns the
        // upper limit off, and a read with isize 0 fails the default minimum of 60.
        const int64_t length = std::llabs((int64_t)r->isize);
        if ((param_.max_insert_size != 0 && length > param_.max_insert_size) || length < param_.min_insert_size)
            return;
    }
    // The second-mate bit counts only together with the paired bit, so an unpaired read is treated
    // like a first mate.
    const bool secondMate = (flag & 0x1) && (flag & 0x80);
    const bool reverse = flag & 0x10;
    // Normally a forward first mate and a reverse second mate are both pro, as they show the same
    // original strand; the other two cases are con. With tandem reads the mates share a strand, so
    // orientation alone decides.
    const bool pro = param_.tandem_reads ? !reverse : reverse == secondMate;
    const int32_t lib = stage_.libraryOf(*r);
    if (lib < 0)
        return;
    ArtifactTable& table = tables_[(size_t)lib];
    const int c = param_.context_size;
    const uint8_t* bases = r->getBases();
    const uint8_t* quals = r->getQuals();
    // The unsigned view matters because reference bases index a lookup table, and a negative char
    // would index before its start.
    const uint8_t* ref = reinterpret_cast<const uint8_t*>(ref_.data());
    CigarWalk w;
    // The walk is given the counting window, because known_ and ref_ are indexed relative to
    // countStart.
    r->initCigarWalk(w, countStart, countEnd, KIND_MATCH);
    while (r->nextCigarBlock(w)) {
        for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
            const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
            // A record without stored bases (SEQ "*" or shorter than its CIGAR) adds nothing past them.
            if (o >= (uint32_t)r->len)
                return;
            if ((int32_t)quals[o] < param_.min_base_qual)
                continue;
            const int read = kArtifactBaseCode[bases[o]];
            if (read < 0 || known_[p - countStart])
                continue;
            uint32_t fwd, rev;
            // ref_ begins c bases before countStart, so this offset points at the leftmost flank
            // and window[c] is the reference base at p. Matching bases are recorded as well as
            // mismatches, since the rates need both.
            const uint8_t* window = ref + (p - countStart);
            if (!artifactFlanks(window, c, fwd, rev))
                continue;
            recordArtifactBase(table, flanks_, kArtifactBaseCode[window[c]], fwd, rev, read, pro);
        }
    }
}

Algo::Result* SequenceArtifactMetricsAlgo::Engine::done()
{
    // Packing just the touched cells keeps results small when the context size is large. Ownership
    // passes to the caller and ends in merge.
    auto* r = new Result;
    r->cells.resize(tables_.size());
    for (size_t i = 0; i < tables_.size(); ++i)
        tables_[i].touched(r->cells[i]);
    return r;
}

uint64_t SequenceArtifactMetricsAlgo::Result::size() const
{
    uint64_t bytes = sizeof(*this);
    // Capacity is used rather than length, so the figure reflects memory held. The sizeof does not
    // evaluate lib[0], which makes it valid for an empty library.
    for (const auto& lib : cells)
        bytes += sizeof(lib) + lib.capacity() * sizeof(lib[0]);
    return bytes;
}

namespace {
// The constructor of this object runs during static initialization, so the algorithm is tied to
// its name and group without an explicit call here.
TemplateAlgoBuilder<SequenceArtifactMetricsAlgo> builder("SequenceArtifactMetricsAlgo", "Metrics");
}
