/*
 * Scans up to the first telling byte; unsigned comparison lets bytes from 0x80 pass as text.
 */
#include "base/BinaryBytes.h"

#include <cstdint>

bool hasBinaryBytes(const char* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = (uint8_t)data[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return true;
    }
    return false;
}
