// The copy-number code's plain text lists: targets (1-based inclusive
// coordinates) and values, one per line. RuntimeError on a failed write.
#pragma once

#include "algo/cnv/TargetWeightMatrix.h"

#include <string>

namespace cnv {

void writeTargetList(const std::string& path, const TargetWeightMatrix::Targets& targets);
void writeValueList(const std::string& path, const double* values, int count);
// The whole text; tag leads the message of a failed close.
void writeTextFile(const std::string& path, const std::string& text, const std::string& tag);

} // namespace cnv
