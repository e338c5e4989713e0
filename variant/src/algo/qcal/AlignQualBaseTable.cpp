// An accumulator's files: the text recalibration table (empirical qualities
// computed here) and the binary partial file of sharded runs with its
// bounded reader and the merge.
#include "algo/qcal/AlignQualBase.h"

#include "algo/qcal/QuantizationMap.h"
#include "algo/qcal/qcal_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "readdata/io/IOHandle.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using qcal::kEventLetters;
using qcal::TableOutput;

// Reads at most the bytes the file has left, so no count taken from it can
// make a read or an allocation larger than the file.
class BoundedReader {
public:
    // The handle is borrowed and has to outlive the reader. A size of 0 makes the first read of
    // any byte fail.
    BoundedReader(IOHandle* h, int64_t size) : h_(h), left_(size) {}
    int64_t left() const { return left_; }
    // The bounds test comes before the read, so an oversized request never reaches the handle. A
    // short read counts as a failure, and a request for zero bytes succeeds without touching the
    // handle.
    bool get(void* data, size_t n)
    {
        if (!ok_ || (int64_t)n > left_ || (n && h_->read(data, n) != (ssize_t)n))
            return ok_ = false;
        left_ -= (int64_t)n;
        return true;
    }
    template <class T>
    bool value(T& v)
    {
        return get(&v, sizeof v);
    }
    // Strings are stored as a 32-bit length and then the bytes, without a terminator. The length
    // is held against the bytes left before the resize, so a corrupt length costs no allocation;
    // length 0 gives an empty string.
    bool string(std::string& s)
    {
        int32_t n = 0;
        if (!value(n) || n < 0 || n > left_)
            return ok_ = false;
        s.resize((size_t)n);
        return get(s.data(), (size_t)n);
    }
    // A count of items of at least itemBytes each.
    bool count(int32_t& n, int64_t itemBytes)
    {
        // The product is taken in 64 bits, so a large count cannot wrap around and pass. With 100
        // bytes left and 8 bytes per item, 12 items are accepted (96) and 13 are refused (104).
        if (!value(n) || n < 0 || (int64_t)n * itemBytes > left_)
            return ok_ = false;
        return true;
    }

private:
    IOHandle* h_;
    int64_t left_;
    // Once false it stays false and get refuses everything after it, so a caller may chain reads
    // and test only the final result.
    bool ok_ = true;
};

// The field order is the file format: getArguments reads the same fields in the same order and
// widths, with no tags between them. A field added, moved or retyped here has to change there as
// well, and files written before such a change no longer load correctly.
void putArguments(TableOutput& out, const QCalArguments& a)
{
    out.putValue(a.maximumQuality);
    out.putString(a.binary_tag_name);
    out.putValue((int32_t)a.covariate.size());
    for (const std::string& c : a.covariate)
        out.putString(c);
    out.putString(a.default_platform);
    out.putValue(a.deletions_default_quality);
    out.putString(a.force_platform);
    out.putValue(a.indels_context_size);
    out.putValue(a.insertions_default_quality);
    out.putValue(a.low_quality_tail);
    out.putValue(a.maximum_cycle_value);
    out.putValue(a.mismatches_context_size);
    out.putValue(a.mismatches_default_quality);
    // Flags are stored as one byte, independent of the size of bool; the reader takes any nonzero
    // byte as true.
    out.putValue((int8_t)a.no_standard_covs);
    out.putValue(a.quantizing_levels);
    out.putValue(a.prior);
    out.putValue((int8_t)a.run_without_dbsnp);
    out.putValue(a.min_qual);
    out.putValue(a.table_quantization);
    out.putValue(a.context_low_quality_tail);
}

