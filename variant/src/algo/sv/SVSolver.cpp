/*
 * Reads a call set, keeps the single breakends worth pairing and, once solve has paired them,
 * writes the records again with the paired ALT alleles replaced. The constructor checks the
 * options and opens the input, the engines return empty results, and done runs load, solve and
 * save in that order. load and save both go through walkRecords and meet in the breakends map:
 * load fills the keys, solve sets the values, and save looks each breakend allele up again.
 * Adjacencies point at the map's keys, so no entry may be removed from solve on.
 */
#include "algo/sv/SVSolver.h"


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionRange.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfLine.h"

namespace {

constexpr Locus kWindow = 1000;

// A lone "." is the missing-value mark and no allele, hence the minimum of two characters, on
// which Breakend::ins relies when it subtracts 2. "G." has no inserted bases, "GTT." has two.
bool isBreakendAllele(std::string_view a)
{
    return a.size() >= 2 && (a.front() == '.' || a.back() == '.');
}

// The pieces are views, so the text must outlive them. Empty pieces are kept because callers use
// the index as an allele number: "a,,b" gives three items, and an empty text gives one empty item.
std::vector<std::string_view> splitView(std::string_view text, char sep)
{
    std::vector<std::string_view> out;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(sep, from);
        out.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            return out;
        from = at + 1;
    }
}

// Calls take(contig, record) for every record of the file in file order:
// each contig in the reader's order, in windows of kWindow bases, a record
// taken by the window holding its POS. The last window reaches to the end
// of the coordinates so that no record past a declared length is lost.
// begin(contig) runs before a contig's first window.
template <class Begin, class Take>
void walkRecords(VCFCache& in, const std::vector<Contig>& contigs, Begin begin, Take take)
{
    std::vector<const VcfEvent*> events;
    for (const Contig& c : contigs) {
        begin(c.name);
        in.seekContig(c.name);
        // s has 64 bits so that adding kWindow cannot wrap near 0xffffffff. For a contig from 0 to
        // 2500 the windows start at 0, 1000 and 2000, and the third is the last.
        for (uint64_t s = c.start; s < c.end; s += kWindow) {
            const bool last = s + kWindow >= c.end;
            const Locus e = last ? 0xffffffffu : (Locus)(s + kWindow);
            in.setWindow((Locus)s, e);
            events.clear();
            in.getEvents((Locus)s, e, events);
            for (const VcfEvent* ev : events)
                if (ev->pos >= s && ev->pos < e)
                    take(c.name, *ev);
        }
    }
}

// The number of the first line of path with the CHROM, POS and ALT of ev;
// 0 when there is none. Only for messages: the records are read through the
// index, which knows no line numbers.
size_t lineOfRecord(const std::string& owner, const std::string& path, const VcfEvent& ev)
{
    // Event columns count from ID, so 2 is ALT. The text line has the same numbering once its
    // CHROM and POS prefix is cut off.
    const std::string_view alt = ev.count >= 3 ? std::string_view(ev.column(2), ev.columnLength(2)) : "";
    const std::string head = std::string(ev.text) + "\t" + std::to_string(ev.pos + 1) + "\t";
    TextFileReader in(owner, path);
    for (std::string line; in.next(line);) {
        if (line.compare(0, head.size(), head) != 0)
            continue;
        const std::vector<std::string_view> columns = splitView(std::string_view(line).substr(head.size()), '\t');
        if (columns.size() >= 3 && columns[2] == alt)
            return in.lineNumber();
    }
    return 0;
}

} // namespace

SVSolver::MateAlleleError::~MateAlleleError() = default;

// The engines only record the window: all work happens in done.
class SVSolver::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, SVSolver& stage) : Algo::Engine(ctx, stage), param_(&stage.param) {}
    void exec(Locus, Locus end) override { winEnd_ = end; }
    Algo::Result* done() override { return new Algo::Result; }

private:
    const Param* param_;
};

