/*
 * Turns SV candidates into feature rows, moves those rows to and from CSV text, and scores them. A
 * row is filled either from a candidate's junction or from a table line; featureVector then lays
 * it out in a fixed ten-column order, and predict keeps the selected columns as one matrix line
 * per row. Scores carry no row identity and are matched to rows purely by position, so building
 * the matrix and writing the predictions back both choose their rows through chosenRows.
 */
#include "algo/sv/longread/CandidateModel.h"

#include "algo/sv/longread/SvCandidate.h"
#include "algo/vmodel/gbm/GbmPredictor.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/io/TextFileReader.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

// The rows predict scores, in scoring order.
std::vector<CandidateModel::CandidateData*> chosenRows(std::deque<CandidateModel::CandidateData>& rows, bool byFlag)
{
    // Pointers into the caller's deque, so writing through them changes its rows; they must not
    // outlive those rows.
    std::vector<CandidateModel::CandidateData*> chosen;
    if (!byFlag) {
        for (CandidateModel::CandidateData& r : rows)
            chosen.push_back(&r);
        return chosen;
    }
    // Two passes group the rows instead of keeping table order: flags 7, 1, 0, 7, 1 yield the
    // second, fifth, first and fourth row.
    for (int32_t flag : {1, 7})
        for (CandidateModel::CandidateData& r : rows)
            if (r.flag == flag)
                chosen.push_back(&r);
    return chosen;
}

} // namespace

const char CandidateModel::kCsvHeader[] =
    "flag,label,type,len,cnt,dp,var_pos0,var_pos1,var_svlen,var_pos0_r,var_pos1_r,var_svlen_r,predict";

void CandidateModel::CandidateData::write(std::string& out) const
{
    // The column order here has to agree with kCsvHeader and with the index tables in parse.
    appendFormat(out, "%d,%s,%d,%d,%d,%d,%f,%f,%f,%f,%f,%f,%d\n", flag, label.c_str(), type, len, cnt, dp, var_pos0,
                 var_pos1, var_svlen, var_pos0_r, var_pos1_r, var_svlen_r, predict);
}

bool CandidateModel::CandidateData::parse(const std::string& line, std::string* broken)
{
    auto reject = [broken](const std::string& reason) {
        if (broken)
            *broken = reason;
        else
            fprintf(stderr, "parse candidate data failed due to %s\n", reason.c_str());
        return false;
    };
    std::vector<std::string> fields;
    size_t start = 0;
    // Empty fields are kept, so "a,,b" gives three; the piece after the last comma is added behind
    // the loop.
    for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(line.substr(start, comma - start));
    fields.push_back(line.substr(start));
    // Tested before any indexing, since column 12 is read below; columns beyond the thirteenth are
    // ignored.
    if (fields.size() < 13)
        return reject("column size " + std::to_string(fields.size()));
    int32_t* const ints[] = {&flag, &type, &len, &cnt, &dp, &predict};
    // Pairs with ints by position: predict, the sixth pointer, takes column 12. Column 1 is the
    // label and columns 6 to 11 are the doubles.
    const size_t intColumns[] = {0, 2, 3, 4, 5, 12};
    double* const doubles[] = {&var_pos0, &var_pos1, &var_svlen, &var_pos0_r, &var_pos1_r, &var_svlen_r};
    // A number that does not read whole would silently become 0.
    for (size_t i = 0; i < 6; ++i) {
        int v = 0;
        if (parseWholeInt(fields[intColumns[i]].c_str(), INT_MIN, INT_MAX, v) != 0)
            return reject("column " + std::to_string(intColumns[i]) + " " + fields[intColumns[i]]);
        *ints[i] = v;
    }
    // "nan" and "inf" read as the writer prints them: a candidate of one
    // read has no spread.
    for (size_t i = 0; i < 6; ++i)
        if (parseWholeDouble(fields[6 + i].c_str(), *doubles[i]) != 0)
            return reject("column " + std::to_string(6 + i) + " " + fields[6 + i]);
    // Set last, so a refused line keeps the old label, though some numbers may already be
    // replaced; a row that failed to parse should be dropped.
    label = fields[1];
    return true;
}

