// The computing engines of PairHMM: the forward-backward pair HMM of a read
// against a haplotype, in read-major (EngineRH) or haplotype-major (EngineHR)
// storage, single or double precision, scalar or vector (the "NEON" forms:
// SSE4.1, AVX2 or AVX-512 on x86-64, chosen at construction).
//
// Every engine of one precision returns the same bits for the same calls:
// each cell is one fixed expression and the final sums run in one order,
// whatever the storage or the lane count. Values are scaled by 2^120 and the
// scale is removed once from the result. Consecutive haplotypes of a read
// reuse the forward columns of their common prefix and the backward columns
// of their common suffix; the new columns are split evenly between the two
// directions, so a result depends on its predecessor only by rounding.
//
// Float engines keep cells in single precision and sum in double; a float
// result far below the read's likely range (under -64.12) may have
// underflowed and is recomputed by the caller with a double engine.
#pragma once

#include "algo/vcall/pairhmm/PairHMM.h"
#include "base/simd/SimdLevel.h"

#include <cstdint>
#include <memory>
#include <vector>

// The transition and prior values of one read position.
template <class T>
struct PairHMMPosition {
    T mm;   // match to match
    T gm;   // insertion or deletion to match
    T mi;   // match to insertion
    T ii;   // insertion to insertion
    T md;   // match to deletion
    T dd;   // deletion to deletion
    T pm;   // prior of a matching base
    T px;   // prior of a mismatching base
};

// What an engine remembers of the previous haplotype of the loaded read: its
// bases (owned by the caller, valid during the computation), how many of its
// leading forward columns and trailing backward columns stay valid, and the
// running sums of the forward ends by column and of the late starts by
// distance from the end, valid as far as those columns.
struct PairHMMHapMemory {
    const uint8_t* bases = nullptr;
    int32_t length = 0;
    int32_t prefixColumns = 0;
    int32_t suffixColumns = 0;
    std::vector<double> forwardEndSums;   // entry j: columns 1..j
    std::vector<double> lateStartSums;    // entry k: distances 1..k
    // Split every haplotype as if nothing were remembered (kept by forget).
    bool freshSplit = false;

    // Nothing stays valid; the sums keep their storage.
    void forget()
    {
        bases = nullptr;
        length = prefixColumns = suffixColumns = 0;
    }
};

template <class T>
class DiagonalEngine;

// What every engine of a precision shares: the scale, the read's lengths and
// the memory of the previous haplotype.
template <class T>
class EngineBase : public PairHMM::Engine {
public:
    using Value = T;
    void splitAsFresh() override { memory_.freshSplit = true; }
    static const T initialConstant;        // 2^120
    static const T log10InitialConstant;   // log10(2^120)

protected:
    // The lengths and scratch of init; forgets the previous haplotype.
    void initCommon(int32_t maxReadLength, int32_t maxHaplotypeLength, size_t scratchBytes);
    // setReadBase's bookkeeping: position 0 forgets the previous haplotype.
    void noteReadBase(int32_t readLength, int32_t i);

    PairHMMHapMemory memory_;
    bool positionsChanged_ = true;   // since the vector form last read them
    bool scalarStorage_ = true;      // false: the vector form keeps its own
};

// Read-major storage: one row per read position; the deletion chain runs
// along the inner loop.
template <class T>
class EngineRH : public EngineBase<T> {
public:
    EngineRH();
    ~EngineRH() override;
    void init(int32_t maxReadLength, int32_t maxHaplotypeLength, size_t scratchBytes) override;
    void setReadBase(int32_t readLength, int32_t i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                     uint8_t gapCont) override;
    double computeLikelihood(int32_t readLength, const uint8_t* readBases, int32_t n, const uint8_t* haplotype,
                             bool debug) override;

    // The values setReadBase stored for position i.
    PairHMMPosition<T> position(int32_t i) const;

private:
    struct Transitions {
        T mm, gm, mi, ii, md, dd;
    };
    struct Layout;
    void forward(int32_t readLength, const uint8_t* read, const uint8_t* hap, int32_t a, int32_t c);
    void backward(int32_t readLength, const uint8_t* read, const uint8_t* hap, int32_t n, int32_t from, int32_t to);

    std::vector<Transitions> trans_;
    std::vector<T> pm_, px_;
    int32_t rowLength_ = 0;
    // Rows 0..maxRead of maxHap + 1 columns; the backward rows are counted
    // from the read's end and their columns from the haplotype's end.
    std::vector<T> M_, Y_, bM_, bY_;
    std::vector<T> xRow_, bxRow_;   // the current insertion rows
};

// Haplotype-major storage: one column per haplotype position; the insertion
// chain runs along the inner loop as a running value.
template <class T>
class EngineHR : public EngineBase<T> {
public:
    EngineHR();
    ~EngineHR() override;
    void init(int32_t maxReadLength, int32_t maxHaplotypeLength, size_t scratchBytes) override;
    void setReadBase(int32_t readLength, int32_t i, uint8_t baseQual, uint8_t insQual, uint8_t delQual,
                     uint8_t gapCont) override;
    double computeLikelihood(int32_t readLength, const uint8_t* readBases, int32_t n, const uint8_t* haplotype,
                             bool debug) override;

    PairHMMPosition<T> position(int32_t i) const;

private:
    struct Layout;
    void forward(int32_t readLength, const uint8_t* read, const uint8_t* hap, int32_t a, int32_t c);
    void backward(int32_t readLength, const uint8_t* read, const uint8_t* hap, int32_t n, int32_t from, int32_t to);

    std::vector<T> mm_, gm_, mi_, ii_, md_, dd_, pm_, px_;
    int32_t columnLength_ = 0;
    // Columns 0..maxHap of maxRead + 1 read positions; the backward columns
    // are counted from the haplotype's end and their rows from the read's end.
    std::vector<T> M_, Y_, bM_, bY_;
    std::vector<T> xColumn_;   // insertion values of the previous column
    std::vector<T> xLast_;     // insertion values of the last read row
};

// The vector form of a storage class (EngineRH or EngineHR): its read loading,
// then computation along anti-diagonals of stripes of read rows, one row per
// lane, so no lane waits for another; the cells and sums are those of the
// scalar form. Without vector instructions it runs the scalar form.
template <class Scalar>
class EngineNEON : public Scalar {
public:
    using T = typename Scalar::Value;
    // The best level of the processor, or at most the given one.
    EngineNEON();
    explicit EngineNEON(SimdLevel level);
    ~EngineNEON() override;
    void init(int32_t maxReadLength, int32_t maxHaplotypeLength, size_t scratchBytes) override;
    double computeLikelihood(int32_t readLength, const uint8_t* readBases, int32_t n, const uint8_t* haplotype,
                             bool debug) override;
    // The instruction set in use (NONE: the scalar form).
    SimdLevel level() const { return level_; }

private:
    SimdLevel level_;
    std::unique_ptr<DiagonalEngine<T>> vector_;
};

template <class T>
using EngineRHNEON = EngineNEON<EngineRH<T>>;
template <class T>
using EngineHRNEON = EngineNEON<EngineHR<T>>;
