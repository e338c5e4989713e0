/*
 * Walks the text once and hands each piece to the callback as a pointer into it; "a,b," gives "a",
 * "b" and an empty piece.
 */
#include "algo/annotator/SplitFields.h"

bool splitFields(const char* text, size_t length, char delimiter,
                 const std::function<bool(const char*, size_t)>& piece)
{
    size_t from = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != delimiter)
            continue;
        if (!piece(text + from, i - from))
            return false;
        from = i + 1;
    }
    if (from < length)
        return piece(text + from, length - from);
    if (length > 0)
        return piece(text + length, 0);
    return true;
}