void makeFeatureRow(const SvContigs& contigs, int32_t maxSvSize, const SVCandidate& c,
                    CandidateModel::CandidateData& row)
{
    const int32_t tid = c.bnds[0].tid;
    const char* contig = tid >= 0 && (size_t)tid < contigs.list.size() ? contigs.list[(size_t)tid].name : "*";
    row.label.clear();
    appendFormat(row.label, "%s:%d-%d", contig, (int32_t)c.bnds[0].pos, (int32_t)c.bnds[1].pos);
    row.type = 0;
    // Without a split the length stays what the caller's row held, 0 in a fresh one.
    if (c.isSplit) {
        row.len = maxSvSize;
        if (c.bnds[0].tid == c.bnds[1].tid && c.bnds[0].ori != c.bnds[1].ori) {
            // With a maxSvSize of 1000, d = 10 and c.len = 300 give an insertion of 290, while d =
            // 500 and c.len = 20 give type 0 with length 480. A d of 1000 or more that c.len does
            // not exceed keeps maxSvSize.
            const int32_t d = (int32_t)(c.bnds[1].pos - c.bnds[0].pos);
            if (c.len > d) {
                row.len = c.len - d;
                row.type = 1;
            } else if (d < maxSvSize) {
                row.len = d - c.len;
            }
        }
    }
    row.cnt = c.cnt;
    const uint64_t depths[] = {c.cov_near[0], c.cov_near[1], c.cov_far[0], c.cov_far[1], c.cov_mid};
    uint64_t sum = 0, nonZero = 0;
    // Zeros count in neither sum nor divisor: 30, 0, 20, 0, 10 give 60 / 3 = 20, not 12.
    for (uint64_t d : depths) {
        sum += d;
        nonZero += d != 0;
    }
    row.dp = nonZero ? (int32_t)(sum / nonZero) : 0;
    row.var_pos0 = c.var_pos0;
    row.var_pos1 = c.var_pos1;
    row.var_svlen = c.var_svlen;
    // Guards the divisions; otherwise the ratios keep their earlier values, 0 in a fresh row.
    if (row.len > 0) {
        row.var_pos0_r = c.var_pos0 / row.len;
        row.var_pos1_r = c.var_pos1 / row.len;
        row.var_svlen_r = c.var_svlen / row.len;
    }
}

void featureVector(const CandidateModel::CandidateData& row, double out[10])
{
    // Feature::index picks from this array, so its order must follow defaultFeatureNames().
    const double v[10] = {(double)row.type, (double)row.len, (double)row.cnt, (double)row.dp, row.var_pos0,
                          row.var_pos1,     row.var_svlen,   row.var_pos0_r,  row.var_pos1_r, row.var_svlen_r};
    std::copy(v, v + 10, out);
}

void assignPredictions(std::deque<CandidateModel::CandidateData>& rows, const std::vector<double>& scores,
                       bool byFlag)
{
    const std::vector<CandidateModel::CandidateData*> chosen = chosenRows(rows, byFlag);
    // A score of exactly 0.5 gives 0.
    for (size_t i = 0; i < chosen.size() && i < scores.size(); ++i)
        chosen[i]->predict = scores[i] > 0.5 ? 1 : 0;
}

void CandidateModel::predict(std::deque<CandidateData>& rows, bool byFlag) const
{
    const std::vector<CandidateData*> chosen = chosenRows(rows, byFlag);
    std::vector<double> scores;
    if (!booster_) {
        scores.assign(chosen.size(), 1.0);
    } else {
        const size_t cols = features.size();
        std::vector<double> matrix;
        matrix.reserve(chosen.size() * cols);
        double v[10];
        for (const CandidateData* r : chosen) {
            featureVector(*r, v);
            for (const Feature& f : features)
                matrix.push_back(v[f.index]);
        }
        // One row at a time is what the predictor does anyway: one thread.
        booster_->predict(matrix.data(), chosen.size(), cols, scores);
    }
    assignPredictions(rows, scores, byFlag);
}

bool readCandidateRows(const std::string& path, std::deque<CandidateModel::CandidateData>& rows)
{
    if (access(path.c_str(), R_OK) != 0)
        throw InvalidArgument("LongReadSV: can't open signature align file " + redactSecrets(path));
    TextFileReader in("LongReadSV", path);
    in.keepCarriageReturns();
    std::string line;
    while (in.next(line)) {
        const int index = (int)in.lineNumber() - 1;
        // The writer ends every line: a line without its end, too few
        // columns or a number that is not one mean a cut or damaged table,
        // whose rows would train a model on part of the data.
        if (!in.lineEnded())
            in.fail("Incomplete line (without EOL)");
        if (index == 0) {
            if (line != CandidateModel::kCsvHeader) {
                fprintf(stderr, "Mismatched header\n");
                return false;
            }
            continue;
        }
        CandidateModel::CandidateData row;
        std::string broken;
        if (!row.parse(line, &broken))
            in.fail("parse candidate data failed due to " + broken);
        // Rows of earlier lines are already in the caller's deque when a later line throws.
        rows.push_back(std::move(row));
    }
    return true;
}
