// A failure whose text is printed as it is.
#pragma once

#include "base/Exception.h"

// A run-time failure whose text the top-level handler prints without the
// "Error: " prefix every other failure line gets.
class PlainRuntimeError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};
