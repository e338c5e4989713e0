// Bytes of UMI model files as the tests write them, and the message of a
// failing call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Little-endian int32 and double.
std::string le32(int32_t v);
std::string le64(double v);
// The class name field: length with the NUL, the name, the NUL.
std::string nameField(const std::string& name);
// The message of the InvalidArgument fn throws ("" for none; another
// exception fails the test).
std::string messageOf(const std::function<void()>& fn);
