// Saving and loading the panel-of-normals file.
#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/PonFile.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/PendingOutput.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace cnv {

namespace {

std::vector<const char*> namesOf(const TargetWeightMatrix::Targets& targets)
{
    std::vector<const char*> names;
    names.reserve(targets.size());
    for (const IntervalList::Target* t : targets)
        names.push_back(t->name.c_str());
    return names;
}

const TargetWeightMatrix::Targets& targetsOf(const TargetWeightMatrix* m)
{
    static const TargetWeightMatrix::Targets none;
    return m ? m->targets : none;
}

[[noreturn]] void badSize(const char* dataset)
{
    throw RuntimeError(
        formatError("CNV: dataset %s of the Panel of Normals input file does not match the panel's size\n", dataset));
}

uint32_t parseCoordinate(const std::string& text, const char* dataset)
{
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value, 10);
    if (ec != std::errc() || p != end || text.empty())
        throw RuntimeError(formatError("CNV: dataset %s of the Panel of Normals input file has a bad coordinate %s\n",
                                       dataset, text.c_str()));
    return value;
}

// floor(E / 3) targets of the table, named by names (one per target).
TargetWeightMatrix::Targets buildTargets(LabelStore& store, const std::vector<std::string>& table,
                                         const std::vector<std::string>& names, const char* dataset)
{
    const size_t count = table.size() / 3;
    if (names.size() != count)
        badSize(dataset);
    TargetWeightMatrix::Targets targets;
    targets.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t start = parseCoordinate(table[3 * i + 1], dataset);
        if (start == 0)
            throw RuntimeError(formatError("CNV: dataset %s of the Panel of Normals input file has a bad coordinate %s\n",
                                           dataset, table[3 * i + 1].c_str()));
        const uint32_t end = parseCoordinate(table[3 * i + 2], dataset);
        targets.push_back(store.newTarget(table[3 * i], start - 1, end, names[i]));
    }
    return targets;
}

// targets x samples from the file's {samples, targets} matrix.
TargetWeightMatrix* buildCounts(LabelStore& store, const std::shared_ptr<LabelStore>& owner,
                                std::unique_ptr<RowMajorMatrix> read, const TargetWeightMatrix::Targets& targets,
                                const std::vector<std::string>& samples, const char* dataset)
{
    if (read->nCols != (int)targets.size() || read->nRows != (int)samples.size())
        badSize(dataset);
    std::unique_ptr<RowMajorMatrix> t(read->transposed());
    auto* m = new TargetWeightMatrix(*t);
    m->targets = targets;
    for (const std::string& s : samples)
        m->sampleNames.push_back(store.keep(s));
    m->labels = owner;
    return m;
}

} // namespace

