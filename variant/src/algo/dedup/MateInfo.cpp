/*
 * Anchors the abstract source's virtual destructor in one translation unit.
 */
#include "algo/dedup/MateInfo.h"

MateInfoBase::~MateInfoBase() = default;