// Mirrors putArguments field by field. On failure the argument set is left partly filled, so the
// caller may use it only when the answer is true.
bool getArguments(BoundedReader& in, QCalArguments& a)
{
    int32_t covariates = 0;
    int8_t noStandard = 0, withoutDbsnp = 0;
    bool ok = in.value(a.maximumQuality) && in.string(a.binary_tag_name) && in.count(covariates, 4);
    // Each covariate name needs at least its 4-byte length, which bounds the count by the bytes
    // left. After a failure the list is emptied, so the loop below has nothing to read.
    a.covariate.resize(ok ? (size_t)covariates : 0);
    for (std::string& c : a.covariate)
        ok = ok && in.string(c);
    ok = ok && in.string(a.default_platform) && in.value(a.deletions_default_quality) &&
         in.string(a.force_platform) && in.value(a.indels_context_size) && in.value(a.insertions_default_quality) &&
         in.value(a.low_quality_tail) && in.value(a.maximum_cycle_value) && in.value(a.mismatches_context_size) &&
         in.value(a.mismatches_default_quality) && in.value(noStandard) && in.value(a.quantizing_levels) &&
         in.value(a.prior) && in.value(withoutDbsnp) && in.value(a.min_qual) && in.value(a.table_quantization) &&
         in.value(a.context_low_quality_tail);
    a.no_standard_covs = noStandard != 0;
    a.run_without_dbsnp = withoutDbsnp != 0;
    return ok;
}

// Cell counts are 64-bit in memory but 32-bit in the file. They sit between the quality slots and
// the minimum quality, and getGeometry depends on that order.
void putGeometry(TableOutput& out, const AlignQualBase::Geometry& g)
{
    out.putValue(g.qualitySlots);
    for (int64_t cells : g.eventCells)
        out.putValue((int32_t)cells);
    out.putValue(g.minQuality);
    out.putValue(g.contextSlots[0]);
    out.putValue(g.contextSlots[1]);
    out.putValue(g.lowestCycle);
    out.putValue(g.highestCycle);
}

// The counts are read into 32-bit temporaries because the geometry's own fields are wider than the
// stored ones. They are copied even after a failed read, which is harmless as the caller drops the
// geometry then.
bool getGeometry(BoundedReader& in, AlignQualBase::Geometry& g)
{
    int32_t cells[3] = {0, 0, 0};
    bool ok = in.value(g.qualitySlots) && in.value(cells[0]) && in.value(cells[1]) && in.value(cells[2]) &&
              in.value(g.minQuality) && in.value(g.contextSlots[0]) && in.value(g.contextSlots[1]) &&
              in.value(g.lowestCycle) && in.value(g.highestCycle);
    for (int e = 0; e < 3; ++e)
        g.eventCells[e] = cells[e];
    return ok;
}

// Spells a context key as its k bases. Each base takes two bits, the first letter in the lowest
// ones: key 6 with k = 2 gives the letter of code 2 (6 & 3), then that of code 1 (6 >> 2).
std::string contextText(int32_t key, int32_t k)
{
    std::string s;
    for (int32_t t = 0; t < k; ++t)
        s += qcal::kBaseLetters[(key >> (2 * t)) & 3];
    return s;
}

}  // namespace

void AlignQualBase::writeTable(const std::string& path, bool binary)
{
    if (path.empty())
        return;
    if (std::getenv("QualCal_print_max_error")) {
        int64_t maxErrors = 0;
        const size_t n = (size_t)geometry_.totalCells();
        for (const auto& c : cells_)
            if (c)
                for (size_t i = 0; i < n; ++i)
                    maxErrors = std::max(maxErrors, c[i].errors);
        // Error counts are fixed point, so the scale is divided out and the fraction dropped
        // before the bits are counted. A largest count of 5.7 errors prints as 5 and 3 bits.
        const long real = (long)std::trunc((double)maxErrors / kErrorScale);
        int bits = 0;
        for (unsigned long v = real > 0 ? (unsigned long)real : 0; v; v >>= 1)
            ++bits;
        fprintf(stderr, "maxError = %ld, %d bits\n", real, bits);
    }
    if (binary)
        writeBinary(path);
    else
        writeText(path);
}

// Cells as the file holds them: the empirical quality of a collected cell
// is not computed yet (-1).
static void putCells(TableOutput& out, const QCalDataUnit* cells, int64_t count)
{
    // The cells are copied in blocks of 1024 so that the empirical quality can be reset in the
    // copy: the accumulator stays unchanged and no second full array is needed.
    QCalDataUnit chunk[1024];
    for (int64_t from = 0; from < count; from += 1024) {
        const size_t n = (size_t)std::min<int64_t>(1024, count - from);
        for (size_t i = 0; i < n; ++i) {
            chunk[i] = cells[from + (int64_t)i];
            chunk[i].empirical = -1.0;
        }
        // The structs go out as raw memory and load reads them back the same way, so writer and
        // reader must agree on the layout of QCalDataUnit.
        out.put(chunk, sizeof(QCalDataUnit) * n);
    }
}

