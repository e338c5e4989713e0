/*
 * Writes the copy-number stage's matrices, lists and tables as tab-separated text, and reads
 * read-count tables back into a TargetWeightMatrix. Output goes through TextWriter, which collects
 * text in memory and puts the finished file in place when close is called, so each writing
 * function ends with that call. Input goes line by line through ReadCountParser, whether it comes
 * from a file or from text in memory, and finish then builds the matrix. Targets are half-open
 * with 0-based starts in memory; writeReadCounts keeps that start, while the target lists and
 * tangent results add one.
 */
#include "algo/cnv/TextFiles.h"

#include "algo/cnv/CnvDebug.h"
#include "algo/cnv/PanelOfNormals.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/io/TextFileReader.h"
#include "readdata/io/TextFileWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace cnv {

namespace {

// A text file written in pieces through one buffer; every failure is the
// writers' RuntimeError.
class TextWriter {
public:
    // Written under a temporary name that close puts into place (with the
    // run's other outputs when the run claims the name). tag leads the
    // messages of a failed close or commit.
    explicit TextWriter(const std::string& path, const std::string& tag = "CNV") : tag_(tag)
    {
        if (!out_.tryOpen(path))
            throw RuntimeError(formatError("%s: Failed to open file %s: %s\n", "CNV", redactSecrets(path).c_str(),
                                           strerror(errno)));
    }

    std::string& buffer()
    {
        // Flushing happens only here and in close, so writers ask for the buffer again for each
        // row; holding one reference for a whole table would keep all of it in memory. A row is
        // never split by this check, and the buffer may pass 1 MiB by the length of what is
        // appended.
        if (buffer_.size() >= (1 << 20))
            flush();
        return buffer_;
    }

    void close()
    {
        // The order matters: the remaining text must be handed over before the file is closed, and
        // only a file that closed without error is committed under its final name.
        flush();
        if (const int e = out_.tryClose())
            throw RuntimeError(formatError("%s: Failed to close file %s: %s\n", tag_.c_str(),
                                           redactSecrets(out_.path()).c_str(), strerror(e)));
        if (const int e = out_.tryCommit())
            throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", tag_.c_str(),
                                           redactSecrets(out_.path()).c_str(), strerror(e)));
    }

private:
    void flush()
    {
        out_.write(buffer_);
        buffer_.clear();
    }

    TextFileWriter out_;
    std::string tag_;
    std::string buffer_;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view line)
{
    // Carriage returns count as blank, so lines ending in \r\n parse like those ending in \n. Tabs
    // do too, so empty fields at the end of a line disappear before it is split.
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back()))
        line.remove_suffix(1);
    return line;
}

void splitTabs(std::string_view line, std::vector<std::string>& fields)
{
    fields.clear();
    for (;;) {
        const size_t tab = line.find('\t');
        // Without a further tab, find gives npos and substr takes the whole rest. The result has
        // one field more than there are tabs, and an empty line gives one empty field, so
        // fields[0] exists for the caller.
        fields.emplace_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return;
        line.remove_prefix(tab + 1);
    }
}

} // namespace

void Matrix::writeText(const std::string& path) const
{
    writeText(path, std::string(), nullptr);
}

void Matrix::writeText(const std::string& path, const std::string& header) const
{
    writeText(path, header, nullptr);
}

void Matrix::writeText(const std::string& path, const std::string& header,
                       const std::vector<std::string>* rowNames) const
{
    TextWriter out(path);
    if (!header.empty())
        out.buffer().append(header).push_back('\n');
    for (int i = 0; i < nRows; ++i) {
        std::string& b = out.buffer();
        // A row without a name, because the list is short or the entry is empty, starts directly
        // with its first value and gets no leading tab.
        if (rowNames && i < (int)rowNames->size() && !(*rowNames)[i].empty())
            b.append((*rowNames)[i]).push_back('\t');
        for (int j = 0; j < nCols; ++j) {
            if (j > 0)
                b.push_back('\t');
            // The value is fetched through the virtual get, so this writer works for whatever
            // layout the matrix class uses.
            appendGeneral(b, get(i, j));
        }
        b.push_back('\n');
    }
    out.close();
}

void TargetWeightMatrix::writeReadCounts(const std::string& path) const
{
    TextWriter out(path);
    std::string& head = out.buffer();
    // The parser skips the two lines starting with # and recognises the header by its first field,
    // contig, so changing that word would make the table unreadable to it.
    head.append("##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname");
    for (const char* s : sampleNames)
        head.append("\t").append(s);
    head.push_back('\n');
    for (int i = 0; i < nRows; ++i) {
        std::string& b = out.buffer();
        // Needs one target per row; the start is written as stored, so reading the table back
        // takes oneBasedStarts = false.
        const IntervalList::Target* t = targets[i];
        appendFormat(b, "%s\t%d\t%d\t%s\t", t->contig, (int)t->start, (int)t->end, t->name.c_str());
        for (int j = 0; j < nCols; ++j) {
            if (j > 0)
                b.push_back('\t');
            appendGeneral(b, rows[i][j]);
        }
        b.push_back('\n');
    }
    out.close();
}

