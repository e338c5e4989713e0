/*
 * Builds the binary fields of a model file by shifting bytes out of unsigned values, low byte
 * first, so the result is the same on a host of either byte order.
 */
#include "algo/umi/UmiModelBytes.h"

#include "base/Exception.h"

#include <cstring>

std::string le32(int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[(size_t)i] = (char)(uint8_t)((uint32_t)v >> (8 * i));
    return s;
}

std::string le64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i)
        s[(size_t)i] = (char)(uint8_t)(bits >> (8 * i));
    return s;
}

// For "ab" the stored length is 3, the two letters and the NUL.
std::string nameField(const std::string& name) { return le32((int32_t)name.size() + 1) + name + std::string(1, '\0'); }

std::string messageOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "";
}