// The order covers just the fields that place an allele in the file, so save can look up an entry
// with a key that has no haplotype, ALT or support. Another field here would make those lookups
// miss.
bool SVSolver::Breakend::operator<(const Breakend& o) const
{
    if (int c = contig.compare(o.contig))
        return c < 0;
    if (pos != o.pos)
        return pos < o.pos;
    if (end != o.end)
        return end < o.end;
    return allele < o.allele;
}

void SVSolver::declareOptions(OptionTable& options)
{
    // The row carries the allowed range, lowest to INT_MAX. min_match starts at 1 because the seed
    // is never longer than min_match, and 0 would leave solveChunk with an empty pattern.
    auto number = [this, &options](const char* name, int64_t& target, int lowest) {
        const OptionSpec row{name, 1, 0, nullptr, OptionArg::kInteger, (double)lowest, (double)INT_MAX};
        options.add(row, rangedStore(name_, row, target));
    };
    options.inputFile({"vcf", 1, 'v', "Input VCF file\n"}, vcfPath);
    number("min_support", param.min_support, 0);
    number("min_match", param.min_match, 1);
    number("max_insertion", param.max_insertion, 0);
    number("max_overlap", param.max_overlap, 0);
    options.flag({"dump_matches", 0, 0, nullptr}, param.dump_matches, true);
}

SVSolver::SVSolver(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    OptionTable options;
    declareOptions(options);
    // Returning here leaves input_ null, which is why done tests the run mode before it calls
    // load.
    if (printHelpRun(options, "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s "
                              "[algo_options] output.vcf[.gz]\n\n"))
        return;
    outputPath = argv[parseCommand(options, argc, argv, {.extraArgument = nullptr})];
    declareOutput(outputPath);
    declareOptionFiles(options);
    // Must precede the block below, which dereferences ctx.reference to get the lengths that mate
    // positions are checked against.
    requireRunInputs(kNeedsReference);
    {
        std::vector<Contig> list;
        std::map<std::string, uint32_t> positions;
        ctx.reference->getContigs(list, positions);
        for (const Contig& c : list)
            referenceContigs_.emplace(c.name, c.end);
    }
    // Checked here rather than after the genome walk, so that a typo costs
    // nothing: the header and index are read now, the records in done.
    if (vcfPath.empty())
        throw InvalidArgument(name_ + ": missing input VCF (--vcf)");
    input_ = std::make_unique<VCFCache>(vcfPath, GenomeIndex::Param{"vcf"});
    input_->readHeader(header_);
}

SVSolver::~SVSolver() = default;

void SVSolver::init()
{
    Algo::init();
}

Algo::Engine* SVSolver::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
}

void SVSolver::merge(const Shard&, Algo::Result* result)
{
    delete result;
}

void SVSolver::done()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    // solve indexes the finished map, and save needs the adjacency pointers solve leaves in it, so
    // the order is fixed.
    load();
    solve(ctx_->pool);
    save();
}

