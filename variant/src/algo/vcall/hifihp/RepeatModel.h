// The repeat-length model: for a repeat context (RepeatUtils::Code) with a
// count of copies in the reference, one value per copy count a read may
// show (0 to 3 * count - 1). As built by RepeatModel the values are phred
// probabilities with -1 for counts outside the learned range; after load
// they are log10 probabilities, and any value above 1.0 (2.0 as placed)
// marks a count without a value yet.
//
// Text form, one line per entry: context, tab, count, tab, "10", tab, "10",
// then "index:value" items (values >= 0 only; the first after a tab, the
// others after commas) with six decimals, then a newline.
#pragma once

#include "algo/vcall/hifihp/RepeatUtils.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class IOHandle;

namespace RepeatUtils {

class Model {
public:
    std::unordered_map<Code, std::vector<double>> entries;
    // Unit key -> lowest and highest count of its flank-0 entries (by load).
    std::unordered_map<uint32_t, std::pair<int32_t, int32_t>> unitRanges;
    // Largest flank among the entries loaded.
    uint32_t maxFlank = 0;
    // Why the last load refused the text (a value that is not finite), or empty.
    std::string problem;

    // Writes the entries in textOrder. True when the handle reports no
    // error afterwards.
    bool write(IOHandle* out) const;
    // The text of write.
    std::string text() const;

    // Reads every line (lines that do not parse are skipped; an entry's
    // listed indexes replace its values by -0.1 times the written ones),
    // then completes the model. False when reading fails or a value is not
    // a finite number (problem says which). A text whose
    // entries would hold more values than a budget of 4 Mi values plus 256
    // per byte read is cut there: the lines and gap fills beyond it are
    // skipped, so that a small hostile text cannot take gigabytes.
    bool load(IOHandle* in);
    // The line step of load: one line of n bytes (its newline included when
    // present, a NUL at n or before). False when the line was skipped.
    bool readLine(const char* line, size_t n);
    // Fills the gaps between flank-0 counts of a unit (when flanked entries
    // exist) and smooths every entry level by level: interpolation between
    // set values, the parent's differences, then linear extrapolation.
    void complete();

    struct Match {
        const std::vector<double>* values = nullptr;
        int32_t last = 0;    // values->size() - 1
        int32_t shift = 0;   // added to an observed count before indexing
        // The value for a read showing observed copies, index clamped.
        double at(int64_t observed) const;
    };
    // The entry for the code (at the model's max flank) and allele count b:
    // b is moved into the unit's count range (shift records by how much;
    // with max flank 0 a count outside the range finds nothing), then the
    // code and its parents down to flank 0 are tried. False when none.
    bool lookup(Code code, int32_t b, Match& match) const;

private:
    // Values allowed and held during a load; budget 0: no limit.
    uint64_t valueBudget_ = 0;
    uint64_t valuesHeld_ = 0;

    // Makes room for n values under the budget; false when it is spent.
    bool charge(uint64_t n);
    void fillGaps();
    void smooth(std::vector<double>& v, uint32_t k, const std::vector<double>* parent);
};

}  // namespace RepeatUtils