namespace {

// The read-count table, fed line by line.
class ReadCountParser {
public:
    ReadCountParser(bool oneBasedStarts, TargetWeightMatrix::Cells cells, const std::string& source,
                    const std::string& owner)
        : oneBasedStarts_(oneBasedStarts), cells_(cells), source_(source), owner_(owner),
          labels_(std::make_shared<LabelStore>())
    {
    }

    void line(std::string_view line)
    {
        // Counted before any line is skipped, so the numbers in messages match the lines of the
        // input.
        ++lineNumber_;
        if (!line.empty() && line[0] == '#')
            return;
        splitTabs(trim(line), fields_);
        if (fields_[0] == "contig") {
            // Four target columns and at least one sample are required.
            if (fields_.size() < 5)
                throw RuntimeError(formatError("Incomplete header in the input file."));
            // A further header line adds its samples to those already known instead of replacing
            // them, and the data lines after it need the larger number of fields.
            for (size_t f = 4; f < fields_.size(); ++f)
                samples_.push_back(labels_->keep(fields_[f]));
            headerSeen_ = true;
            return;
        }
        if (!headerSeen_)
            throw RuntimeError(formatError("Ill-constructed input data file."));
        const size_t columns = samples_.size();
        // With 2 samples a line needs 6 fields. Longer lines are accepted and the surplus fields
        // ignored; blank lines have one field and are skipped here once a header was seen.
        if (fields_.size() < 4 + columns) {
            // Skipped as the format says; kept so that a target list that
            // then differs can be explained.
            if (shortLine_.line == 0)
                shortLine_ = {lineNumber_, (int)fields_.size(), (int)(4 + columns)};
            return;
        }
        uint32_t start = 0, end = 0;
        // The count tables take "0x" hexadecimal and leading-0 octal too.
        if (parseWholeUInt32(fields_[1], 0, start) != 0)
            throw bad("start", fields_[1]);
        if (parseWholeUInt32(fields_[2], 0, end) != 0)
            throw bad("stop", fields_[2]);
        // Only the start changes: a one-based, inclusive 101 to 200 becomes the half-open [100,
        // 200), whose end is already 200.
        if (oneBasedStarts_)
            start -= 1;
        std::vector<double> row(columns);
        for (size_t j = 0; j < columns; ++j)
            row[j] = cell(fields_[4 + j]);
        // The target and its values are added together, after every field has parsed, so both
        // lists keep the same length and order.
        targets_.push_back(labels_->newTarget(fields_[0], start, end, fields_[3]));
        rowValues_.push_back(std::move(row));
    }

    TargetWeightMatrix* finish()
    {
        if (targets_.empty())
            throw RuntimeError(formatError("Incorrect input target weights file."));
        // A later header widens the table: earlier rows are padded with zeros.
        const int columns = (int)samples_.size();
        std::vector<double*> rows;
        rows.reserve(rowValues_.size());
        for (const std::vector<double>& r : rowValues_) {
            // The parentheses zero the array before the copy. If one header names 2 samples and a
            // later one adds a third, rows read in between hold 2 values and get 0 in the third
            // column.
            double* row = new double[columns]();
            std::copy(r.begin(), r.end(), row);
            rows.push_back(row);
        }
        // The matrix adopts the arrays, with its medians not yet computed. Samples, targets and
        // label store are moved out of the parser, so finish can be called only once.
        auto* m = new TargetWeightMatrix((int)rows.size(), columns, rows);
        m->sampleNames = std::move(samples_);
        m->targets = std::move(targets_);
        // The sample names and targets point into this store, so the matrix has to hold it for as
        // long as they are used.
        m->labels = std::move(labels_);
        m->firstShortLine = shortLine_;
        return m;
    }

private:
    RuntimeError bad(const char* what, const std::string& field, const char* why = "") const
    {
        return RuntimeError(formatError("%s: invalid %s \"%s\" on line %d of %s%s\n", owner_.c_str(), what,
                                        field.c_str(), lineNumber_, source_.c_str(), why));
    }

    // A count past 2^32, a negative one or a ratio that is not finite would
    // reach the panel's 64-bit totals and logarithms as garbage.
    double cell(const std::string& field) const
    {
        double v = 0;
        const bool ratios = cells_ == TargetWeightMatrix::Cells::kRatios;
        const char* what = ratios ? "log2 ratio" : "count";
        if (parseWholeDouble(field.c_str(), v) != 0)
            throw bad(what, field);
        // Written as a negated range test so that NaN, which fails every comparison, is rejected
        // too. Both bounds are allowed: 0 and 4294967296 pass, -1 does not.
        if (!ratios && !(v >= 0 && v <= 4294967296.0))
            throw bad(what, field, ": a read count from 0 to 4294967296 is required");
        // The same negated form catches NaN, and infinity fails the limit, so no separate test for
        // finite values is needed.
        if (ratios && !(std::fabs(v) <= 1e6))
            throw bad(what, field, ": a finite log2 ratio from -1e6 to 1e6 is required");
        return v;
    }

