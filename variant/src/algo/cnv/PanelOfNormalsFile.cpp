// Saving and loading the panel-of-normals file.
#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/PonFile.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/io/PendingOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace cnv {

namespace {

// The pointers borrow each target's name, so the result is only usable while those target records
// live. The order follows targets, so name i belongs to row i of the table written beside it.
std::vector<const char*> namesOf(const TargetWeightMatrix::Targets& targets)
{
    std::vector<const char*> names;
    names.reserve(targets.size());
    for (const IntervalList::Target* t : targets)
        names.push_back(t->name.c_str());
    return names;
}

// Lets save treat an unset matrix as one with no targets. The empty list is static because a
// reference to it is returned and must outlive the call.
const TargetWeightMatrix::Targets& targetsOf(const TargetWeightMatrix* m)
{
    static const TargetWeightMatrix::Targets none;
    return m ? m->targets : none;
}

// Messages of the load name the file (as shown) and the dataset.
[[noreturn]] void badSize(const std::string& file, const char* dataset)
{
    throw RuntimeError(formatError("CNV: dataset %s of the Panel of Normals input file %s does not match the panel's "
                                   "size\n",
                                   dataset, file.c_str()));
}

// The text is shown as it was read, so a value that does not parse can be reported as well as a
// range that makes no sense, which buildTargets passes as "start-end".
[[noreturn]] void badCoordinate(const std::string& file, const char* dataset, const std::string& text)
{
    throw RuntimeError(formatError("CNV: dataset %s of the Panel of Normals input file %s has a bad coordinate %s\n",
                                   dataset, file.c_str(), text.c_str()));
}

uint32_t decimalCoordinate(const std::string& file, const std::string& text, const char* dataset)
{
    // A non-zero return from the parse means the text was rejected, and badCoordinate does not
    // return, so value is only handed back after a successful parse.
    uint32_t value = 0;
    if (parseWholeUInt32(text, 10, value) != 0)
        badCoordinate(file, dataset, text);
    return value;
}

// Every value finite and at least lowest: one NaN would turn every ratio of
// a sample into NaN, a zero factor would flatten its target.
void checkValues(const std::string& file, const char* dataset, const double* values, size_t count, double lowest,
                 bool strictly, const char* required)
{
    // The isfinite test is needed apart from the range test, since comparisons with NaN are false
    // and a NaN would otherwise pass. With lowest 0, strictly rejects 0 itself, as for target
    // factors, while the non-strict form accepts it, as for variances. The first bad value ends
    // the check and its 0-based position is reported.
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]) || values[i] < lowest || (strictly && values[i] == lowest)) {
            std::string shown;
            appendGeneral(shown, values[i]);
            throw RuntimeError(formatError("CNV: dataset %s of the Panel of Normals input file %s holds %s at "
                                           "position %zu: %s is required\n",
                                           dataset, file.c_str(), shown.c_str(), i, required));
        }
}

// With -DBL_MAX as a non-strict lower bound no finite value is refused, so only NaN and the
// infinities fail. The dimensions are widened before multiplying so that a large matrix cannot
// overflow int.
void checkFinite(const std::string& file, const char* dataset, const RowMajorMatrix& m)
{
    checkValues(file, dataset, m.data, (size_t)m.nRows * (size_t)m.nCols, -DBL_MAX, false, "a finite number");
}

// floor(E / 3) targets of the table, named by names (one per target).
TargetWeightMatrix::Targets buildTargets(LabelStore& store, const std::vector<std::string>& table,
                                         const std::vector<std::string>& names, const char* dataset,
                                         const std::string& file)
{
    // The table is a flat list of triples: contig, start, end. Seven strings give 7 / 3 = 2
    // targets, and the leftover string is ignored.
    const size_t count = table.size() / 3;
    if (names.size() != count)
        badSize(file, dataset);
    TargetWeightMatrix::Targets targets;
    targets.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The stored start is 1-based and inclusive, while the record takes start - 1 with the end
        // unchanged. A row with 101 and 200 becomes 100 and 200, which is 100 bases, and 5 to 5 is
        // a valid single base. Refusing a start of 0 also keeps the unsigned start - 1 from
        // wrapping to 4294967295.
        const uint32_t start = decimalCoordinate(file, table[3 * i + 1], dataset);
        const uint32_t end = decimalCoordinate(file, table[3 * i + 2], dataset);
        // 1-based starts: 0 has no target, and a target ends at or after its start.
        if (start == 0 || end < start)
            badCoordinate(file, dataset, table[3 * i + 1] + "-" + table[3 * i + 2]);
        targets.push_back(store.newTarget(table[3 * i], start - 1, end, names[i]));
    }
    return targets;
}