void PanelOfNormals::save(const char* path) const
{
    // Written beside path and put into place only when complete (with the
    // run's other outputs when the run claims the name).
    PendingOutput pending;
    if (pending.open(path) != 0)
        throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", "CNV", redactSecrets(path).c_str(),
                                       strerror(errno)));
    ::close(pending.releaseFd());
    const std::string temp = pending.writePath();
    {
        PonFile f;
        f.create(temp);
        errno = 0;
        try {
            f.writeDoubles("/version", "/version/values", &version, 1);
            f.writeTargets("/targets", "/targets/block0_values", targetsOf(normalizedCounts));
            f.writeTargets("/raw_targets", "/raw_targets/block0_values", rawTargets);
            f.writeTargets("/log_normals_targets", "/log_normals_targets/block0_values", targetsOf(logNormals));
            f.writeDoubles("/target_factors", "/target_factors/values", targetFactors.data(), targetFactors.size());
            f.writeDoubles("/target_variances", "/target_variances/block0_values", targetVariances, nTargets);
            f.writeMatrixTransposed("/fnt_control_matrix", "/fnt_control_matrix/block0_values", normalizedCounts);
            f.writeMatrixTransposed("/log_normals", "/log_normals/block0_values", logNormals);
            f.writeMatrix("/log_normals_pinv", "/log_normals_pinv/block0_values", logNormalsPinv.get());
            f.writeMatrixTransposed("/reduced_pon", "/reduced_pon/block0_values", reducedPon.get());
            f.writeMatrix("/reduced_pon_pinv", "/reduced_pon_pinv/block0_values", reducedPonPinv.get());
            f.writeStrings("/target_factors", "/target_factors/index", namesOf(targetsOf(normalizedCounts)));
            f.writeStrings("/raw_targets", "/raw_targets/index", namesOf(rawTargets));
            f.writeStrings("/reduced_pon", "/reduced_pon/axis1", namesOf(targetsOf(logNormals)));
            f.writeStrings("/fnt_control_matrix", "/fnt_control_matrix/axis0",
                           normalizedCounts ? normalizedCounts->sampleNames : std::vector<const char*>());
            f.writeStrings("/log_normals", "/log_normals/block0_items",
                           logNormals ? logNormals->sampleNames : std::vector<const char*>());
            f.writeDoubles("/log_normals_singular_values", "/log_normals_singular_values/block0_values",
                           singularValues, nSingular > 0 ? nSingular : 0);
            f.close();
        } catch (const hdf5::Error& e) {
            const int saved = errno;
            throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", "CNV", redactSecrets(path).c_str(),
                                           saved ? strerror(saved) : e.what()));
        }
        if (pending.commit() != 0)
            throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", "CNV", redactSecrets(path).c_str(),
                                           strerror(errno)));
    }
}

PanelOfNormals::PanelOfNormals(const char* path) : nSingular(-1), ownsContents(true), labels(new LabelStore)
{
    try {
        load(path);
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        delete[] singularValues;
        delete[] targetVariances;
        delete normalizedCounts;
        delete logNormals;
        throw;
    }
}