// The layout is arguments, geometry, key count, then per key a cell count, its text and its cells,
// and last the key-name map. load walks exactly this sequence. A key without cells stores count 0
// and no cell bytes.
void AlignQualBase::writeBinary(const std::string& path) const
{
    TableOutput out(path, true);
    putArguments(out, args_);
    putGeometry(out, geometry_);
    const int64_t cellCount = geometry_.totalCells();
    out.putValue((int32_t)keys_.size());
    for (size_t k = 0; k < keys_.size(); ++k) {
        // Every key carries its text, so a merge keeps the registration order
        // even when a shard saw no read of the first keys.
        out.putValue((int32_t)(cells_[k] ? cellCount : 0));
        out.putString(keys_[k].text);
        if (cells_[k])
            putCells(out, cells_[k].get(), cellCount);
    }
    out.putValue((int32_t)keyNames_.size());
    for (const auto& [key, ids] : keyNames_) {
        out.putString(key);
        out.putValue((int32_t)ids.size());
        for (const std::string& id : ids)
            out.putString(id);
    }
    out.commit();
}

// The result runs parallel to keys_. Every table row of a key is repeated once per ID in its list,
// which is why the row counts of the tables add the size of the list and not 1.
std::vector<std::vector<std::string>> AlignQualBase::readGroupIdsOfKeys() const
{
    std::vector<std::vector<std::string>> ids(keys_.size());
    for (size_t k = 0; k < keys_.size(); ++k) {
        auto it = keyNames_.find(keys_[k].text);
        ids[k] = it != keyNames_.end() ? it->second : std::vector<std::string>{keys_[k].text};
    }
    return ids;
}

// Has to run before the tables are written: the second table prints the empirical qualities stored
// here, and the first uses the estimates as the reported quality. Keys without cells are passed
// over, and only cells with observations enter the sums.
std::vector<int64_t> AlignQualBase::estimateQualities(std::vector<double>& estimated)
{
    const Geometry& g = geometry_;
    const int32_t maxQ = args_.maximumQuality;
    std::vector<int64_t> histogram((size_t)maxQ + 1, 0);
    // Three entries per key, at 3 * key + event. An event without observations ends as NaN, and so
    // does a key without cells; the first table prints a row only where the read-group cell has
    // observations.
    estimated.assign(3 * keys_.size(), NAN);
    for (size_t k = 0; k < keys_.size(); ++k) {
        if (!cells_[k])
            continue;
        for (int32_t e = 0; e < 3; ++e) {
            QCalDataUnit* block = cells_[k].get() + g.eventOffset(e);
            // Cells of insertions and deletions are indexed by the quality plus 33, those of
            // substitutions by the quality itself. Slot 78 of an indel block therefore stands for
            // quality 45.
            const int32_t offset = e == 0 ? 0 : 33;
            double n = 0, x = 0;
            for (int32_t q = 0; q < g.qualitySlots; ++q) {
                QCalDataUnit& c = block[g.qualityCell(q)];
                if (c.observations <= 0)
                    continue;
                const int32_t phred = q - offset;
                c.empirical = qcal::bayesianEmpiricalQuality(c.observations, maxQ, phred, c.realErrors());
                const double rounded = std::round(c.empirical);
                // The histogram has slots 0 to maximumQuality, weighted by observations and summed
                // over all keys and events. The range test also keeps a NaN from being used as an
                // index.
                if (rounded >= 0 && rounded < (double)histogram.size())
                    histogram[(size_t)rounded] += c.observations;
                n += (double)c.observations;
                x += (double)c.observations * std::pow(10.0, -phred / 10.0);
            }
            // Averages error probabilities, not qualities: x is the number of errors the reported
            // qualities predict. With 100 bases at 20 and 100 at 10, x = 1 + 10 = 11, 11 / 200 =
            // 0.055, and the estimate is about 12.6 rather than 15.
            estimated[3 * k + (size_t)e] = -10.0 * std::log10(x / n);
        }
    }
    return histogram;
}

