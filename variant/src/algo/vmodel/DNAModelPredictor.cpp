/*
 * Turns parsed variant lines into model rows and folds the boosters' class probabilities back into
 * the records. process parses a window, queues rows by variant type in matrix_ and rowList_, runs
 * the boosters and passes their output to storePredictions. formatRecords then parses the same
 * lines again and applies the entries, and writeFormatted copies the finished text to the writer.
 * Entry::index points into the window's line list, so formatting needs the list that process
 * received. The scratch buffers are members, so process and formatRecords on one Predictor must
 * not run at the same time.
 */
#include "algo/vmodel/DNAModelPredictor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "algo/vmodel/gbm/GbmPredictor.h"
#include "algo/vmodel/vmodel_internal.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

constexpr uint32_t kContext = 1000;
// The top bit of Entry::flags, which is signed, so tests cast it to uint32_t first.
constexpr uint32_t kDebugBit = 1u << 31;
// Entries pack allele numbers in 16 bits each.
constexpr int32_t kMaxAlleleNumber = 0xFFFF;
// An ML vector longer than this (about 1,450 alleles) is not written: the
// record stays as it came rather than growing into gigabytes.
constexpr int64_t kMaxGenotypes = 1 << 20;

// Null for an empty text: process then queues no rows for that variant type and its entries keep
// rows at 0.
std::unique_ptr<GbmPredictor> loadBooster(const std::string& text)
{
    if (text.empty())
        return nullptr;
    return std::make_unique<GbmPredictor>(text);
}

// Tests the overlap of half-open ranges: with a region from 100 to 200, a line covering 199 to 201
// matches and one beginning at 200 does not.
bool inDebugRegion(const DNAModelApply::Model& model, const char* contig, const VcfEvent& line)
{
    for (const Interval& r : model.debugRegions) {
        if (std::strcmp(r.contig, "*") == 0)
            return true;
        if (std::strcmp(r.contig, contig) == 0 && line.end > r.start && line.pos < r.end)
            return true;
    }
    return false;
}

// The strict comparison gives a tie to the lower index, so equal values for 0/0 and 0/a yield 0/0.
template <size_t N>
int firstMax(const double (&v)[N], size_t count = N)
{
    size_t best = 0;
    for (size_t i = 1; i < count; ++i)
        if (v[i] > v[best])
            best = i;
    return (int)best;
}

// Place of genotype j/k in the VCF order of G-sized fields; j must not exceed k. 0/0, 0/1, 1/1,
// 0/2, 1/2 get 0 to 4: genotypeIndex(1, 2) = 2 * 3 / 2 + 1 = 4.
int64_t genotypeIndex(int64_t j, int64_t k)
{
    return k * (k + 1) / 2 + j;
}

// Empty when the sample or the key is absent, so a comparison with a genotype text simply fails.
std::string joinedValues(const VariantContext& vc, const std::string& sample, const char* key)
{
    std::string out;
    auto s = vc.FORMAT.find(sample);
    if (s == vc.FORMAT.end())
        return out;
    auto it = s->second.find(key);
    if (it == s->second.end())
        return out;
    for (size_t i = 0; i < it->second.size(); ++i) {
        if (i)
            out += ',';
        out += it->second[i];
    }
    return out;
}

// GT from the best genotype over the alleles [0, a, b]; left as it was when
// an allele is not one of the record's.
void rewriteGenotype(VariantContext& vc, const std::string& sample, int ploidy, int best, int64_t a, int64_t b,
                     int64_t n)
{
    // Positions in the alleles array, in the order of Entry::prob. With a = 1, b = 3 and best = 4
    // the pair {1, 2} picks alleles 1 and 3 and GT becomes "1/3", provided n is at least 4.
    static const int kPairs[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};
    const int64_t alleles[3] = {0, a, b};
    if (ploidy == 1) {
        if (best > 2 || alleles[best] >= n)
            return;
        // The old value is erased first because setFormatF adds to a key: formatRecords builds the
        // ML list by calling it once per value.
        vc.FORMAT[sample].erase("GT");
        vc.setFormatF(sample, "GT", "%d", (int)alleles[best]);
        return;
    }
    const int64_t j = alleles[kPairs[best][0]], k = alleles[kPairs[best][1]];
    if (j >= n || k >= n)
        return;
    vc.FORMAT[sample].erase("GT");
    vc.setFormatF(sample, "GT", "%d/%d", (int)j, (int)k);
}

