// Collection of the training matrices: per step, the records of a widened
// window are labelled, given their neighbour features and written to the
// shard's part files; the output thread appends the parts in shard order.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "algo/vmodel/DNAModelTrain.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

// Margin added on both sides of a step in exec. Calls in the margin are labelled and serve as
// neighbours, but writeRecords keeps just those in [begin, end), so overlapping steps do not write
// a call twice.
constexpr Locus kContext = 1000;
// The trainer takes no infinities (features divide by counts that may be
// 0); trees only need to tell them from finite values.
constexpr double kInfinityStandIn = 1e30;

// The values enter the file index in writeRecords as 2 * split, and the Trainer constructor reads
// the files in the same order, so renumbering them would send rows to the wrong matrix.
enum Split { kTrain = 0, kValid = 1, kTest = 2 };

std::string errorText()
{
    return std::strerror(errno);
}

// The value of one FORMAT key of a sample (its values joined by ','), or
// "." when absent.
std::string sampleValue(const VcfEvent& event, int sample, const char* key)
{
    VcfFieldIter it;
    const size_t keyLength = std::strlen(key);
    // A negative return code or a negative index ends the walk. The length is compared before the
    // bytes, so a key that merely begins with the wanted one does not match.
    for (int rc = it.init(event, sample); rc >= 0 && it.index >= 0; rc = it.next())
        if ((size_t)it.keyLength == keyLength && std::memcmp(it.key, key, keyLength) == 0)
            return it.value ? std::string(it.value, (size_t)it.valueLength) : std::string(".");
    return ".";
}

std::string columnText(const VcfEvent& event, int column)
{
    if ((int)event.count <= column)
        return "";
    return std::string(event.column(column), event.columnLength(column));
}

