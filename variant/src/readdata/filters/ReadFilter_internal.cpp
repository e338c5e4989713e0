/*
 * Shared helpers for the read filters, in two groups. The option functions split option text and
 * parse numbers, printing a message that names the filter and key and returning false on bad
 * input. The record functions grow or edit a BAMRead's record and then bring the read's own view
 * back in step, since that view refers to the record's buffer.
 */
#include "readdata/filters/ReadFilter_internal.h"

#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace readfilter {

// Null text adds nothing. Unlike the map of optionMap, the vector can hold the same key more than
// once.
void optionPairs(const char* text, std::vector<std::pair<std::string, std::string>>& out)
{
    if (text)
        splitKeyValuePairs(text, ",", "=", out);
}

void optionMap(const char* text, std::map<std::string, std::string>& out)
{
    if (text)
        parseKeyValueMap(text, ",", "=", out);
}

void unknownOption(const std::string& filter, const std::string& key)
{
    fprintf(stderr, "%s: Unknown option %s\n", filter.c_str(), key.c_str());
}

// An out-of-range value still sets out, to the bound it was moved to: with [1, 10], "0" gives 1
// and "50" gives 10, both returning false. Text without a number leaves out alone.
bool parseUnsignedOption(const std::string& filter, const std::string& key, const std::string& value,
                         uint32_t lo, uint32_t hi, uint32_t& out)
{
    const char* p = value.c_str();
    while (isspace((unsigned char)*p))
        ++p;
    char* end = nullptr;
    // strtoull sets errno only on failure, so an old ERANGE would otherwise be taken for this
    // call's.
    errno = 0;
    unsigned long long v = strtoull(p, &end, 0);
    // strtoull accepts a minus sign and wraps: "-18446744073709551615" would come back as 1. The
    // sign is therefore checked separately, after the blanks are skipped.
    bool negative = *p == '-';
    if (end == p) {
        fprintf(stderr, "%s: Invalid %s value %s\n", filter.c_str(), key.c_str(), value.c_str());
        return false;
    }
    if (negative || errno == ERANGE || v > hi || v < lo) {
        out = (!negative && errno != ERANGE && v < lo) ? lo : hi;
        fprintf(stderr, "%s: %s val %s is %s\n", filter.c_str(), key.c_str(), value.c_str(),
                rangeText(lo, hi).c_str());
        return false;
    }
    out = (uint32_t)v;
    return true;
}

namespace {

// The message of a parse result (EINVAL: no number; ERANGE: out of
// range); true when there is none.
bool reportNumber(const std::string& filter, const std::string& key, const std::string& value, int code,
                  long long lo, long long hi)
{
    if (code == 0)
        return true;
    if (code == EINVAL)
        fprintf(stderr, "%s: Invalid %s value %s\n", filter.c_str(), key.c_str(), value.c_str());
    else
        fprintf(stderr, "%s: %s val %s is %s\n", filter.c_str(), key.c_str(), value.c_str(),
                rangeText(lo, hi).c_str());
    return false;
}

}  // namespace

bool parseIntOption(const std::string& filter, const std::string& key, const std::string& value, int32_t lo,
                    int32_t hi, int32_t& out)
{
    int v = out;
    int code = parseIntInRange(value.c_str(), lo, hi, v);
    // Text without a number keeps the caller's value; an out-of-range one stores whatever the
    // parser left in v, although the function returns false.
    if (code != EINVAL)
        out = v;
    return reportNumber(filter, key, value, code, lo, hi);
}

bool parseDecimalOption(const std::string& filter, const std::string& key, const std::string& value,
                        int32_t& out)
{
    const char* p = value.data();
    if (readBoundedInt(p, value.data() + value.size(), out))
        return true;
    // A digit just before the stopping point means a number was read but did not fit, as with
    // "99999999999"; otherwise there was no number.
    const bool digits = p > value.data() && std::isdigit((unsigned char)p[-1]);
    return reportNumber(filter, key, value, digits ? ERANGE : EINVAL, INT32_MIN, INT32_MAX);
}

bool parseFractionOption(const std::string& filter, const std::string& key, const std::string& value, double lo,
                         double hi, double& out)
{
    double v = out;
    int code = parseDoubleInRange(value.c_str(), lo, hi, v);
    if (code != EINVAL)
        out = v;
    return reportNumber(filter, key, value, code, (long long)lo, (long long)hi);
}

std::string rangeText(long long lo, long long hi)
{
    return "out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
}

void refreshRead(BAMRead& read)
{
    // setFromBam reloads the read from its record, so flag, tid and mtid, which may differ from
    // the record's, are saved and put back.
    const uint16_t flag = read.flag;
    const int32_t tid = read.tid, mtid = read.mtid;
    read.setFromBam(&read.bam);
    read.flag = flag;
    read.tid = tid;
    read.mtid = mtid;
    read.biOffset = read.bdOffset = 0;
}

bool reserveReadData(BAMRead& read, size_t bytes)
{
    // Decoded bases live in the last len bytes of the buffer.
    const size_t need = bytes + (size_t)std::max(read.len, 0);
    // For 300 bytes of record data and a 150-base read, 450 bytes are needed; without the extra
    // 150, growing data could overwrite the decoded bases.
    if (need <= (size_t)read.bam.m_data)
        return true;
    if (!variant::bam1_reserve(&read.bam, need))
        return false;
    // Growing may move the buffer, leaving the read's pointers on the old one.
    refreshRead(read);
    return true;
}

bool setReadTag(BAMRead& read, const char name[2], char type, int32_t length, const void* value)
{
    // The 3 extra bytes are the tag's two-character name and its type byte, so a 4-byte integer
    // needs 7. Reserving first keeps the new tag clear of the decoded bases.
    if (length < 0 || !reserveReadData(read, (size_t)read.bam.data_len + (size_t)length + 3))
        return false;
    if (!variant::bam1_aux_set(&read.bam, name, type, length, value))
        return false;
    // Later tags may have moved.
    read.biOffset = read.bdOffset = 0;
    return true;
}

// The record's buffer comes from the malloc family, hence free rather than delete.
ScratchRecord::~ScratchRecord() { std::free(b.data); }

void readToRecord(Read& read, ScratchRecord& record)
{
    if (!read.toBam(&record.b))
        throw RuntimeError(formatError("Out of memory for read %s\n", read.qname));
}

}  // namespace readfilter