void setHomRef(VariantContext& vc, const std::string& sample, int ploidy)
{
    vc.FORMAT[sample].erase("GT");
    vc.setFormatF(sample, "GT", "%s", ploidy == 1 ? "0" : "0/0");
}

} // namespace

DNAModelApply::Predictor::Predictor(const std::string* name, const VCFHeader* header, Model* model,
                                    const std::string* source)
    : name_(name), source_(source), header_(header), model_(model)
{
    try {
        snpBooster_ = loadBooster(model->snpModel);
        indelBooster_ = loadBooster(model->indelModel);
    } catch (const Exception& e) {
        // Messages start with the stage name, which loadBooster is not given.
        throw RuntimeError(*name + ": " + e.what());
    }
}

DNAModelApply::Predictor::~Predictor() = default;

// Entries already in the vector stay untouched: rows refer to absolute positions, counted from
// firstEntry on.
void DNAModelApply::Predictor::process(const char* contig, Locus begin, Locus end,
                                       const std::vector<const VcfEvent*>& lines, std::vector<Entry>& entries)
{
    if (lines.empty())
        return;
    static Timer* collectTimer = getTimer("collect_data");
    static Timer* encodeTimer = getTimer("encode_data");
    static Timer* predictTimer = getTimer("predict");
    const DNAModelData& data = model_->data;
    const size_t firstEntry = entries.size();
    records_.clear();
    records_.reserve(lines.size());
    {
        TimerScope scope(collectTimer);
        VariantGetter handle;
        DNAModelData::Record rec;
        for (size_t i = 0; i < lines.size(); ++i) {
            const VcfEvent& line = *lines[i];
            // With begin = 10000 a line at 9000 is still context and one at 8999 is skipped. The
            // 64-bit sum cannot wrap for positions near the 32-bit limit.
            if ((uint64_t)line.pos + kContext < begin)
                continue;
            parseVariantContext(handle, line, *header_, vc_);
            rec = DNAModelData::Record();
            data.makeRecord(vc_, *header_, rec);
            // Context lines are checked as well, so a record of another ploidy may be reported by
            // a window next to its own.
            if (rec.ploidy != model_->ploidy) {
                char pos[16];
                std::snprintf(pos, sizeof pos, "%u", line.pos + 1);
                throw RuntimeError(*name_ + ": Inconsistent ploidy at " + line.text + ":" + pos +
                                   (source_ ? " in " + *source_ : std::string()));
            }
            // The two allele numbers later share 32 bits, so a record with alt2 above 65535 gets
            // no prediction.
            const bool modelled = rec.type >= 0 && rec.alt2 <= kMaxAlleleNumber;
            if (line.pos >= begin && line.pos < end) {
                Entry e;
                e.index = (int32_t)i;
                // The place the record takes when it is pushed below. -1 makes the encoding step
                // skip the entry, which leaves rows at 0.
                e.alleles = modelled ? (int32_t)records_.size() : -1;
                if (model_->debugLevel >= 1 && inDebugRegion(*model_, contig, line))
                    e.flags = (int32_t)kDebugBit;
                entries.push_back(e);
            }
            if (modelled)
                records_.push_back(rec);
        }
        // Both calls need the complete list with its context records, so they run after the loop
        // and before the first row is encoded.
        data.setDbPresent(records_, model_->dbDefined);
        data.setNeighborFeatures(records_);
    }
    {
        TimerScope scope(encodeTimer);
        for (size_t k = firstEntry; k < entries.size(); ++k) {
            Entry& e = entries[k];
            if (e.alleles < 0)
                continue;
            DNAModelData::Record& rec = records_[(size_t)e.alleles];
            // The record number gives way to the allele pair before mirrorRecord exchanges the
            // alleles, so a and b keep the order of the first row: alt1 = 1 and alt2 = 2 give
            // 65536 + 2 = 65538.
            e.alleles = (int32_t)(((uint32_t)rec.alt1 << 16) | (uint32_t)rec.alt2);
            // Pass 1 encodes the same record after mirrorRecord has changed it in place; a false
            // return means there is no second row. Both rows name the same entry, pass 0 first,
            // and storePredictions tells them apart by that order.
            for (int pass = 0; pass < 2; ++pass) {
                const bool boosted = (rec.type == 0 && snpBooster_) || (rec.type == 1 && indelBooster_);
                if (boosted) {
                    data.encodeRecord(rec);
                    data.featureRow(matrix_[rec.type], rec);
                    rowList_[rec.type].push_back((int32_t)k);
                }
                if ((uint32_t)e.flags & kDebugBit)
                    std::fprintf(stderr, "Event %d/%d %s:%d %d/%d %s\n", e.index, pass, contig, rec.pos + 1,
                                 rec.alt1, rec.alt2, DNAModelData::describeFeatures(data, rec).c_str());
                if (pass == 0 && !data.mirrorRecord(rec))
                    break;
            }
        }
    }
    TimerScope scope(predictTimer);
    std::vector<double> raw;
    for (int t = 0; t < 2; ++t) {
        std::vector<double>& matrix = matrix_[t];
        std::vector<int32_t>& rows = rowList_[t];
        // Rows exist only where the matching booster was loaded, so this check also keeps the line
        // below from dereferencing a null booster.
        if (rows.empty())
            continue;
        const GbmPredictor& booster = t == 0 ? *snpBooster_ : *indelBooster_;
        const size_t nrows = rows.size(), cols = matrix.size() / nrows;
        booster.predict(matrix.data(), nrows, cols, raw);
        const size_t classes = (size_t)booster.numClass();
        // Padded to the four columns storePredictions reads: a booster with three classes leaves
        // the last at 0, and classes past the fourth are dropped.
        out_.assign(4 * nrows, 0.0);
        for (size_t r = 0; r < nrows; ++r)
            for (size_t c = 0; c < classes && c < 4; ++c)
                out_[4 * r + c] = raw[r * classes + c];
        storePredictions(out_, rows, entries);
        // Emptied so that the next window does not predict these rows again; clear keeps the
        // capacity.
        matrix.clear();
        rows.clear();
    }
}