// targets x samples from the file's {samples, targets} matrix.
TargetWeightMatrix* buildCounts(LabelStore& store, const std::shared_ptr<LabelStore>& owner,
                                std::unique_ptr<RowMajorMatrix> read, const TargetWeightMatrix::Targets& targets,
                                const std::vector<std::string>& samples, const char* dataset, const std::string& file)
{
    // The file holds samples as rows, so 40 samples over 1000 targets must arrive as 40 x 1000 and
    // leave as 1000 x 40. Checking the shape before transposing ensures that each row later has a
    // target and each column a sample name.
    if (read->nCols != (int)targets.size() || read->nRows != (int)samples.size())
        badSize(file, dataset);
    checkFinite(file, dataset, *read);
    std::unique_ptr<RowMajorMatrix> t(read->transposed());
    // The caller takes ownership of the returned matrix; load puts it straight into a unique_ptr.
    auto* m = new TargetWeightMatrix(*t);
    m->targets = targets;
    // The strings in samples are locals of load and die with it, so the matrix must point at the
    // names held by the store instead.
    for (const std::string& s : samples)
        m->sampleNames.push_back(store.keep(s));
    // Sharing the store keeps the target records and sample names alive for as long as the matrix,
    // even if it outlives the panel.
    m->labels = owner;
    return m;
}

} // namespace

void PanelOfNormals::save(const char* path) const
{
    // Written beside path and put into place only when complete (with the
    // run's other outputs when the run claims the name).
    PendingOutput pending;
    // Opening reserves the temporary name. Its descriptor is then taken over and closed, because
    // PonFile writes through the path and not through a descriptor.
    if (pending.open(path) != 0)
        throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", "CNV", redactSecrets(path).c_str(),
                                       strerror(errno)));
    ::close(pending.releaseFd());
    const std::string temp = pending.writePath();
    {
        PonFile f;
        f.create(temp);
        // Cleared so that the handler below can tell a system error raised while writing from a
        // value left over from earlier calls.
        errno = 0;
        try {
            // load reads this dataset first and accepts no value but 6.
            f.writeDoubles("/version", "/version/values", &version, 1);
            f.writeTargets("/targets", "/targets/block0_values", targetsOf(normalizedCounts));
            f.writeTargets("/raw_targets", "/raw_targets/block0_values", rawTargets);
            f.writeTargets("/log_normals_targets", "/log_normals_targets/block0_values", targetsOf(logNormals));
            f.writeDoubles("/target_factors", "/target_factors/values", targetFactors.data(), targetFactors.size());
            // load takes nTargets from the length of this dataset, so it must have one entry for
            // each target of logNormals.
            f.writeDoubles("/target_variances", "/target_variances/block0_values", targetVariances.get(), nTargets);
            // In memory these matrices have targets as rows; the file has them as columns, and
            // load turns them back. The two pseudo-inverses already have targets as columns and
            // are written as they stand.
            f.writeMatrixTransposed("/fnt_control_matrix", "/fnt_control_matrix/block0_values", normalizedCounts);
            f.writeMatrixTransposed("/log_normals", "/log_normals/block0_values", logNormals);
            f.writeMatrix("/log_normals_pinv", "/log_normals_pinv/block0_values", logNormalsPinv.get());
            f.writeMatrixTransposed("/reduced_pon", "/reduced_pon/block0_values", reducedPon.get());
            f.writeMatrix("/reduced_pon_pinv", "/reduced_pon_pinv/block0_values", reducedPonPinv.get());
            // The factors are labelled with the targets of normalizedCounts, so targetFactors
            // needs one value per target there; load refuses a panel where the two counts differ.
            f.writeStrings("/target_factors", "/target_factors/index", namesOf(targetsOf(normalizedCounts)));
            f.writeStrings("/raw_targets", "/raw_targets/index", namesOf(rawTargets));
            f.writeStrings("/reduced_pon", "/reduced_pon/axis1", namesOf(targetsOf(logNormals)));
            f.writeStrings("/fnt_control_matrix", "/fnt_control_matrix/axis0",
                           normalizedCounts ? normalizedCounts->sampleNames : std::vector<const char*>());
            f.writeStrings("/log_normals", "/log_normals/block0_items",
                           logNormals ? logNormals->sampleNames : std::vector<const char*>());
            // nSingular is -1 for a panel loaded without singular values; that is written as a
            // count of 0.
            f.writeDoubles("/log_normals_singular_values", "/log_normals_singular_values/block0_values",
                           singularValues.get(), nSingular > 0 ? nSingular : 0);
            // Closed inside the try, so that an error on closing is reported like a failed write
            // and stops the commit.
            f.close();
        } catch (const hdf5::Error& e) {
            // Taken before the message is built, since the calls that build it may change errno.
            // When it is 0 the library's own text is used.
            const int saved = errno;
            throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", "CNV", redactSecrets(path).c_str(),
                                           saved ? strerror(saved) : e.what()));
        }
        // Reached only after every dataset was written and the file closed. An exception on the
        // way here skips it, so an unfinished file is not put into place.
        if (pending.commit() != 0)
            throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", "CNV", redactSecrets(path).c_str(),
                                           strerror(errno)));
    }
}