// One row per read-group ID and event. The header line carries the row count, so the cells are
// walked twice and both walks must apply the same test on observations.
void AlignQualBase::writeRecalTable0(qcal::TableOutput& out, const KeyIds& ids, const std::vector<double>& estimated)
{
    const Geometry& g = geometry_;
    int64_t rows = 0;
    for (size_t k = 0; k < keys_.size(); ++k)
        if (cells_[k])
            for (int32_t e = 0; e < 3; ++e)
                if (cells_[k][(size_t)g.eventOffset(e)].observations > 0)
                    rows += (int64_t)ids[k].size();
    std::string text;
    appendFormat(text, "%s6:%lld\n%sRecalTable0:\n", qcal::kTablePrefix, (long long)rows, qcal::kTablePrefix);
    text += "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n";
    for (size_t k = 0; k < keys_.size(); ++k) {
        if (!cells_[k])
            continue;
        for (int32_t e = 0; e < 3; ++e) {
            QCalDataUnit& c = cells_[k][(size_t)g.eventOffset(e)];
            if (c.observations <= 0)
                continue;
            const double reported = estimated[3 * k + (size_t)e];
            // The estimated reported quality takes the place of a single quality here, because a
            // read-group cell mixes bases of all qualities. The result is stored in the cell as
            // well as printed.
            c.empirical = qcal::bayesianEmpiricalQuality(c.observations, args_.maximumQuality, reported,
                                                         c.realErrors());
            for (const std::string& id : ids[k])
                appendFormat(text, "%s\t%c\t%.4f\t%.4f\t%lld\t%.2f\n", id.c_str(), kEventLetters[e], c.empirical,
                             reported, (long long)c.observations, c.realErrors());
        }
    }
    text += "\n";
    out.put(text);
}

// One row per ID, quality and event that has observations. It computes no quality of its own and
// prints what estimateQualities left in the cells, so it can be const but depends on that call.
void AlignQualBase::writeRecalTable1(qcal::TableOutput& out, const KeyIds& ids) const
{
    const Geometry& g = geometry_;
    int64_t rows = 0;
    for (size_t k = 0; k < keys_.size(); ++k)
        if (cells_[k])
            for (int32_t e = 0; e < 3; ++e)
                for (int32_t q = 0; q < g.qualitySlots; ++q)
                    if (cells_[k][(size_t)(g.eventOffset(e) + g.qualityCell(q))].observations > 0)
                        rows += (int64_t)ids[k].size();
    std::string text;
    appendFormat(text, "%s6:%lld\n%sRecalTable1:\n", qcal::kTablePrefix, (long long)rows, qcal::kTablePrefix);
    text += "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors\n";
    for (size_t k = 0; k < keys_.size(); ++k) {
        if (!cells_[k])
            continue;
        for (int32_t e = 0; e < 3; ++e) {
            const QCalDataUnit* block = cells_[k].get() + g.eventOffset(e);
            for (int32_t q = 0; q < g.qualitySlots; ++q) {
                const QCalDataUnit& c = block[g.qualityCell(q)];
                if (c.observations <= 0)
                    continue;
                for (const std::string& id : ids[k])
                    appendFormat(text, "%s\t%d\t%c\t%.2f\t%lld\t%.2f\n", id.c_str(), q - (e == 0 ? 0 : 33),
                                 kEventLetters[e], c.empirical, (long long)c.observations, c.realErrors());
            }
        }
        // The text is handed over after each key, which keeps the buffer at the size of one key's
        // rows.
        out.put(text);
        text.clear();
    }
    out.put("\n");
}