// REF, then the ALTs.
std::vector<std::string> alleleTexts(const VcfEvent& event)
{
    std::vector<std::string> out{columnText(event, 1)};
    const std::string alt = columnText(event, 2);
    size_t start = 0;
    // The body runs at least once, so the result has at least two entries even when ALT is empty.
    // Indices agree with GT numbering: REF "A" with ALT "C,G" gives A, C, G at 0, 1, 2.
    for (;;) {
        const size_t comma = alt.find(',', start);
        out.push_back(alt.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// Counts the GT entries into counts (one per allele); false when an entry is
// not an allele of the record.
bool parseGenotypeCounts(const std::string& gt, std::vector<int32_t>& counts)
{
    size_t p = 0;
    // The bound includes gt.size() so that the empty entry after a trailing separator is examined
    // too and not passed over. For two alleles "0/1" adds one to both counts, while "./1" adds one
    // to counts[1] alone. Counts made before a bad entry stay in place when false is returned.
    while (p <= gt.size()) {
        const size_t sep = gt.find_first_of("/|", p);
        const std::string_view entry =
            std::string_view(gt).substr(p, sep == std::string::npos ? std::string::npos : sep - p);
        if (entry != ".") {
            // Blanks before an allele are taken as the C reader took them: they name no other allele.
            int64_t allele = 0;
            if (counts.empty() || readWholeInteger(entry, 0, (int64_t)counts.size() - 1, allele,
                                                   NumberRule::kLibrary) != NumberText::kInRange)
                return false;
            ++counts[(size_t)allele];
        }
        if (sep == std::string::npos)
            break;
        p = sep + 1;
    }
    return true;
}

// Whether ALT a over REF ra and ALT b over REF rb describe the same change.
bool sameChange(const std::string& ra, const std::string& a, const std::string& rb, const std::string& b)
{
    // Both records must start at the same position, which matchTruth gets from its pending list.
    // The ALT of the shorter REF is extended by the bases that REF lacks, then compared. REF AT
    // with ALT A equals REF ATG with ALT AG: both lose one base, and "A" + "G" is "AG".
    if ((long)a.size() - (long)ra.size() != (long)b.size() - (long)rb.size())
        return false;
    if (ra.size() >= rb.size())
        return a == b + ra.substr(rb.size());
    return b == a + rb.substr(ra.size());
}

// The counts of the copies of the call's alleles in the true genotype.
struct TruthMatch {
    // Indexed by allele of the call, with REF at 0. Under an FP truth record the REF slot is left
    // alone, so the sum over the ALTs is what truthLabel works with.
    std::vector<int32_t> counts;
    int matched = 0;
    // Truth ALTs that the true genotype carries but the call does not list. One is enough for
    // truthLabel to refuse a label, because the call's alleles cannot express that genotype.
    int missed = 0;
    bool valid = true;
};

// A truth record marked TP settles the matter: the call's own GT is taken as the true genotype and
// the search ends. One marked FP has its ALTs translated to the call's ALTs, with the copies taken
// from the truth GT. Other marks contribute nothing.
TruthMatch matchTruth(const VcfEvent& call, const std::vector<const VcfEvent*>& pending)
{
    TruthMatch m;
    const std::vector<std::string> alleles = alleleTexts(call);
    m.counts.assign(alleles.size(), 0);
    for (const VcfEvent* truth : pending) {
        const std::string bd = sampleValue(*truth, 1, "BD");
        if (bd == "TP") {
            m.valid = parseGenotypeCounts(sampleValue(call, 0, "GT"), m.counts);
            m.matched = 1;
            m.missed = 0;
            return m;
        }
        if (bd != "FP")
            continue;
        const std::vector<std::string> truthAlleles = alleleTexts(*truth);
        std::vector<int32_t> truthCounts(truthAlleles.size(), 0);
        if (!parseGenotypeCounts(sampleValue(*truth, 0, "GT"), truthCounts)) {
            m.valid = false;
            continue;
        }
        for (size_t j = 1; j < truthAlleles.size(); ++j) {
            bool found = false;
            for (size_t i = 1; i < alleles.size(); ++i) {
                if (!sameChange(truthAlleles[0], truthAlleles[j], alleles[0], alleles[i]))
                    continue;
                m.counts[i] += truthCounts[j];
                found = true;
            }
            // A shared ALT counts as matched even with zero copies, which is how a call can earn
            // label 0. An unshared ALT is a miss only if the genotype carries it: an extra ALT
            // with zero copies does no harm.
            if (found)
                ++m.matched;
            else if (truthCounts[j] != 0)
                ++m.missed;
        }
    }
    return m;
}

// The label of a call (or of its mirror, whose ALTs are exchanged), -1 when
// none is usable: more than two ALTs, or more copies than a diploid holds.
int32_t truthLabel(const TruthMatch& m, int32_t ploidy, bool mirrored)
{
    if (!m.valid || m.matched == 0 || m.missed != 0)
        return -1;
    const size_t alts = m.counts.size() - 1;
    int32_t copies = 0;
    for (size_t i = 1; i < m.counts.size(); ++i)
        copies += m.counts[i];
    if (copies > 2 || alts == 0 || alts > 2)
        return -1;
    if (alts == 1)
        return m.counts[1];
    // Class 3 stands for one copy of both ALTs and reads the same for the mirror. The other
    // classes are the copies of the ALT in first place: counts 2 and 0 give 2 for the call and 0
    // for its mirror.
    if (m.counts[1] == 1 && m.counts[2] == 1)
        return 3;
    const int32_t first = mirrored ? m.counts[2] : m.counts[1];
    const int32_t second = mirrored ? m.counts[1] : m.counts[2];
    // Below ploidy 2 the second ALT's copies are added, so the label is the same whichever ALT
    // stands first.
    return first + (ploidy < 2 ? second : 0);
}

} // namespace

// Carries just the names of the closed part files from done() to merge(); the rows themselves stay
// on disk.
class DNAModelTrain::Result : public Algo::Result {
public:
    std::string parts[kMatrixFiles];
};

// One per walker: its own reader copies and a fresh set of part files per shard.
class DNAModelTrain::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, DNAModelTrain& stage) : Algo::Engine(ctx, stage), stage_(stage)
    {
        for (const auto& reader : stage.trainingReaders)
            training_.push_back(std::make_unique<VCFCache>(*reader));
        for (const auto& reader : stage.truthReaders)
            truth_.push_back(std::make_unique<VCFCache>(*reader));
    }

    // Runs unchecked because an exception must not leave a destructor. After done() the slots are
    // already null and there is nothing left to close.
    ~Engine() override { closeParts(false); }

    void init() override
    {
        Algo::Engine::init();
        for (auto& reader : training_)
            reader->seekContig(ctx_->shard.contig);
        for (auto& reader : truth_)
            reader->seekContig(ctx_->shard.contig);
        // A held-out contig goes to the test split as a whole; writeRecords then ignores the
        // position rule for it.
        holdout_ = ctx_->shard.contig && !stage_.holdout.empty() && stage_.holdout == ctx_->shard.contig;
        // Kept records are keyed by event address, so those of an earlier shard are discarded
        // before an address can turn up again for another event.
        builtPerVcf_.assign(training_.size(), {});
        for (int k = 0; k < kMatrixFiles; ++k) {
            parts_[k] = openTempfile(stage_.output + kMatrixSuffixes[k], 0, partNames_[k]);
            if (!parts_[k])
                throw RuntimeError(stage_.name() + ": failed to create output file " + redactSecrets(partNames_[k]) +
                                   ": " + errorText());
        }
    }

    void exec(Locus begin, Locus end) override
    {
        winEnd_ = end;
        // Both ends are clamped so that the window never runs below 0 or past UINT32_MAX: begin
        // 400 gives lo 0, begin 5000 gives lo 4000.
        const Locus lo = begin > kContext ? begin - kContext : 0;
        const Locus hi = end > UINT32_MAX - kContext ? UINT32_MAX : end + kContext;
        for (size_t i = 0; i < training_.size(); ++i) {
            collect(*training_[i], lo, hi, calls_);
            records_.clear();
            // The kept records of this VCF move into built_ for the pass, where build and
            // dropOldRecords work on them, and are swapped back at the end. Leaving the loop body
            // before the second swap would mix the records of two VCFs.
            built_.swap(builtPerVcf_[i]);
            if (truth_.empty()) {
                labelFromInfo(i);
            } else {
                collect(*truth_[i], lo, hi, truths_);
                labelFromTruth(i);
            }
            stage_.data.setDbPresent(records_, stage_.dbPresent[i]);
            // Neighbour features need the whole widened window, so they are set before
            // writeRecords filters. Calls with label -1 are still in records_ and take part as
            // neighbours.
            stage_.data.setNeighborFeatures(records_);
            writeRecords(begin, end, stage_.weights[i]);
            dropOldRecords();
            built_.swap(builtPerVcf_[i]);
        }
    }

    Algo::Result* done() override
    {
        // Closing comes first because it flushes the buffers and may throw; merge then opens
        // complete files. The released pointer is owned by merge from there on.
        closeParts(true);
        auto r = std::make_unique<DNAModelTrain::Result>();
        for (int k = 0; k < kMatrixFiles; ++k)
            r->parts[k] = partNames_[k];
        return r.release();
    }

private:
    static void collect(VCFCache& reader, Locus lo, Locus hi, std::vector<const VcfEvent*>& out)
    {
        out.clear();
        reader.setWindow(lo, hi);
        reader.getEvents(lo, hi, out);
        // Events that begin before lo but reach into the window are removed, so membership depends
        // on the start position alone.
        out.erase(std::remove_if(out.begin(), out.end(), [lo](const VcfEvent* e) { return e->pos < lo; }),
                  out.end());
    }

    // The record of a call as makeRecord builds it (label from INFO LABEL);
    // false when the call is not usable by either model. Steps overlap by
    // twice the context, so a call's record is kept while its event stays
    // in the window (an event is one address at one position until then).
    bool build(const VcfEvent& event, size_t vcf, DNAModelData::Record& rec)
    {
        Built& built = built_[&event];
        if (!built.event || built.pos != event.pos) {
            // Stays null until the record is complete. If parsing throws, the half-built entry is
            // not mistaken for a finished one later.
            built.event = nullptr;
            parseVariantContext(handle_, event, stage_.trainingHeaders[vcf], vc_);
            built.rec = DNAModelData::Record();
            stage_.data.makeRecord(vc_, stage_.trainingHeaders[vcf], built.rec);
            // Must follow the parse of this same event, since infoLabel reads the INFO fields from
            // the shared vc_.
            if (built.rec.type >= 0 && truth_.empty())
                built.rec.label = infoLabel(event);
            built.event = &event;
            built.pos = event.pos;
        }
        // Stamped for unusable calls as well, so that they too are kept and not parsed again in
        // the next step.
        built.step = step_;
        // A copy is handed out: neighbour features, mirroring and encoding change the record, and
        // the kept one has to stay as it was built.
        rec = built.rec;
        return rec.type >= 0;
    }

    // Forgets the records of events that left the window.
    void dropOldRecords()
    {
        for (auto it = built_.begin(); it != built_.end();)
            it = it->second.step == step_ ? std::next(it) : built_.erase(it);
        // The counter advances once per VCF and pass, not once per exec. With two VCFs the first
        // uses 0, 2, 4 and the second 1, 3, 5; dropOldRecords still works because it compares
        // within one pass.
        ++step_;
    }

    void labelFromInfo(size_t vcf)
    {
        DNAModelData::Record rec;
        for (const VcfEvent* event : calls_)
            if (build(*event, vcf, rec))
                records_.push_back(rec);
    }

    // The class the first LABEL value begins with; -1 without one.
    int32_t infoLabel(const VcfEvent& event) const
    {
        auto it = vc_.INFO.find("LABEL");
        if (it == vc_.INFO.end() || it->second.empty() || it->second[0].empty())
            return -1;
        const std::string& text = it->second[0];
        const char* p = text.c_str();
        int32_t v = 0;
        // Classes beyond the model's four would only fail late, in the trainer.
        if (!readBoundedInt(p, p + text.size(), v) || v >= 4) {
            char pos[16];
            std::snprintf(pos, sizeof pos, "%u", event.pos + 1);
            throw RuntimeError(stage_.name() + ": Invalid LABEL value " + text + " at " + event.text + ":" + pos);
        }
        return v < 0 ? -1 : (int32_t)v;
    }

    void labelFromTruth(size_t vcf)
    {
        merged_.clear();
        for (const VcfEvent* e : truths_)
            merged_.push_back({0, e});
        for (const VcfEvent* e : calls_)
            merged_.push_back({1, e});
        // The loop below needs the truth records of a position ahead of its calls. Truths were
        // pushed first and the sort is stable, so they stay in front wherever the comparison ranks
        // two lines equal.
        std::stable_sort(merged_.begin(), merged_.end(), [](const Sourced& a, const Sourced& b) {
            return vcfLineLess(a.source, *a.event, b.source, *b.event);
        });
        pending_.clear();
        DNAModelData::Record rec;
        for (const Sourced& item : merged_) {
            // pending_ holds the truth records of a single position. With truths at 100 and a call
            // at 105, the list is emptied and the call finds no truth.
            if (!pending_.empty() && item.event->pos > pending_.front()->pos)
                pending_.clear();
            if (item.source == 0) {
                pending_.push_back(item.event);
                continue;
            }
            // A call without a truth record at its position is left out of records_ altogether, so
            // it is no neighbour either. The emptiness test comes first and spares such calls the
            // parse.
            if (pending_.empty() || !build(*item.event, vcf, rec))
                continue;
            const TruthMatch m = matchTruth(*item.event, pending_);
            rec.label = truthLabel(m, rec.ploidy, false);
            records_.push_back(rec);
            // Three counts mean REF and two ALTs, the one shape that is mirrored. The original is
            // already stored by now, as rec is reused for the mirror.
            if (rec.label < 0 || m.counts.size() != 3 || !stage_.data.mirrorRecord(rec))
                continue;
            rec.label = truthLabel(m, rec.ploidy, true);
            records_.push_back(rec);
        }
    }

    void writeRecords(Locus begin, Locus end, float weight)
    {
        std::string weightText;
        appendGeneral(weightText, weight);
        weightText += '\n';
        for (DNAModelData::Record& rec : records_) {
            // Steps do not overlap in [begin, end), so this test gives a call to one step. The
            // sign is checked before the cast, which would turn a negative position into a large
            // one.
            if (rec.label < 0 || rec.pos < 0 || (Locus)rec.pos < begin || (Locus)rec.pos >= end)
                continue;
            // The last 20 of every 100 positions validate: 1279 trains, 1280 validates. Since the
            // position alone decides, a call, its mirror and the same site in another VCF stay in
            // one split.
            const int split = holdout_ ? kTest : (rec.pos % 100 >= 80 ? kValid : kTrain);
            // Matrices sit at even indices with their weights right after: type 1 in validation
            // gives 6 + 2 = 8 for the row and 9 for the weight. One line goes to both, which keeps
            // them paired by line number.
            const int file = (rec.type == 0 ? 0 : 6) + 2 * split;
            stage_.data.encodeRecord(rec);
            line_.clear();
            formatTrainingLine(rec);
            if (parts_[file])
                std::fwrite(line_.data(), 1, line_.size(), parts_[file]);
            if (parts_[file + 1])
                std::fwrite(weightText.data(), 1, weightText.size(), parts_[file + 1]);
        }
    }

    void formatTrainingLine(const DNAModelData::Record& rec)
    {
        row_.clear();
        stage_.data.featureRow(row_, rec);
        appendGeneral(line_, rec.label);
        for (double v : row_) {
            if (std::isinf(v))
                v = v > 0 ? kInfinityStandIn : -kInfinityStandIn;
            line_ += ',';
            appendGeneral(line_, v);
        }
        line_ += '\n';
    }

    // Checked, so that a full disk fails the run instead of truncating the matrices.
    void closeParts(bool check)
    {
        for (int k = 0; k < kMatrixFiles; ++k) {
            FILE* f = parts_[k];
            // Cleared before the checks, so that when one part throws, the destructor closes the
            // remaining ones and does not close this one twice.
            parts_[k] = nullptr;
            if (!f)
                continue;
            // Asked before fclose, after which the stream may not be touched. Both results matter:
            // earlier writes may have failed, and fclose itself flushes the last buffer.
            const bool failed = std::ferror(f) != 0;
            if ((std::fclose(f) != 0 || failed) && check)
                throw RuntimeError(stage_.name() + ": Failed to write to file " + redactSecrets(partNames_[k]) +
                                   ": " + errorText());
        }
    }

    struct Built {
        const VcfEvent* event = nullptr;
        uint32_t pos = 0;
        uint64_t step = 0;
        DNAModelData::Record rec;
    };

    struct Sourced {
        int32_t source;
        const VcfEvent* event;
    };

    DNAModelTrain& stage_;
    std::vector<std::unique_ptr<VCFCache>> training_;
    // Either empty, in which case labels come from INFO, or parallel to training_: exec pairs the
    // two by index.
    std::vector<std::unique_ptr<VCFCache>> truth_;
    bool holdout_ = false;
    std::string partNames_[kMatrixFiles];
    FILE* parts_[kMatrixFiles] = {};
    std::vector<const VcfEvent*> calls_, truths_, pending_;
    std::vector<Sourced> merged_;
    std::vector<DNAModelData::Record> records_;
    std::unordered_map<const VcfEvent*, Built> built_;
    std::vector<std::unordered_map<const VcfEvent*, Built>> builtPerVcf_;
    uint64_t step_ = 0;
    VariantGetter handle_;
    VariantContext vc_;
    std::vector<double> row_;
    std::string line_;
};

