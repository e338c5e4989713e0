/*
 * Builds raw BAM records from plain fields, wraps them as reads or writes them to a file, and
 * checks results with picard or by a threaded rerun. TestFamily::add goes through makeRecord,
 * whose records can also be passed to writeTestBam; auxZ and auxInt make the bytes for the aux
 * field. Bad input and failed writes end in exceptions, while picardErrors returns its own failure
 * as text.
 */
#include "algo/umi/UmiTestRecords.h"

#include <gtest/gtest.h>

#include "algo/dedup/DedupTestReads.h"
#include "readdata/bam/BamWriter.h"
#include "support/RunCommand.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

RecordPtr makeRecord(const RecordFields& s)
{
    std::vector<uint32_t> ops = s.cigar.empty() ? std::vector<uint32_t>{} : parseCigarText(s.cigar);
    // The CIGAR decides the length when there is one; without it the bases do, so a record with
    // neither has length 0.
    int32_t length = ops.empty() ? (int32_t)s.bases.size()
                                 : (int32_t)variant::cigar_query_length(ops.data(), (uint32_t)ops.size());
    std::string bases = s.bases.empty() ? std::string((size_t)length, 'A') : s.bases;
    if ((int32_t)bases.size() != length)
        throw std::invalid_argument("base count differs from the CIGAR " + s.cigar);
    std::vector<uint8_t> quals((size_t)length, s.qual);
    uint32_t refLength = ops.empty() ? 0 : variant::cigar_ref_length(ops.data(), (uint32_t)ops.size());
    RecordPtr b(variant::bam1_init(), variant::bam1_destroy);
    // The end is at least one base past a start of at least 0: pos -1 without a CIGAR gives end 1,
    // which keeps the span from being empty or negative.
    const int32_t start = std::max(s.pos, 0);
    if (variant::bam1_build(b.get(), s.name.c_str(), s.name.size(), s.flag, s.tid, s.pos,
                            (uint32_t)start + (refLength ? refLength : 1), s.mapq, (uint16_t)ops.size(), ops.data(),
                            s.mtid, s.mpos, s.isize, length, bases.c_str(), quals.data(), (int32_t)s.aux.size(),
                            reinterpret_cast<const uint8_t*>(s.aux.data())) < 0)
        throw std::runtime_error("bam1_build failed");
    return b;
}

std::string auxZ(const char tag[2], const std::string& value) { return auxText(tag, value); }

std::string auxInt(const char tag[2], char type, int64_t value)
{
    std::string bytes{tag[0], tag[1], type};
    // Any other letter is written as four bytes. Bytes above the width are dropped: -2 as 's'
    // gives FE FF, and 300 as 'C' gives 44.
    const size_t width = type == 'c' || type == 'C' ? 1 : type == 's' || type == 'S' ? 2 : 4;
    for (size_t i = 0; i < width; ++i)
        bytes.push_back((char)(uint8_t)((uint64_t)value >> (8 * i)));
    return bytes;
}

std::string tagText(const variant::bam1_t* b, const char tag[2])
{
    const uint8_t* type = variant::bam1_aux_find(b, tag);
    if (!type)
        return "";
    char buf[1024];
    // The found pointer is at the type letter, and the formatter wants the tag name, which starts
    // two bytes earlier.
    variant::bam1_aux_format(buf, sizeof buf, type - 2);
    return buf;
}

BAMRead* TestFamily::add(const RecordFields& fields)
{
    RecordPtr b = makeRecord(fields);
    // Each BAMRead has its own allocation, so the pointers in reads stay valid when owned_ grows.
    owned_.push_back(std::make_unique<BAMRead>(b.get(), nullptr, 0));
    reads.push_back(owned_.back().get());
    return owned_.back().get();
}

void writeTestBam(const std::string& path, const std::vector<variant::bam1_t*>& records, const char* contig,
                  uint32_t length, const std::string& extraHeader)
{
    variant::bam_header_t h{};
    h.n_ref = 1;
    h.ref_name = (char**)std::malloc(sizeof(char*));
    h.ref_name[0] = strdup(contig);
    h.ref_len = (uint32_t*)std::malloc(sizeof(uint32_t));
    h.ref_len[0] = length;
    const std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:" + std::string(contig) + "\tLN:" +
                             std::to_string(length) + "\n" + extraHeader;
    h.text = strdup(text.c_str());
    h.l_text = (uint32_t)text.size();
    {
        // The inner block destroys the writer before the header it was opened with is released.
        BamWriter w(path, {});
        w.open(nullptr, &h, 1, 1);
        // The header text claims coordinate order and nothing is sorted here, so the caller has to
        // pass the records in that order.
        for (variant::bam1_t* b : records)
            if (w.write(b) != 0)
                throw std::runtime_error("cannot write " + path);
        if (w.doneBam() != 0)
            throw std::runtime_error("cannot finish " + path);
    }
    variant::bam_header_release(&h);
}

std::string picardErrors(const std::string& bam)
{
    CommandResult v = runCommand({"/usr/bin/picard-tools", "ValidateSamFile", "I=" + bam, "MODE=SUMMARY"});
    std::string errors, warnings;
    bool clean = false;
    for (const std::string& l : splitLines(v.out)) {
        if (l.compare(0, 6, "ERROR:") == 0)
            errors += l + "\n";
        else if (l.compare(0, 8, "WARNING:") == 0)
            warnings += l + "\n";
        else if (l == "No errors found")
            clean = true;
    }
    // A valid file says so with status 0; a file with findings lists them
    // with another status. Anything else means picard did not judge the
    // file (it could not start, or died): that must not pass as no errors.
    if ((v.status == 0 && clean && errors.empty()) || (v.status != 0 && (!errors.empty() || !warnings.empty())))
        return errors;
    return "picard ValidateSamFile did not judge " + bam + " (status " + std::to_string(v.status) + "):\n" +
           v.out + v.err;
}

void expectSameOnEightThreads(const std::function<void(std::vector<double>&)>& fill)
{
    std::vector<double> single;
    fill(single);
    std::vector<std::vector<double>> outs(8);
    std::vector<std::thread> threads;
    // outs has its full size before the first thread starts, so the references stay valid, and
    // each thread writes to its own vector.
    for (std::vector<double>& out : outs)
        threads.emplace_back(fill, std::ref(out));
    for (std::thread& t : threads)
        t.join();
    // The doubles are compared exactly, without a tolerance.
    for (const std::vector<double>& out : outs)
        EXPECT_EQ(out, single);
}
