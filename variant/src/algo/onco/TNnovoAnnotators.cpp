// The Kaltrin caller's annotator set.
#include "algo/onco/TNnovoAnnotators.h"

AnnotationContextTNnovo::~AnnotationContextTNnovo() = default;

// These flags are process-wide and start off; being atomic, they allow concurrent access without
// data races.
std::atomic<bool> TNnovoAnnotatorTraces::depth{false};
std::atomic<bool> TNnovoAnnotatorTraces::qualSum{false};
std::atomic<bool> TNnovoAnnotatorTraces::position{false};