Algo::Engine* DNAModelTrain::createEngine(const AlgoContext& ctx)
{
    return new Engine(ctx, *this);
}

void DNAModelTrain::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    // Takes ownership at once, so the early return and the exceptions below free the result too.
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r)
        return;
    char block[4096];
    // A matrix and its weight file receive their parts in the same merge calls, so their lines
    // stay paired across shards.
    for (int k = 0; k < kMatrixFiles; ++k) {
        const std::string& part = r->parts[k];
        FILE* in = std::fopen(part.c_str(), "r");
        if (!in)
            throw RuntimeError(name_ + ": Failed to open tmp file " + redactSecrets(part) + ": " + errorText());
        for (;;) {
            const size_t got = std::fread(block, 1, sizeof block, in);
            if (got > 0 && std::fwrite(block, 1, got, matrices_[k]) != got) {
                // The error text is taken before fclose, which may overwrite errno.
                const std::string err = errorText();
                std::fclose(in);
                throw RuntimeError(name_ + ": Failed to write to file " + redactSecrets(matrixNames[k]) + ": " + err);
            }
            // A short read means the end of the part or a read error; ferror tells the two apart
            // after the loop.
            if (got < sizeof block)
                break;
        }
        const bool readFailed = std::ferror(in) != 0;
        if (std::fclose(in) != 0 || readFailed)
            throw RuntimeError(name_ + ": Failed to close file " + redactSecrets(part) + ": " + errorText());
        // Removed only once the part is copied and closed without error; a failure above leaves it
        // on disk.
        unlink(part.c_str());
    }
}