// e.rows tells which row arrives: 0 is the record as read, 1 its mirror. The first is stored as it
// is. The second is averaged in for ploidy 1; otherwise one of the two rows is chosen.
void DNAModelApply::Predictor::storePredictions(const std::vector<double>& out, const std::vector<int32_t>& rowList,
                                                std::vector<Entry>& entries)
{
    for (size_t r = 0; r < rowList.size(); ++r) {
        Entry& e = entries[(size_t)rowList[r]];
        const double p0 = out[4 * r], p1 = out[4 * r + 1], p2 = out[4 * r + 2], p3 = out[4 * r + 3];
        if ((uint32_t)e.flags & kDebugBit)
            std::fprintf(stderr, "Pred %d/%d %f,%f,%f,%f\n", e.index, e.rows, p0, p1, p2, p3);
        if (model_->ploidy == 1) {
            if (e.rows == 0) {
                e.prob[0] = p0;
                e.prob[1] = p1;
                e.prob[2] = p2;
            } else {
                // The mirrored row's classes 1 and 2 are alleles b and a.
                e.prob[0] = (e.prob[0] + p0) / 2;
                // The classes are crossed to bring both rows to the same allele order: (0.2, 0.7,
                // 0.1) and a mirrored (0.4, 0.1, 0.5) give 0.3, 0.6 and 0.1, so best is 1.
                e.prob[1] = (e.prob[1] + p2) / 2;
                e.prob[2] = (e.prob[2] + p1) / 2;
            }
            e.best = (int16_t)firstMax(e.prob, 3);
        } else if (e.rows == 0) {
            // The four classes are 0/0, 0/a, a/a and a/b, so 0/b and b/b can get a value only from
            // the mirrored row.
            const double p[6] = {p0, p1, p2, 0, p3, 0};
            std::memcpy(e.prob, p, sizeof p);
            e.best = (int16_t)firstMax(e.prob);
        } else {
            // The mirrored row's classes 1, 2, 3 mean 0/b, b/b, a/b.
            const double c[6] = {p0, 0, 0, p1, p3, p2};
            const int m = firstMax(c);
            // Where one row favours 0/0 and the other a variant, the variant row is kept. A first
            // row of (0.6, 0.3, 0.1, 0) with a mirrored (0.2, 0.7, 0.1, 0) ends as the mirrored
            // one, best = 3, which is 0/b. Where both favour 0/0, it is set to certainty.
            if (e.best == 0) {
                if (m == 0) {
                    const double homRef[6] = {1, 0, 0, 0, 0, 0};
                    std::memcpy(e.prob, homRef, sizeof homRef);
                } else {
                    std::memcpy(e.prob, c, sizeof c);
                    e.best = (int16_t)m;
                }
            } else if (m != 0 && e.prob[0] > p0) {
                // Both rows call a variant and the mirrored one gives the reference less weight,
                // for example 0.1 against 0.3, so it replaces the first.
                std::memcpy(e.prob, c, sizeof c);
                e.best = (int16_t)m;
            }
        }
        // Raised last, because the branches above use it as the number of the current row.
        ++e.rows;
    }
}