std::string SVSolver::mateAlleleFault(std::string_view a, const ContigLengths& contigs)
{
    // The first bracket decides the form: at index 0 the bases follow the closing bracket,
    // otherwise they precede the opening one. For "G]chr2:500]" open is 1 and close is 10, so the
    // bases are "G" and the mate is "chr2:500".
    const size_t open = a.find_first_of("[]");
    if (open == std::string_view::npos)
        return "";
    // Only the same character closes the pair, so "G[chr2:500]" fails here.
    const size_t close = a.find(a[open], open + 1);
    if (close == std::string_view::npos)
        return "a bracket without its pair";
    if (open > 0 && close + 1 != a.size())
        return "text after the closing bracket";
    const std::string_view bases = open > 0 ? a.substr(0, open) : a.substr(close + 1);
    if (bases.empty())
        return "no reference base";
    // The cast is needed because isalpha is undefined for the negative values a plain char can
    // hold.
    for (char c : bases)
        if (!std::isalpha((unsigned char)c))
            return "'" + std::string(bases) + "' are not bases";
    const std::string_view mate = a.substr(open + 1, close - open - 1);
    if (mate.find_first_of("[]") != std::string_view::npos)
        return "brackets of both kinds";
    // Contig names may hold colons: the position follows the last one.
    const size_t colon = mate.rfind(':');
    if (colon == std::string_view::npos)
        return "no contig:position";
    const std::string_view contig = mate.substr(0, colon), place = mate.substr(colon + 1);
    if (contig.empty())
        return "an empty contig";
    const auto found = contigs.find(contig);
    if (found == contigs.end())
        return "contig '" + std::string(contig) + "' is not in the reference";
    // The sign is taken off before parsing so that "-5" is reported as outside the contig and not
    // as something other than a number.
    const bool negative = place.size() > 1 && place[0] == '-';
    uint64_t at = 0;
    const int rc = parseWholeUInt64(negative ? place.substr(1) : place, 10, at);
    if (rc == EINVAL)
        return "position '" + std::string(place) + "' is not a number";
    if (negative || rc != 0 || at < 1 || at > found->second)
        return "position " + std::string(place) + " is outside " + std::string(contig) + " (1 to " +
               std::to_string(found->second) + ")";
    return "";
}

void SVSolver::recordBreakends(const VcfEvent& ev, size_t samples, const std::string& stage,
                               const std::string& file, const ContigLengths& contigs, std::vector<Breakend>& out)
{
    // Cleared ahead of the early returns, so a record without ALT alleles leaves no breakends of
    // the previous record in the caller's reused vector.
    out.clear();
    if (ev.count < 3)
        return;
    const std::string_view altColumn(ev.column(2), ev.columnLength(2));
    if (altColumn == ".")
        return;
    const std::vector<std::string_view> alleles = splitView(altColumn, ',');
    // k counts every ALT allele, breakend or not, because BNDHAP and AD are matched by that
    // number. In "T,.A,G." the breakends get alleles 1 and 2.
    for (size_t k = 0; k < alleles.size(); ++k) {
        // A mate that names no place of the reference would be copied into
        // the output as if it were a call.
        const std::string fault = mateAlleleFault(alleles[k], contigs);
        if (!fault.empty())
            throw MateAlleleError(stage + ": invalid breakend ALT '" + std::string(alleles[k]) + "' at " + ev.text +
                                      ":" + std::to_string(ev.pos + 1) + " in " + redactSecrets(file) + ": " + fault,
                                  std::string(alleles[k]), fault);
        if (!isBreakendAllele(alleles[k]))
            continue;
        Breakend b;
        b.contig = ev.text;
        b.pos = ev.pos;
        b.end = ev.end;
        b.alt = alleles[k];
        b.allele = (int32_t)k;
        b.side = alleles[k].front() == '.' ? 0 : 1;
        out.push_back(std::move(b));
    }
    if (out.empty())
        return;
    auto pending = [&](size_t k) -> Breakend* {
        for (Breakend& b : out)
            if ((size_t)b.allele == k)
                return &b;
        return nullptr;
    };
    VcfFieldIter it;
    // -1 selects the INFO fields; the AD loop below passes sample numbers instead. An allele
    // without a BNDHAP item keeps an empty haplotype, which load drops as shorter than min_match.
    for (int r = it.init(ev, -1); r >= 0; r = it.next()) {
        if (std::string_view(it.key, (size_t)it.keyLength) != "BNDHAP" || !it.value)
            continue;
        const std::vector<std::string_view> items = splitView({it.value, (size_t)it.valueLength}, ',');
        for (size_t k = 0; k < items.size(); ++k) {
            Breakend* b = pending(k);
            if (!b)
                continue;
            // An item is the aligned sequence, optionally followed by '|' and its CIGAR. Without
            // the bar the whole item is sequence and the CIGAR stays empty.
            const size_t bar = items[k].find('|');
            const std::string_view aligned = items[k].substr(0, bar);
            b->cigar = bar == std::string_view::npos ? std::string() : std::string(items[k].substr(bar + 1));
            const std::string inserted = b->alt.substr(1, b->alt.size() - 2);
            // Haplotypes read away from the junction on both sides, so that mates can be compared
            // by reverse complement. On side 1 the text runs toward the junction and is turned
            // round: aligned "ACG" with ALT "GTT." becomes "AACGT", inserted bases first.
            b->hap = b->side == 1 ? reverseComplement(std::string(aligned) + inserted) : inserted + std::string(aligned);
        }
    }
    for (int s = 0; s < (int)samples; ++s) {
        for (int r = it.init(ev, s); r >= 0; r = it.next()) {
            if (std::string_view(it.key, (size_t)it.keyLength) != "AD")
                continue;
            const std::vector<std::string_view> values = splitView({it.value, (size_t)it.valueLength}, ',');
            // Value 0 is skipped and value j belongs to ALT allele j - 1: "10,4,7" adds 4 to
            // allele 0 and 7 to allele 1.
            for (size_t j = 1; j < values.size(); ++j) {
                Breakend* b = pending(j - 1);
                if (!b || values[j].empty() || values[j] == ".")
                    continue;
                const std::string text(values[j]);
                int v = 0;
                if (parseWholeInt(text.c_str(), INT_MIN, INT_MAX, v) != 0)
                    throw RuntimeError(stage + ": invalid AD value '" + text + "' at " + ev.text + ":" +
                                       std::to_string(ev.pos + 1) + " in " + redactSecrets(file));
                // Added in 64 bits and clamped, so the sum saturates at the int32_t limits instead
                // of overflowing.
                b->support = (int32_t)std::clamp<int64_t>((int64_t)b->support + v, INT32_MIN, INT32_MAX);
            }
        }
    }
}

