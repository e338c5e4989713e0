/*
 * Sizes the storage that the engines share and clears what memory_ keeps whenever the length
 * limits or the read change.
 */
#include "algo/vcall/pairhmm/PairHMMEngine_internal.h"

using namespace pairhmm;

template <class T>
const T EngineBase<T>::initialConstant = kInitialConstant<T>;
template <class T>
const T EngineBase<T>::log10InitialConstant = kLog10InitialConstant<T>;

template <class T>
void EngineBase<T>::initCommon(int32_t maxReadLength, int32_t maxHaplotypeLength, size_t scratchBytes)
{
    ALWAYS_ASSERT(maxReadLength >= 0 && maxHaplotypeLength >= 0);
    this->maxReadLength_ = maxReadLength;
    this->maxHaplotypeLength_ = maxHaplotypeLength;
    growTo(this->scratch_, scratchBytes);
    // One entry per haplotype column, from 0 to the maximum length inclusive.
    growTo(memory_.forwardEndSums, size_t(maxHaplotypeLength) + 1);
    growTo(memory_.lateStartSums, size_t(maxHaplotypeLength) + 1);
    memory_.forget();
    positionsChanged_ = true;
}

template <class T>
void EngineBase<T>::noteReadBase(int32_t readLength, int32_t i)
{
    ALWAYS_ASSERT(i >= 0 && i < readLength && readLength <= this->maxReadLength_);
    // Base 0 marks a new read, so a read has to be entered from base 0: setting a later base alone
    // does not clear memory_.
    if (i == 0)
        memory_.forget();
    positionsChanged_ = true;
}

template class EngineBase<float>;
template class EngineBase<double>;