void AlignQualBase::writeRecalTable2(qcal::TableOutput& out, const KeyIds& ids)
{
    // Every valid context cell, then every valid cycle cell.
    const Geometry& g = geometry_;
    // Both ends count, so -500 to 500 gives 1001 valid cycles. The block holds one more slot per
    // quality, for the invalid key, which is not printed.
    const int32_t cycles = g.highestCycle - g.lowestCycle + 1;
    // Counting and printing share this walk, so the announced row count and the rows cannot drift
    // apart. Pass 0 visits the contexts of all keys, pass 1 the cycles; the visitor may change a
    // cell's empirical quality but not its observations, which decide whether the cell is visited.
    auto forEachCell = [&](auto&& visit) {
        for (int pass = 0; pass < 2; ++pass)
            for (size_t k = 0; k < keys_.size(); ++k) {
                if (!cells_[k])
                    continue;
                for (int32_t e = 0; e < 3; ++e) {
                    QCalDataUnit* block = cells_[k].get() + g.eventOffset(e);
                    // The last context slot is the invalid key and is left out: 17 slots for
                    // substitutions give 16 contexts, 65 for indels give 64.
                    const int32_t valid = pass == 0 ? g.contextSlotsOf(e) - 1 : cycles;
                    for (int32_t q = 0; q < g.qualitySlots; ++q)
                        for (int32_t v = 0; v < valid; ++v) {
                            QCalDataUnit& c = block[pass == 0 ? g.contextCell(e, q, v) : g.cycleCell(e, q, v)];
                            if (c.observations > 0)
                                visit(k, e, q, pass, v, c);
                        }
                }
            }
    };
    int64_t rows = 0;
    forEachCell([&](size_t k, int32_t, int32_t, int, int32_t, QCalDataUnit&) { rows += (int64_t)ids[k].size(); });
    std::string text;
    appendFormat(text, "%s8:%lld\n%sRecalTable2:\n", qcal::kTablePrefix, (long long)rows, qcal::kTablePrefix);
    text += "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors\n";
    // Indexed by event. Insertions and deletions share the longer indel context, and the size must
    // match the one the key was built with for contextText to spell it in full.
    const int32_t contextSize[3] = {args_.mismatches_context_size, args_.indels_context_size,
                                    args_.indels_context_size};
    forEachCell([&](size_t k, int32_t e, int32_t q, int pass, int32_t v, QCalDataUnit& c) {
        const int32_t phred = q - (e == 0 ? 0 : 33);
        c.empirical = qcal::bayesianEmpiricalQuality(c.observations, args_.maximumQuality, phred, c.realErrors());
        // Cycle keys start at 0 for the lowest cycle, so key 0 prints as -500 and key 501 as 1
        // when the lowest cycle is -500.
        const std::string value =
            pass == 0 ? contextText(v, contextSize[e]) : std::to_string(v + g.lowestCycle);
        for (const std::string& id : ids[k])
            appendFormat(text, "%s\t%d\t%s\t%s\t%c\t%.2f\t%lld\t%.2f\n", id.c_str(), phred, value.c_str(),
                         pass == 0 ? "Context" : "Cycle", kEventLetters[e], c.empirical, (long long)c.observations,
                         c.realErrors());
        // This is the largest table, with a possible row per key, event, quality and covariate
        // value, so the text is passed on whenever it exceeds 1 MiB instead of being built whole.
        if (text.size() > (1u << 20)) {
            out.put(text);
            text.clear();
        }
    });
    text += "\n";
    out.put(text);
}

// The order of the calls matters: the qualities are estimated first because the quantization map
// is built from their histogram and stands in the file ahead of the tables. The commit comes last,
// after all output has been put.
void AlignQualBase::writeText(const std::string& path)
{
    TableOutput out(path, false);
    const KeyIds ids = readGroupIdsOfKeys();
    // Empirical qualities of the quality cells, their histogram and each
    // key's estimated reported quality per event.
    std::vector<double> estimated;
    const std::vector<int64_t> histogram = estimateQualities(estimated);
    std::string text = qcal::kTableMagic;
    text += "\n";
    args_.appendTable(text);
    QuantizationMap::fromHistogram(histogram, args_.quantizing_levels, geometry_.minQuality, args_.maximumQuality)
        .appendTable(text);
    out.put(text);
    writeRecalTable0(out, ids, estimated);
    writeRecalTable1(out, ids);
    writeRecalTable2(out, ids);
    out.commit();
}