DNAModelApply::Predictor::Formatted::Formatted() : text(std::make_unique<MallocIOHandle>()) {}

DNAModelApply::Predictor::Formatted::~Formatted() = default;

// The position must return to 0 along with the size, since formatRecords takes each textEnd from
// it.
void DNAModelApply::Predictor::Formatted::clear()
{
    (void)text->resize(0);
    (void)text->seek(0, SEEK_SET);
    records.clear();
}

void DNAModelApply::Predictor::formatRecords(const std::vector<const VcfEvent*>& records,
                                             const std::vector<Entry>& entries, Formatted& out)
{
    static Timer* formatTimer = getTimer("format_vcf");
    TimerScope scope(formatTimer);
    static const std::string kNoSample;
    const std::string& sample = header_->samples.empty() ? kNoSample : header_->samples[0];
    const int ploidy = model_->ploidy;
    VariantGetter handle;
    for (const Entry& e : entries) {
        parseVariantContext(handle, *records[(size_t)e.index], *header_, outVc_);
        // -1 means no genotype to apply. An entry that was never encoded has alleles -1, which
        // unpacks to 65535 twice, but with rows at 0 those numbers are not used.
        int best = e.rows >= 1 ? e.best : -1;
        // REF plus the ALT alleles; an allele number of n or more is not in this record.
        const int64_t n = 1 + (int64_t)outVc_.ALT.size();
        const int64_t a = (uint32_t)e.alleles >> 16, b = (uint32_t)e.alleles & 0xFFFF;
        if (!model_->gvcfInput) {
            const double p0 = e.rows >= 1 ? e.prob[0] : 0;
            if (ploidy == 2) {
                // A 1/2 record needs both rows for a new genotype, though a single row can still
                // reject it. For other genotypes a second row cancels the result, rejection
                // included; ML_PROB is written all the same.
                const bool oneTwo = joinedValues(outVc_, sample, "GT") == "1/2";
                if (!oneTwo && e.rows == 2)
                    best = -1;
                if (oneTwo && best >= 1 && e.rows == 1)
                    best = -1;
            }
            if (best == 0) {
                // A rejected record no longer passes every filter.
                outVc_.FILTER.erase("PASS");
                outVc_.FILTER.insert("MLrejected");
            }
            outVc_.INFO.erase("ML_PROB");
            // Records without a prediction get the value 0.
            outVc_.setInfoDouble("ML_PROB", p0);
            if (best >= 1 && !header_->samples.empty())
                rewriteGenotype(outVc_, sample, ploidy, best, a, b, n);
        } else if (best >= 0 && !header_->samples.empty()) {
            const int64_t G = ploidy == 1 ? n : n * (n + 1) / 2;
            if (G <= kMaxGenotypes) {
                std::vector<double> ml((size_t)G, 0.0);
                // Drops places outside the list. An allele numbered n falls there: with n = 3,
                // genotypeIndex(0, 3) = 6, which equals G.
                auto put = [&](int64_t at, double value) {
                    if (at < G)
                        ml[(size_t)at] = value;
                };
                if (ploidy == 1) {
                    put(0, e.prob[0]);
                    put(a, e.prob[1]);
                    put(b, e.prob[2]);
                } else {
                    put(genotypeIndex(0, 0), e.prob[0]);
                    put(genotypeIndex(0, a), e.prob[1]);
                    put(genotypeIndex(a, a), e.prob[2]);
                    put(genotypeIndex(0, b), e.prob[3]);
                    put(genotypeIndex(a, b), e.prob[4]);
                    put(genotypeIndex(b, b), e.prob[5]);
                }
                outVc_.FORMAT[sample].erase("ML");
                for (double v : ml)
                    outVc_.setFormatF(sample, "ML", "%.3g", 0.001 * std::round(1000 * v));
                // When neither allele is in the record, best cannot name one of its genotypes and
                // the call becomes reference.
                if ((a == n && b == n) || best == 0)
                    setHomRef(outVc_, sample, ploidy);
                else
                    rewriteGenotype(outVc_, sample, ploidy, best, a, b, n);
            }
        }
        outVc_.write(out.text.get(), header_->samples);
        if (out.text->error())
            throw std::bad_alloc();
        // The position after the write is the end of this line; writeFormatted cuts the text at
        // these ends.
        out.records.push_back({(uint32_t)outVc_.POS, (uint32_t)outVc_.end, out.text->seek(0, SEEK_CUR)});
    }
}