// -1 marks singular values as not loaded, as distinct from 0 for an empty list. The store must
// exist before load, which fills it with the target records and sample names. If load throws,
// construction fails and the caller never sees a half-filled panel.
PanelOfNormals::PanelOfNormals(const char* path) : nSingular(-1), labels(new LabelStore)
{
    load(path);
}

void PanelOfNormals::load(const char* path)
{
    // Messages use this redacted form; only the open uses path itself.
    const std::string file = redactSecrets(path);
    // The fixed text of each step, then the file and what is wrong with it.
    auto missing = [&file](const char* what, const char* dataset) {
        return RuntimeError(formatError("Failed to load %s from Panel of Normals input file. %s has no readable "
                                        "dataset %s.\n",
                                        what, file.c_str(), dataset));
    };
    PonFile f;
    // Opened before the try, so an error from opening reaches the caller unchanged.
    f.openReadOnly(path);
    try {
        // Reused for the version, the variances and the singular values, so each is copied out
        // before the next read.
        std::vector<double> values;
        if (!f.readDoubles("/version/values", values) || values.empty())
            throw RuntimeError(formatError("CNV: Panel of Normals input file %s has no dataset /version/values\n",
                                           file.c_str()));
        version = values[0];
        if (version != 6.0)
            throw RuntimeError(formatError("CNV: dataset /version/values of the Panel of Normals input file %s is %g, "
                                           "not 6\n",
                                           file.c_str(), version));

        std::vector<std::string> targetNames, rawNames, panelNames, table, rawTable, panelTable, samples, panelSamples;
        // These datasets are all required. They are read in this order, so the first one that is
        // missing is the one reported.
        const struct {
            const char* dataset;
            std::vector<std::string>* into;
            const char* what;
        } lists[] = {
            {"/target_factors/index", &targetNames, "target names"},
            {"/raw_targets/index", &rawNames, "raw target names"},
            {"/reduced_pon/axis1", &panelNames, "panel target names"},
            {"/targets/block0_values", &table, "target list"},
            {"/raw_targets/block0_values", &rawTable, "raw target list"},
            {"/log_normals_targets/block0_values", &panelTable, "panel target list"},
            {"/fnt_control_matrix/axis0", &samples, "sample names"},
            {"/log_normals/block0_items", &panelSamples, "panel sample names"},
        };
        for (const auto& l : lists)
            if (!f.readStrings(l.dataset, *l.into))
                throw missing(l.what, l.dataset);
        if (!f.readDoubles("/target_factors/values", targetFactors))
            throw missing("target factors (raw target count medians values)", "/target_factors/values");
        checkValues(file, "/target_factors/values", targetFactors.data(), targetFactors.size(), 0, true,
                    "a finite number above 0");
        if (!f.readDoubles("/target_variances/block0_values", values))
            throw missing("target variances", "/target_variances/block0_values");
        checkValues(file, "/target_variances/block0_values", values.data(), values.size(), 0, false,
                    "a finite number of at least 0");
        // This length fixes the panel's target count, and the panel target list and the three
        // projection matrices are checked against it below. The count matrix has its own target
        // list, checked against the factors instead.
        nTargets = (int32_t)values.size();
        targetVariances.reset(new double[values.size()]);
        std::copy(values.begin(), values.end(), targetVariances.get());

        std::unique_ptr<RowMajorMatrix> counts(f.readMatrix("/fnt_control_matrix/block0_values"));
        if (!counts)
            throw missing("target normalized count", "/fnt_control_matrix/block0_values");
        // Both matrices share the same wording in their messages, so the dataset name is what
        // tells them apart.
        std::unique_ptr<RowMajorMatrix> logs(f.readMatrix("/log_normals/block0_values"));
        if (!logs)
            throw missing("target normalized count", "/log_normals/block0_values");

        LabelStore& store = *labels;
        const TargetWeightMatrix::Targets countTargets =
            buildTargets(store, table, targetNames, "/targets/block0_values", file);
        const TargetWeightMatrix::Targets panelTargets =
            buildTargets(store, panelTable, panelNames, "/log_normals_targets/block0_values", file);
        rawTargets = buildTargets(store, rawTable, rawNames, "/raw_targets/block0_values", file);
        if (targetFactors.size() != countTargets.size())
            badSize(file, "/target_factors/values");
        if ((int)panelTargets.size() != nTargets)
            badSize(file, "/log_normals_targets/block0_values");
        ownedCounts.reset(buildCounts(store, labels, std::move(counts), countTargets, samples,
                                      "/fnt_control_matrix/block0_values", file));
        // A borrowed pointer into ownedCounts; code using the panel reads it the same way whether
        // the panel was loaded or is being built.
        normalizedCounts = ownedCounts.get();
        ownedLogNormals.reset(buildCounts(store, labels, std::move(logs), panelTargets, panelSamples,
                                          "/log_normals/block0_values", file));
        logNormals = ownedLogNormals.get();

        std::unique_ptr<RowMajorMatrix> pinv(f.readMatrix("/log_normals_pinv/block0_values"));
        if (!pinv)
            throw missing("target count inverse matrix", "/log_normals_pinv/block0_values");
        std::unique_ptr<RowMajorMatrix> reduced(f.readMatrix("/reduced_pon/block0_values"));
        if (!reduced)
            throw missing("reduced target count matrix", "/reduced_pon/block0_values");
        std::unique_ptr<RowMajorMatrix> reducedPinv(f.readMatrix("/reduced_pon_pinv/block0_values"));
        if (!reducedPinv)
            throw missing("inverse of reduced target count matrix", "/reduced_pon_pinv/block0_values");
        if (pinv->nCols != nTargets)
            badSize(file, "/log_normals_pinv/block0_values");
        if (reducedPinv->nCols != nTargets)
            badSize(file, "/reduced_pon_pinv/block0_values");
        // Both reduced matrices are stored with one row per component, so their row counts must
        // agree on the rank: for 5000 targets and rank 12, each is 12 x 5000. The check must come
        // before reducedPon is built from nTargets and rank, which assumes an array of exactly
        // that size.
        if (reduced->nCols != nTargets || reduced->nRows != reducedPinv->nRows)
            badSize(file, "/reduced_pon/block0_values");
        checkFinite(file, "/log_normals_pinv/block0_values", *pinv);
        checkFinite(file, "/reduced_pon/block0_values", *reduced);
        checkFinite(file, "/reduced_pon_pinv/block0_values", *reducedPinv);
        nSamples = pinv->nRows;
        rank = reducedPinv->nRows;
        // The shape stays the same here, so the values need reordering. The reduced matrix below
        // needs none: with 3 targets and rank 2, stored row 1, column 2 is element 1 * 3 + 2 = 5,
        // and so is row 2, column 1 of a column-major 3 x 2 matrix.
        logNormalsPinv.reset(new ColumnMajorMatrix(*pinv));
        // The stored {rank, targets} rows are the columns of the targets x rank matrix.
        reducedPon.reset(new ColumnMajorMatrix(nTargets, rank, reduced->toRowMajorArray()));
        reducedPonPinv.reset(new ColumnMajorMatrix(*reducedPinv));

        // Optional, unlike the other datasets: when it cannot be read, nSingular stays -1 and
        // singularValues stays null.
        if (f.readDoubles("/log_normals_singular_values/block0_values", values)) {
            checkValues(file, "/log_normals_singular_values/block0_values", values.data(), values.size(), 0, false,
                        "a finite number of at least 0");
            nSingular = (int32_t)values.size();
            singularValues.reset(new double[values.size()]);
            std::copy(values.begin(), values.end(), singularValues.get());
        }
        f.close();
    } catch (const hdf5::Error& e) {
        const int saved = errno;
        throw RuntimeError(formatError("%s: Failed to load file %s: %s\n", "CNV", file.c_str(),
                                       saved ? strerror(saved) : e.what()));
    }
}

} // namespace cnv