void SVSolver::load()
{
    static Timer* timer = getTimer("svsolver_load");
    TimerScope scope(timer);
    std::vector<Breakend> pending;
    walkRecords(*input_, input_->contigs(), [](const char*) {},
                [&](const char*, const VcfEvent& ev) {
                    try {
                        recordBreakends(ev, header_.samples.size(), name_, vcfPath, referenceContigs_, pending);
                    } catch (const MateAlleleError& e) {
                        // The file is scanned as text only on this failing path. If no line
                        // matches, the original error, which names contig and position, is
                        // rethrown.
                        const size_t line = lineOfRecord(name_, vcfPath, ev);
                        if (!line)
                            throw;
                        throw RuntimeError(name_ + ": invalid breakend ALT '" + e.allele + "' (" + e.fault +
                                           ") in file " + redactSecrets(vcfPath) + " at line " +
                                           std::to_string(line));
                    }
                    for (Breakend& b : pending) {
                        // The length test also serves solveChunk, which asserts that a haplotype
                        // is at least as long as the seed. A breakend dropped here still reaches
                        // the output, since save copies alleles it cannot find unchanged.
                        if (isRepetitive(b.hap, param) || (int64_t)b.hap.size() < param.min_match ||
                            b.support < param.min_support)
                            continue;
                        // Null means unpaired until solve sets it. When a key repeats, emplace
                        // keeps the first entry.
                        breakends.emplace(std::move(b), nullptr);
                    }
                });
}

