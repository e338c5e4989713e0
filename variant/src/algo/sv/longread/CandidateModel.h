// The gradient-boosting model that scores long-read SV candidates, with its
// model file: a header line and one JSON object (id, version, selected
// features, other options and the booster's LightGBM text) inside the
// program's model-file container; the candidates' feature rows, their CSV
// tables and their scoring.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class GbmPredictor;
struct SVCandidate;
struct SvContigs;

class CandidateModel {
public:
    // One candidate's features, with its label text, truth flag and score.
    struct CandidateData {
        std::string label;   // "contig:pos0-pos1" of the first end's contig
        int32_t type = 0;    // 1 insertion, 0 anything else
        int32_t len = 0;
        int32_t cnt = 0;
        int32_t dp = 0;
        double var_pos0 = 0, var_pos1 = 0, var_svlen = 0;
        double var_pos0_r = 0, var_pos1_r = 0, var_svlen_r = 0;
        int32_t flag = 0;    // truth-matching bits of training rows
        int32_t predict = 0;

        // The CSV line with its line feed.
        void write(std::string& out) const;
        // Fills the row from a CSV line without line feed. False when the
        // line has fewer than 13 columns or a number column does not read
        // whole (an integer column as int32): the reason goes to broken,
        // or without it in a message on standard error.
        bool parse(const std::string& line, std::string* broken = nullptr);
    };

    // The CSV tables' first line (without line feed).
    static const char kCsvHeader[];

    struct Feature {
        int32_t index;      // into defaultFeatureNames()
        bool categorical;
    };

    // The highest version read, and the version written.
    static constexpr uint64_t kVersion = 20220801;

    // Empty id, version 0, all ten features, no booster.
    CandidateModel();
    ~CandidateModel();
    CandidateModel(const CandidateModel&) = delete;
    CandidateModel& operator=(const CandidateModel&) = delete;

    // The ten feature columns, in column order; "type" is categorical.
    static const std::vector<std::string>& defaultFeatureNames();

    // Selects the default features named in names, in default order; all of
    // them for an empty set.
    void setFeatures(const std::set<std::string>& names);

    // Fills a fresh model from a model file. Throws RuntimeError "LongReadSV:
    // ..." for an unreadable container, bad JSON, a missing or mistyped key,
    // an unsupported version or a booster text the predictor refuses.
    void loadModel(const std::string& path);
    // The same from the file's JSON text (path only names it in messages).
    void loadModelJson(const std::string& path, const std::string& text);
    // Writes the model file. Throws RuntimeError when it cannot be written.
    void saveModel(const std::string& path) const;

    // Scores rows with the booster (1.0 each without one) and sets their
    // predict to score > 0.5: every row, or with byFlag the rows of flag 1
    // then those of flag 7, the others untouched. Throws InvalidArgument
    // when the booster's feature count is not the selection's.
    void predict(std::deque<CandidateData>& rows, bool byFlag) const;

    // Takes the booster's LightGBM text; throws RuntimeError when the
    // predictor refuses it.
    void setBooster(const std::string& text);
    const GbmPredictor* booster() const { return booster_.get(); }

    std::string model_id;
    uint64_t model_version = 0;
    std::vector<Feature> features;
    std::unordered_map<std::string, std::string> other_options;

private:
    std::unique_ptr<GbmPredictor> booster_;
};

// The row of a candidate: kind and length from the junction geometry
// (breakends get maxSvSize), dp the mean of the non-zero depths, the spreads
// and their ratios to the length.
void makeFeatureRow(const SvContigs& contigs, int32_t maxSvSize, const SVCandidate& c,
                    CandidateModel::CandidateData& row);

// The ten features of a row in default-name order.
void featureVector(const CandidateModel::CandidateData& row, double out[10]);

// Sets predict to score > 0.5 for the rows that were scored, in the order
// predict chose them (all rows, or flag 1 then flag 7 with byFlag).
void assignPredictions(std::deque<CandidateModel::CandidateData>& rows, const std::vector<double>& scores,
                       bool byFlag);

// Appends the rows of a CSV table in file order. False, after its message on
// standard error, for a header that is not kCsvHeader. Throws InvalidArgument
// "LongReadSV: can't open signature align file <path>" when it cannot be
// opened, and TextFileReader's RuntimeError for a directory or binary bytes
// and, naming file and line, for a cut or damaged table: a line without its
// line feed ("Incomplete line (without EOL)") or a row that does not parse
// ("parse candidate data failed due to <reason>").
bool readCandidateRows(const std::string& path, std::deque<CandidateModel::CandidateData>& rows);