void DNAModelApply::Predictor::writeFormatted(VCFWriter* writer, const Formatted& formatted) const
{
    static Timer* writeTimer = getTimer("write_vcf");
    TimerScope scope(writeTimer);
    const char* text = reinterpret_cast<const char*>(formatted.text->data());
    // Lines lie back to back, so each starts where the one before ended. An index entry is added
    // once its text has been handed to the output.
    int64_t from = 0;
    for (const Formatted::Record& r : formatted.records) {
        if (writer->out->write(text + from, (size_t)(r.textEnd - from)) < 0)
            break;
        writer->indexCache.add(r.start, r.end);
        from = r.textEnd;
    }
    if (writer->out->error())
        throw RuntimeError(*name_ + ": Failed to write output " + redactSecrets(writer->path) + ": " +
                           writer->out->strerror());
}

void DNAModelApply::Predictor::writeRecords(VCFWriter* writer, const std::vector<const VcfEvent*>& records,
                                            const std::vector<Entry>& entries)
{
    // Made on first use, so a caller that brings its own Formatted never needs it.
    if (!formatted_)
        formatted_ = std::make_unique<Formatted>();
    formatted_->clear();
    formatRecords(records, entries, *formatted_);
    writeFormatted(writer, *formatted_);
}

// Returns the ploidy of one line, to which process then holds the lines it parses. makeRecord
// reports a missing GT as ploidy 0.
int detectPloidy(const VcfEvent& line, const VCFHeader& header, const DNAModelData& data, const std::string& name,
                 const std::string& source)
{
    const std::string where = source.empty() ? std::string() : " in " + source;
    VariantContext vc;
    VariantGetter handle;
    parseVariantContext(handle, line, header, vc);
    DNAModelData::Record rec;
    data.makeRecord(vc, header, rec);
    if (rec.ploidy == 0)
        throw InvalidArgument(name + ": missing GT annotation" + where);
    if (rec.ploidy >= 3)
        throw InvalidArgument(name + ": unsupported ploidy " + std::to_string(rec.ploidy) + where);
    return rec.ploidy;
}

// Declares what formatRecords writes for the same gvcfInput setting, so the two must change
// together.
void addApplyHeaderLines(VCFHeader& header, const DNAModelApply::Model& model, const std::string& name,
                         const std::string& commandLine)
{
    if (model.gvcfInput) {
        header.addFormat("ML", "G", "Float", "\"Machine learned genotype probabilities\"");
    } else {
        header.addLine("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"", nullptr);
        header.addInfo("ML_PROB", "1", "Float", "\"Machine learning reject probability\"");
    }
    if (commandLine.empty())
        return;
    addCommandLineLine(header, name, commandLine);
}