void SVSolver::save()
{
    static Timer* timer = getTimer("svsolver_save");
    TimerScope scope(timer);
    VCFCache in(vcfPath, GenomeIndex::Param{"vcf"});
    VCFHeader header;
    in.readHeader(header);
    header.addInfo("CIPOS", "2", "Integer", "\"Confidence interval around POS for imprecise variants\"");
    header.addInfo("BNDOVL", "A", "Integer", "\"Overlapped bases between breakend mates\"");
    VCFWriter writer(name_);
    writer.open(outputPath);
    const std::vector<Contig> contigs = in.contigs();
    writer.index->setContigs(contigs);
    writer.writeHeader(header);

    std::string line;
    Breakend key;
    std::vector<std::string_view> alleles;
    std::vector<const Adjacency*> solved;
    std::vector<const Breakend*> owners;
    bool started = false;
    walkRecords(
        in, contigs,
        [&](const char* contig) {
            // started keeps finishContig from running ahead of the first contig; after the last
            // one, close follows directly.
            if (started)
                (void)writer.finishContig();
            writer.startContig(contig);
            started = true;
        },
        [&](const char* contig, const VcfEvent& ev) {
            line.clear();
            line += contig;
            line += '\t';
            line += std::to_string(ev.pos + 1);
            const std::string_view altColumn =
                ev.count >= 3 ? std::string_view(ev.column(2), ev.columnLength(2)) : std::string_view();
            alleles = altColumn == "." ? std::vector<std::string_view>{} : splitView(altColumn, ',');
            solved.assign(alleles.size(), nullptr);
            owners.assign(alleles.size(), nullptr);
            bool any = false;
            // These must equal what recordBreakends stored, end included, or the lookup misses and
            // the allele is written unpaired.
            key.contig = contig;
            key.pos = ev.pos;
            key.end = ev.end;
            for (size_t k = 0; k < alleles.size(); ++k) {
                if (!isBreakendAllele(alleles[k]))
                    continue;
                key.allele = (int32_t)k;
                auto found = breakends.find(key);
                if (found != breakends.end() && found->second) {
                    solved[k] = found->second;
                    // The address of the map's own key is kept, not that of the local key, because
                    // render and ciposContribution tell the two sides apart by comparing addresses
                    // with b1.
                    owners[k] = &found->first;
                    any = true;
                }
            }
            for (int i = 0; i < (int)ev.count && i < 8; ++i) {
                line += '\t';
                // Column 2 is ALT. Unpaired alleles are copied as they were, so number and order
                // stay the same and per-allele values in other columns still fit.
                if (i == 2 && any) {
                    for (size_t k = 0; k < alleles.size(); ++k) {
                        if (k)
                            line += ',';
                        if (solved[k])
                            line += render(*solved[k], *owners[k]);
                        else
                            line += alleles[k];
                    }
                    continue;
                }
                line.append(ev.column(i), ev.columnLength(i));
                if (i != 5 || !any)
                    continue;
                // Both ends start at 0, so the interval includes POS itself. Offsets of -5 and 3
                // give CIPOS=-5,3, a single 5 gives 0,5, and without a shift the key is left out.
                int32_t lo = 0, hi = 0;
                for (size_t k = 0; k < alleles.size(); ++k) {
                    if (!solved[k])
                        continue;
                    const int32_t c = ciposContribution(*solved[k], *owners[k]);
                    lo = std::min(lo, c);
                    hi = std::max(hi, c);
                }
                if (lo != 0 || hi != 0)
                    line += ";CIPOS=" + std::to_string(lo) + "," + std::to_string(hi);
                line += ";BNDOVL";
                // One value per ALT allele, 0 for an unpaired one: if only the second of two is
                // paired, with 42 bases, this gives BNDOVL=0,42.
                for (size_t k = 0; k < alleles.size(); ++k) {
                    line += k ? ',' : '=';
                    line += std::to_string(solved[k] ? solved[k]->overlap : 0);
                }
            }
            line += '\n';
            // A short write counts as a failure too, since it would leave a truncated record.
            if (writer.out->write(line.data(), line.size()) != (ssize_t)line.size())
                throw RuntimeError(formatError("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                               redactSecrets(outputPath).c_str(), writer.out->strerror()));
            writer.indexCache.add(ev.pos, ev.end);
        });
    writer.close();
}

TemplateAlgoBuilder<SVSolver> svSolverBuilder("SVSolver");
