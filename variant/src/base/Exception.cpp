/*
 * Stores the message and anchors each class's vtable here through its out-of-line destructor.
 */
#include "base/Exception.h"

Exception::Exception(const std::string& msg) : msg_(msg) {}
Exception::~Exception() = default;
const char* Exception::what() const noexcept { return msg_.c_str(); }
RuntimeError::~RuntimeError() = default;
InvalidArgument::~InvalidArgument() = default;
