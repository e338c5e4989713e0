/*
 * Parses one replacement text into an old ID, a new ID and a full set of @RG fields, then applies
 * it in two places. The modifier swaps the fields of the matching header line, and the transform
 * it creates moves records to the new ID. Both act on a single input number, so an equal ID in
 * another input stays as it is.
 */
#include "readdata/reads/ReadGroupModifier.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/bam1.h"

#include <cerrno>
#include <cstring>

using variant::bam1_t;

std::string unescapeOptionText(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\') {
            out += *p;
            continue;
        }
        // At the end of the text p[1] is the terminating zero, which takes the default branch, so
        // p never steps past it.
        switch (p[1]) {
        case 't': out += '\t'; ++p; break;
        case 'n': out += '\n'; ++p; break;
        case 'r': out += '\r'; ++p; break;
        case '\\': out += '\\'; ++p; break;
        // Any other escape keeps its backslash rather than cutting the text.
        default: out += '\\'; break;
        }
    }
    return out;
}

ReadGroupModifier::ReadGroupModifier(const char* text, int32_t input) : inputIndex(input)
{
    if (!text)
        throw InvalidArgument(formatError("%s: Empty option\n", "replace_rg"));
    optionText = unescapeOptionText(text);
    // The split is at the first "=", so later ones stay in the fields. "A=ID:B" gives oldId "A"
    // and newId "B"; a text starting with "=" gives an empty oldId.
    size_t eq = optionText.find('=');
    if (eq == std::string::npos)
        throw InvalidArgument(formatError("%s: Invalid option \"%s\"\n", "replace_rg", text));
    oldId = optionText.substr(0, eq);
    parseKeyValueMap(optionText.substr(eq + 1), "\t", ":", attributes);
    auto id = attributes.find("ID");
    if (id == attributes.end())
        throw InvalidArgument(
            formatError("%s: Invalid option \"%s\", no ID for readgroup %s\n", "replace_rg", text, oldId.c_str()));
    newId = id->second;
    idChanged = oldId != newId;
}

bool ReadGroupModifier::modify(const std::string& recordType, std::map<std::string, std::string>& attrs,
                               int32_t input)
{
    if (recordType != "RG" || input != inputIndex)
        return false;
    auto id = attrs.find("ID");
    if (id == attrs.end() || id->second != oldId)
        return false;
    if (attrs == attributes)
        return false;
    // The line is replaced, not merged: a field absent from the option text is lost.
    attrs = attributes;
    return true;
}

RawReadFilter* ReadGroupModifier::createReadTransform()
{
    // Records name their group by ID alone, so a change to other fields needs no transform.
    return idChanged ? new ReadGroupReadTransform(oldId, newId, inputIndex) : nullptr;
}

ReadGroupReadTransform::ReadGroupReadTransform(std::string from, std::string to, int32_t input)
    : RawReadFilter("ReadGroupReadTransform"), oldId(std::move(from)), newId(std::move(to)), inputIndex(input)
{
}

bam1_t* ReadGroupReadTransform::apply(bam1_t* b, int32_t input)
{
    if (input != inputIndex)
        return b;
    uint8_t* t = variant::bam1_aux_find(b, "RG");
    if (t) {
        // Only a text tag can name a read group; anything else is left alone.
        const char* value = auxText(b, "RG");
        if (!value || oldId != value)
            return b;
        // The old tag goes first, since the new one is appended and the record would otherwise
        // carry two.
        variant::bam1_aux_remove(b, t);
    } else if (!oldId.empty()) {
        return b;
    }
    // The length counts the terminating zero, so "rg2" is stored with length 4.
    if (!variant::bam1_aux_add(b, "RG", 'Z', (int32_t)newId.size() + 1, newId.c_str()))
        throw RuntimeError(formatError("Failed to set read group %s on read %s: %s\n", newId.c_str(),
                                       variant::bam1_qname(b), std::strerror(ENOMEM)));
    return b;
}

RawReadFilter* ReadGroupReadTransform::clone() { return new ReadGroupReadTransform(oldId, newId, inputIndex); }