void PanelOfNormals::load(const char* path)
{
    PonFile f;
    f.openReadOnly(path);
    try {
        std::vector<double> values;
        if (!f.readDoubles("/version/values", values) || values.empty())
            throw RuntimeError(formatError("CNV: Panel of Normals input file has no dataset /version/values\n"));
        version = values[0];
        if (version != 6.0)
            throw RuntimeError(formatError("CNV: dataset /version/values of the Panel of Normals input file is %g, not 6\n",
                                           version));

        std::vector<std::string> targetNames, rawNames, panelNames, table, rawTable, panelTable, samples, panelSamples;
        if (!f.readStrings("/target_factors/index", targetNames))
            throw RuntimeError(formatError("Failed to load target names from Panel of Normals input file.\n"));
        if (!f.readStrings("/raw_targets/index", rawNames))
            throw RuntimeError(formatError("Failed to load raw target names from Panel of Normals input file.\n"));
        if (!f.readStrings("/reduced_pon/axis1", panelNames))
            throw RuntimeError(formatError("Failed to load panel target names from Panel of Normals input file.\n"));
        if (!f.readStrings("/targets/block0_values", table))
            throw RuntimeError(formatError("Failed to load target list from Panel of Normals input file.\n"));
        if (!f.readStrings("/raw_targets/block0_values", rawTable))
            throw RuntimeError(formatError("Failed to load raw target list from Panel of Normals input file.\n"));
        if (!f.readStrings("/log_normals_targets/block0_values", panelTable))
            throw RuntimeError(formatError("Failed to load panel target list from Panel of Normals input file.\n"));
        if (!f.readStrings("/fnt_control_matrix/axis0", samples))
            throw RuntimeError(formatError("Failed to load sample names from Panel of Normals input file.\n"));
        if (!f.readStrings("/log_normals/block0_items", panelSamples))
            throw RuntimeError(formatError("Failed to load panel sample names from Panel of Normals input file.\n"));
        if (!f.readDoubles("/target_factors/values", targetFactors))
            throw RuntimeError(formatError("Failed to load target factors (raw target count medians values) from Panel of Normals input "
                       "file.\n"));
        if (!f.readDoubles("/target_variances/block0_values", values))
            throw RuntimeError(formatError("Failed to load target variances from Panel of Normals input file.\n"));
        nTargets = (int32_t)values.size();
        targetVariances = new double[values.size()];
        std::copy(values.begin(), values.end(), targetVariances);

        std::unique_ptr<RowMajorMatrix> counts(f.readMatrix("/fnt_control_matrix/block0_values"));
        if (!counts)
            throw RuntimeError(formatError("Failed to load target normalized count from Panel of Normals input file.\n"));
        std::unique_ptr<RowMajorMatrix> logs(f.readMatrix("/log_normals/block0_values"));
        if (!logs)
            throw RuntimeError(formatError("Failed to load target normalized count from Panel of Normals input file.\n"));

        LabelStore& store = *labels;
        const TargetWeightMatrix::Targets countTargets =
            buildTargets(store, table, targetNames, "/targets/block0_values");
        const TargetWeightMatrix::Targets panelTargets =
            buildTargets(store, panelTable, panelNames, "/log_normals_targets/block0_values");
        rawTargets = buildTargets(store, rawTable, rawNames, "/raw_targets/block0_values");
        if (targetFactors.size() != countTargets.size())
            badSize("/target_factors/values");
        if ((int)panelTargets.size() != nTargets)
            badSize("/log_normals_targets/block0_values");
        normalizedCounts = buildCounts(store, labels, std::move(counts), countTargets, samples,
                                       "/fnt_control_matrix/block0_values");
        logNormals = buildCounts(store, labels, std::move(logs), panelTargets, panelSamples, "/log_normals/block0_values");

        std::unique_ptr<RowMajorMatrix> pinv(f.readMatrix("/log_normals_pinv/block0_values"));
        if (!pinv)
            throw RuntimeError(formatError("Failed to load target count inverse matrix from Panel of Normals input file.\n"));
        std::unique_ptr<RowMajorMatrix> reduced(f.readMatrix("/reduced_pon/block0_values"));
        if (!reduced)
            throw RuntimeError(formatError("Failed to load reduced target count matrix from Panel of Normals input file.\n"));
        std::unique_ptr<RowMajorMatrix> reducedPinv(f.readMatrix("/reduced_pon_pinv/block0_values"));
        if (!reducedPinv)
            throw RuntimeError(formatError("Failed to load inverse of reduced target count matrix from Panel of Normals input file.\n"));
        if (pinv->nCols != nTargets)
            badSize("/log_normals_pinv/block0_values");
        if (reducedPinv->nCols != nTargets)
            badSize("/reduced_pon_pinv/block0_values");
        if (reduced->nCols != nTargets || reduced->nRows != reducedPinv->nRows)
            badSize("/reduced_pon/block0_values");
        nSamples = pinv->nRows;
        rank = reducedPinv->nRows;
        logNormalsPinv.reset(new ColumnMajorMatrix(*pinv));
        // The stored {rank, targets} rows are the columns of the targets x rank matrix.
        reducedPon.reset(new ColumnMajorMatrix(nTargets, rank, reduced->toRowMajorArray()));
        reducedPonPinv.reset(new ColumnMajorMatrix(*reducedPinv));

        if (f.readDoubles("/log_normals_singular_values/block0_values", values)) {
            nSingular = (int32_t)values.size();
            singularValues = new double[values.size()];
            std::copy(values.begin(), values.end(), singularValues);
        }
        f.close();
    } catch (const hdf5::Error& e) {
        const int saved = errno;
        throw RuntimeError(formatError("%s: Failed to load file %s: %s\n", "CNV", redactSecrets(path).c_str(),
                                       saved ? strerror(saved) : e.what()));
    }
}

} // namespace cnv