// Nothing of this accumulator changes while reading. The table is built aside and returned only
// when it was read to its last entry, so a failure halfway leaves nothing half merged.
std::unique_ptr<AlignQualBase::PartialTable> AlignQualBase::load(const std::string& path) const
{
    // Messages show this form of the path; the path itself is used only to open the file.
    const std::string shown = redactSecrets(path);
    std::unique_ptr<IOHandle> h(IOHandle::create(path.c_str(), "r"));
    if (!h) {
        fprintf(stderr, lookupErrorFormat("Failed to open file %s: %s\n"), shown.c_str(), std::strerror(errno));
        return nullptr;
    }
    const int64_t size = h->size();
    // A handle that cannot tell its size (a negative answer) is treated as empty, so such a file
    // is reported as truncated.
    BoundedReader in(h.get(), size < 0 ? 0 : size);
    auto truncated = [&]() {
        fprintf(stderr, "File %s terminated unexpectedly\n", shown.c_str());
        return nullptr;
    };
    QCalArguments args;
    Geometry geometry;
    if (!getArguments(in, args) || !getGeometry(in, geometry))
        return truncated();
    // Cells are added by index: only a file of the same arguments and
    // geometry describes the same cells.
    if (!(args == args_) || !(geometry == geometry_)) {
        fprintf(stderr,
                "Error: partial table %s was collected with other arguments (maximum cycle %d, context sizes %d "
                "and %d) than this run (%d, %d and %d)\n",
                shown.c_str(), args.maximum_cycle_value, args.mismatches_context_size, args.indels_context_size,
                args_.maximum_cycle_value, args_.mismatches_context_size, args_.indels_context_size);
        return nullptr;
    }
    auto table = std::make_unique<PartialTable>();
    const int64_t cellCount = geometry_.totalCells();
    int32_t keys = 0;
    // A key takes at least 8 bytes, its cell count and its text length, which bounds the loop by
    // the size of the file.
    if (!in.count(keys, 8))
        return truncated();
    for (int32_t k = 0; k < keys; ++k) {
        int32_t cells = 0;
        std::string text;
        if (!in.value(cells) || !in.string(text))
            return truncated();
        // A key has either no cells or the full set. The test also rejects negative counts, so the
        // casts to size_t below are harmless.
        if (cells != 0 && cells != cellCount) {
            fprintf(stderr, "Error: partial table %s has %d cells for key %s instead of %lld\n", shown.c_str(), cells,
                    text.c_str(), (long long)cellCount);
            return nullptr;
        }
        CellArray data;
        if (cells) {
            // Tested before newCells, so a short file is reported as truncated without first
            // reserving room for a full key.
            if ((int64_t)sizeof(QCalDataUnit) * cells > in.left())
                return truncated();
            data = newCells(cells);
            if (!in.get(data.get(), sizeof(QCalDataUnit) * (size_t)cells))
                return truncated();
        }
        table->keyTexts.push_back(std::move(text));
        table->cells.push_back(std::move(data));
    }
    int32_t entries = 0;
    if (!in.count(entries, 8))
        return truncated();
    for (int32_t i = 0; i < entries; ++i) {
        std::string key;
        int32_t ids = 0;
        if (!in.string(key) || !in.count(ids, 4))
            return truncated();
        // A key that occurs twice reuses its list, and the later entry overwrites the earlier one.
        std::vector<std::string>& list = table->keyNames[key];
        list.resize((size_t)ids);
        for (std::string& id : list)
            if (!in.string(id))
                return truncated();
    }
    return table;
}

// Expects a table that load of an accumulator with the same geometry returned, since cells are
// added by index. The cells may be moved out of the partial table, so it should not be merged a
// second time.
void AlignQualBase::merge(PartialTable& partial)
{
    // The file stores neither platforms nor which quality rows hold counts. New keys are therefore
    // registered with platform -1, and all rows are marked as possibly used so that no count is
    // missed.
    for (size_t k = 0; k < partial.keyTexts.size(); ++k)
        addKeyCells(partial.keyTexts[k], -1, partial.cells[k], kAllRows);
    for (auto& [key, ids] : partial.keyNames)
        keyNames_[key] = ids;
}