    bool oneBasedStarts_;
    TargetWeightMatrix::Cells cells_;
    std::string source_;
    std::string owner_;
    int lineNumber_ = 0;
    // Its line stays 0 until a short line is met; real line numbers start at 1, so 0 can stand for
    // none.
    TargetWeightMatrix::ShortLine shortLine_;
    std::shared_ptr<LabelStore> labels_;
    // Pointers into labels_, as are the entries of targets_.
    std::vector<const char*> samples_;
    TargetWeightMatrix::Targets targets_;
    std::vector<std::vector<double>> rowValues_;
    // Kept between lines so that the vector's capacity is reused.
    std::vector<std::string> fields_;
    bool headerSeen_ = false;
};

} // namespace

TargetWeightMatrix* TargetWeightMatrix::readReadCounts(const std::string& path, bool oneBasedStarts, Cells cells,
                                                       const std::string& owner)
{
    TextFileReader in(owner, path);
    // The path is redacted before it becomes the source name, because the parser puts that name
    // into its messages as it stands.
    ReadCountParser parser(oneBasedStarts, cells, redactSecrets(path), owner);
    for (std::string line; in.next(line);)
        parser.line(line);
    return parser.finish();
}

TargetWeightMatrix* TargetWeightMatrix::parseReadCounts(std::string_view text, bool oneBasedStarts, Cells cells,
                                                        const std::string& source)
{
    ReadCountParser parser(oneBasedStarts, cells, source, "CNV");
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        parser.line(text.substr(0, newline));
        // Removes the newline along with the line, so a final newline does not produce an extra
        // empty line, and a last line without one is still parsed.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    return parser.finish();
}

void writeTargetList(const std::string& path, const TargetWeightMatrix::Targets& targets)
{
    TextWriter out(path);
    // The start becomes one-based while the end stays: [100, 200) is written as 101 and 200.
    for (const IntervalList::Target* t : targets)
        appendFormat(out.buffer(), "%s\t%u\t%u\t%s\n", t->contig, t->start + 1, t->end, t->name.c_str());
    out.close();
}

void writeValueList(const std::string& path, const double* values, int count)
{
    TextWriter out(path);
    for (int i = 0; i < count; ++i) {
        std::string& b = out.buffer();
        appendGeneral(b, values[i]);
        b.push_back('\n');
    }
    out.close();
}

void writeTextFile(const std::string& path, const std::string& text, const std::string& tag)
{
    TextWriter out(path, tag);
    out.buffer().append(text);
    out.close();
}

void PanelOfNormals::dump(const std::string& prefix) const
{
    logNormalsPinv->writeText(prefix + "_inverse.txt");
    reducedPon->writeText(prefix + "_reduced_counts.txt");
    reducedPonPinv->writeText(prefix + "_reduced_counts_inverse.txt");
    // A count of zero or less gives an empty file rather than a missing one. The same holds below
    // for absent variances, log-normals and normalized counts, whereas the three matrices above
    // must be present.
    writeValueList(prefix + "_singular.txt", singularValues.get(), nSingular > 0 ? nSingular : 0);
    writeValueList(prefix + "_targetVar.txt", targetVariances.get(), targetVariances ? nTargets : 0);
    // The factor list may be shorter than the number of targets, so the smaller count keeps the
    // read inside it.
    writeValueList(prefix + "_targetFactor.txt", targetFactors.data(),
                   std::min<int>(nTargets, (int)targetFactors.size()));
    static const TargetWeightMatrix::Targets none;
    writeTargetList(prefix + "_logNormTargetList.txt", logNormals ? logNormals->targets : none);
    writeTargetList(prefix + "_rawTargetList.txt", rawTargets);
    writeTargetList(prefix + "_targetList.txt", normalizedCounts ? normalizedCounts->targets : none);
}

void TangentResult::writeTangentResult(const std::string& prefix, bool debug) const
{
    std::vector<std::string> names;
    names.reserve(input->targets.size());
    // Each name already holds four tab-separated columns, so together with the tab that writeText
    // adds, the values line up under the fifth header column. Names are matched to rows by
    // position, so the written matrices must keep the target order of input.
    for (const IntervalList::Target* t : input->targets)
        names.push_back(formatText("%s\t%u\t%u\t%s", t->contig, t->start + 1, t->end, t->name.c_str()));
    std::string header = "contig\tstart\tstop\tname\t";
    // Only the first sample's name goes into the header.
    if (!input->sampleNames.empty())
        header += input->sampleNames[0];
    tangentNormalized->writeText(prefix + ".tn.tsv", header, &names);
    if (debug) {
        betaHats->writeText(prefix + ".betaHats.txt");
        preTangent->writeText(prefix + ".preTangent.txt", header, &names);
    }
}

} // namespace cnv
