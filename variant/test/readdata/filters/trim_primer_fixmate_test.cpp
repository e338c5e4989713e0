// Template primer trimming with mate repair: records trimmed in place,
// unmatched ones unmapped or dropped, and the mates' fields made to agree
// again; on simulated pairs the repaired mate fields match what
// samtools fixmate makes of the same trimmed records.
#include "readdata/filters/TrimPrimerAndFixmate.h"
#include "readdata/filters/TrimPrimerRawReadTransform.h"
#include "readdata/filters/read_transform_test_util.h"
#include "readdata/reference/FAHandle.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace transformtest;
using variant::bam1_t;

namespace {

// SAM text <-> records for the contigs of one header; tags kept: Z and i.
struct SamCodec {
    explicit SamCodec(const std::vector<std::string>& names) : names(names) {}

    // Gives the tid for a contig name: "=" yields the caller's own tid, a known name its index in
    // names, and anything else, "*" included, -1.
    int32_t tidOf(const std::string& name, int32_t own) const
    {
        if (name == "=")
            return own;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return (int32_t)i;
        return -1;
    }
    // Builds a record from one SAM line, which needs its 11 fixed columns. The caller owns the
    // result; the tests hand it to a Records list, which destroys it.
    bam1_t* parse(const std::string& line) const
    {
        std::vector<std::string> f = splitTabs(line);
        Aux aux;
        // Tags follow the 11 fixed columns. In "MC:Z:100M" characters 0 and 1 are the name,
        // character 3 the type, and the value starts at 5. Tags of other types are left out of the
        // record.
        for (size_t i = 11; i < f.size(); ++i) {
            if (f[i][3] == 'Z')
                aux.text(f[i].substr(0, 2).c_str(), f[i].substr(5));
            else if (f[i][3] == 'i')
                aux.integer(f[i].substr(0, 2).c_str(), std::stoi(f[i].substr(5)));
        }
        std::vector<uint32_t> cigar = f[5] == "*" ? std::vector<uint32_t>{} : parseCigar(f[5]);
        const std::string seq = f[9] == "*" ? "" : f[9];
        // 0xff is the BAM value for absent qualities and stays in place when the column is "*";
        // otherwise the text is shifted down by 33, so 'I' becomes 40.
        std::vector<uint8_t> quals(seq.size(), 0xff);
        if (f[10] != "*")
            for (size_t i = 0; i < seq.size(); ++i)
                quals[i] = (uint8_t)(f[10][i] - 33);
        const int32_t tid = tidOf(f[2], -1);
        // SAM positions are 1-based and the record's are 0-based, so the "0" of an unplaced read
        // becomes -1.
        const int32_t pos = std::stoi(f[3]) - 1;
        bam1_t* b = variant::bam1_init();
        // The end is exclusive: position 1002 with 100M gives 1102. An empty CIGAR adds nothing.
        const uint32_t end = (uint32_t)pos + variant::cigar_ref_length(cigar.data(), (uint32_t)cigar.size());
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. The mate contig is resolved against tid, so "=" becomes the record's
        // own contig.
        EXPECT_EQ(variant::bam1_build(b, f[0].c_str(), f[0].size(), (uint16_t)std::stoi(f[1]), tid, pos, end,
                                      (uint8_t)std::stoi(f[4]), (uint16_t)cigar.size(), cigar.data(),
                                      tidOf(f[6], tid), std::stoi(f[7]) - 1, std::stoi(f[8]), (int32_t)seq.size(),
                                      seq.data(), quals.data(), (int32_t)aux.bytes.size(), aux.bytes.data()),
                  0);
        return b;
    }
    std::string contig(int32_t tid) const { return tid < 0 ? "*" : names[(size_t)tid]; }
    // Turns a record back into a SAM line. The mate contig is written by name even when it equals
    // the record's own, so lines from samtools need their "=" expanded before the two are
    // compared.
    std::string format(const bam1_t* b) const
    {
        std::string s = std::string(variant::bam1_qname(b)) + "\t" + std::to_string(b->core.flag) + "\t" +
                        contig(b->core.tid) + "\t" + std::to_string(b->core.pos + 1) + "\t" +
                        std::to_string(b->core.qual) + "\t";
        const std::string cigar = cigarToString(variant::bam1_cigar(b), b->core.n_cigar_op);
        s += (cigar.empty() ? "*" : cigar) + "\t" + contig(b->core.mtid) + "\t" + std::to_string(b->core.mpos + 1) +
             "\t" + std::to_string(b->core.isize) + "\t";
        // Both strings get their full length first, because the unpacking and the loop below write
        // into them by index.
        std::string seq((size_t)b->core.l_seq, 'N'), qual((size_t)b->core.l_seq, '!');
        variant::bam1_seq_unpack(seq.size(), variant::bam1_seq(b), seq.data(), false);
        for (size_t i = 0; i < qual.size(); ++i)
            qual[i] = (char)(variant::bam1_qual(b)[i] + 33);
        s += (seq.empty() ? "*" : seq) + "\t" + (qual.empty() ? "*" : qual);
        std::vector<uint8_t*> tags;
        variant::bam1_aux_list(b, tags);
        char buffer[4096];
        // A tag whose formatter returns zero or less adds nothing to the line.
        for (uint8_t* t : tags)
            if (variant::bam1_aux_format(buffer, sizeof buffer, t) > 0)
                s += std::string("\t") + buffer;
        return s;
    }
    // The index of a name is its tid, so the order has to be that of the contigs the trimmer works
    // with.
    std::vector<std::string> names;
};

// Owns the records in its list and destroys them at scope end, also when an ASSERT leaves the test
// early. It must not be copied, as both copies would destroy the same records.
struct Records {
    ~Records()
    {
        for (bam1_t* b : list)
            variant::bam1_destroy(b);
    }
    std::vector<bam1_t*> list;
};

// Builds SAM lines over the amplicon reference and runs them through the trimmer. The expected
// values below rest on an amplicon [1000, 1200) with the insert [1020, 1180).
struct TemplateFixture : AmpliconReference {
    TemplateFixture() : AmpliconReference(3) {}
    // Positions are passed 0-based and written 1-based, so an mpos0 of -1 comes out as 0. The
    // bases are cut from the reference at from, independently of pos0, and tags must bring its own
    // leading tab.
    std::string line(const std::string& name, int flag, int pos0, const std::string& cigar, int from, int length,
                     int mpos0, int isize, const std::string& tags = "")
    {
        return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos0 + 1) + "\t60\t" + cigar +
               "\tchr1\t" + std::to_string(mpos0 + 1) + "\t" + std::to_string(isize) + "\t" +
               bases.substr((size_t)from, (size_t)length) + "\t" + std::string((size_t)length, 'I') + tags;
    }
    // Runs the template through a fresh trimmer; the records as SAM lines
    // ("dropped" prefixed for dropped ones) and the kept count.
    std::vector<std::string> run(const std::vector<std::string>& lines, const std::string& options, int* kept = nullptr)
    {
        TrimPrimerAndFixmateHandle handle;
        testing::internal::CaptureStderr();
        // The options are glued to the table path, so a non-empty string has to start with a
        // comma, as in ",clip=soft".
        createTrimPrimerAndFixmate(handle, reference.get(), ("amplicon_table=" + table + options).c_str());
        Records records;
        for (const std::string& l : lines)
            records.list.push_back(codec.parse(l));
        // Starts at -1, which counts as dropped, so an entry the call failed to write would show
        // up in the output.
        std::vector<int> drop(lines.size(), -1);
        const int n = trimPrimerAndFixmate(handle, records.list.data(), (int)lines.size(), drop.data());
        // The trimmer is destroyed while stderr is still captured, which keeps whatever it prints
        // at its end out of the test log.
        handle.trimmer.reset();
        testing::internal::GetCapturedStderr();
        if (kept)
            *kept = n;
        std::vector<std::string> out;
        for (size_t i = 0; i < lines.size(); ++i)
            out.push_back((drop[i] ? "dropped " : "") + codec.format(records.list[i]));
        return out;
    }
    SamCodec codec{{"chr1"}};
};

// Columns count from 0: 1 is the flag, 3 the position, 5 the CIGAR, 7 the mate position and 8 the
// insert size.
std::string field(const std::string& line, size_t i) { return splitTabs(line)[i]; }

}  // namespace

TEST(TrimPrimerAndFixmate, TemplatesTrimmedAndMatesRepaired)
{
    TemplateFixture t;
    // A forward/reverse pair over the amplicon, both with MC tags.
    const std::vector<std::string> pair = {
        t.line("p", 99, 1002, "100M", 1002, 100, 1098, 196, "\tMC:Z:100M"),
        t.line("p", 147, 1098, "100M", 1098, 100, 1002, -196, "\tMC:Z:100M"),
    };
    int kept = 0;
    // Read 1 covers [1002, 1102) and loses 1020 - 1002 = 18 bases at its front; read 2 covers
    // [1098, 1198) and loses 1198 - 1180 = 18 at its back, so its start stays. The insert size
    // shrinks from 196 to 1180 - 1020 = 160.
    std::vector<std::string> out = t.run(pair, "", &kept);
    EXPECT_EQ(kept, 2);
    // Soft clipping is the default here: read 1 starts at the insert, read 2's
    // mate position, both insert sizes and both MC tags follow.
    EXPECT_EQ(field(out[0], 3) + " " + field(out[0], 5) + " " + field(out[0], 7) + " " + field(out[0], 8), "1021 18S82M 1099 160");
    EXPECT_EQ(field(out[1], 3) + " " + field(out[1], 5) + " " + field(out[1], 7) + " " + field(out[1], 8), "1099 82M18S 1021 -160");
    // MC carries the mate's CIGAR, so the two values are crossed: read 1 shows read 2's clip and
    // the other way round.
    EXPECT_EQ(samTag(out[0], "MC"), "82M18S");
    EXPECT_EQ(samTag(out[1], "MC"), "18S82M");
    EXPECT_EQ(samTag(out[0], "ZA"), "0");

    // Read 1 wholly on the left primer: unmapped, moved to read 2's place;
    // read 2 (trimmed on the right primer) gets mate-unmapped and loses MC,
    // read 1's MC holds read 2's new CIGAR.
    const std::vector<std::string> onPrimer = {
        t.line("q", 99, 1001, "15M", 1001, 15, 1050, 199, "\tMC:Z:150M"),
        t.line("q", 147, 1050, "150M", 1050, 150, 1001, -199, "\tMC:Z:15M"),
        t.line("q", 2193, 1060, "20M", 1060, 20, 1001, 0),   // supplementary of read 2
    };
    // Read 1 covers [1001, 1016), inside the left primer, and has no base left. Read 2 covers
    // [1050, 1200) and loses its last 20 bases, which leaves 130M20S at an unchanged start.
    out = t.run(onPrimer, ",clip=soft");
    std::vector<std::string> f1 = splitTabs(out[0]), f2 = splitTabs(out[1]), s = splitTabs(out[2]);
    EXPECT_EQ(std::stoi(f1[1]) & 0x4, 0x4);
    EXPECT_EQ(f1[5], "*");
    EXPECT_EQ(f1[2] + ":" + f1[3], "chr1:1051");
    EXPECT_EQ(std::stoi(f2[1]) & 0x8, 0x8);
    // With one mate unmapped there is no fragment to measure, so both insert sizes become 0.
    EXPECT_EQ(f1[8] + " " + f2[8], "0 0");
    // Read 1 has no CIGAR any more, so there is nothing for read 2's MC to hold.
    EXPECT_EQ(samTag(out[1], "MC"), "(none)");
    EXPECT_EQ(samTag(out[0], "MC"), "130M20S");
    // The supplementary record describes the same mate as read 2, so its mate position and insert
    // size have to follow read 2's; before the run its mate position was 1002.
    EXPECT_EQ(s[7] + " " + s[8], f2[7] + " " + f2[8]);

    // No amplicon: mapped primary records are kept unmapped by default,
    // dropped with clip=hard; a single record takes no mate repair.
    const std::vector<std::string> far = {t.line("f", 0, 2000, "50M", 2000, 50, -1, 0)};
    out = t.run(far, "", &kept);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(std::stoi(field(out[0], 1)) & 0x4, 0x4);
    // A dropped record is flagged and left out of the count, but it stays in the caller's list,
    // which still formats and destroys it.
    out = t.run(far, ",clip=hard", &kept);
    EXPECT_EQ(kept, 0);
    EXPECT_EQ(out[0].substr(0, 8), "dropped ");
}

TEST(TrimPrimerAndFixmate, CreationErrors)
{
    TemplateFixture t;
    TrimPrimerAndFixmateHandle handle;
    testing::internal::CaptureStderr();
    // The exception type is the same for both failures; the reason goes to stderr. One capture
    // therefore spans both calls, and the messages are told apart afterwards.
    EXPECT_THROW(createTrimPrimerAndFixmate(handle, t.reference.get(), "amplicon_table=x,align_tol=500"),
                 RuntimeError);
    EXPECT_THROW(createTrimPrimerAndFixmate(handle, t.reference.get(), "amplicon_table=/nonexistent/table"),
                 RuntimeError);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("TrimPrimerAndFixmate: align_tol val 500 is out of range [0, 100]"), std::string::npos)
        << err;
    EXPECT_NE(err.find("TrimPrimerAndFixmate: failed to load amplicon_table /nonexistent/table"),
              std::string::npos)
        << err;
}

// Simulated pairs, two thirds of them on amplicons: mate contig, position,
// mate flags and insert sizes after our repair equal samtools fixmate's on
// the same trimmed records.
TEST(TrimPrimerAndFixmate, MateFieldsAgreeWithSamtoolsFixmate)
{
    SimulatedReads sim(300, 21);
    std::string header;
    std::vector<std::string> lines;
    splitSam(mustRun({"/usr/bin/samtools", "view", "-h", sim.bam}), header, lines);
    std::vector<std::string> names;
    for (const auto& c : sim.contigs)
        names.push_back(c.first);
    SamCodec codec(names);
    // Gathers each template's records, which coordinate order scatters. Every later loop walks
    // this map in the same name order, so our lines and samtools' can be compared by index.
    std::map<std::string, std::vector<std::string>> templates;
    for (const std::string& l : lines)
        templates[field(l, 0)].push_back(l);
    // Amplicons over two of every three proper pairs' fragments, primers 20
    // bases; the rest become unmapped.
    std::string table;
    int index = 0;
    std::set<std::string> seen;
    for (const auto& [name, records] : templates)
        for (const std::string& l : records) {
            std::vector<std::string> f = splitTabs(l);
            const int flag = std::stoi(f[1]), tlen = std::stoi(f[8]);
            // Picks one record per proper pair: primary, forward and with a positive insert size,
            // which must exceed 80 to leave room between two 20-base primers. The counter comes
            // last in the condition so that it steps only for eligible pairs; numbers 0, 3, 6 and
            // so on get no amplicon.
            if ((flag & 0x2) && !(flag & 0x910) && tlen > 80 && index++ % 3 != 0) {
                // The amplicon is a little wider than the fragment, so matching has to use its
                // tolerance. Position 1003 with insert size 196 is the fragment [1002, 1198) and
                // gives 1000 to 1199: 2 bases off at the start, 1 at the end.
                const int start = std::stoi(f[3]) - 1 - 2, end = start + 2 + tlen + 1;
                const std::string key = f[2] + ":" + std::to_string(start) + "-" + std::to_string(end);
                // Two pairs can share a fragment, and a repeated range would make the table fail
                // to load as a duplicate.
                if (seen.insert(key).second)
                    table += f[2] + "\t" + std::to_string(start) + "\t" + std::to_string(end) + "\ta\t0\t+\t" +
                             std::to_string(start + 20) + "\t" + std::to_string(end - 20) + "\n";
            }
        }
    ScratchDir dir;
    const std::string tablePath = dir.file("amplicons.txt");
    // The temporary stream closes at the end of the statement, so the table is complete on disk
    // before the trimmer reads it.
    std::ofstream(tablePath) << table;
    // Declared before the handle and so destroyed after it; the trimmer is given a pointer to it.
    FAHandle reference(sim.ref.c_str());
    TrimPrimerAndFixmateHandle handle;
    testing::internal::CaptureStderr();
    createTrimPrimerAndFixmate(handle, &reference, ("amplicon_table=" + tablePath + ",calc_stat=0").c_str());
    std::string ours, trimmedOnly = header;
    int trimmedReads = 0;
    for (const auto& [name, records] : templates) {
        // Trimming changes records in place, so each line is parsed twice: one copy is trimmed and
        // repaired here, the other only trimmed and left for samtools to repair.
        Records repaired, plain;
        for (const std::string& l : records) {
            repaired.list.push_back(codec.parse(l));
            plain.list.push_back(codec.parse(l));
        }
        std::vector<int> drop(records.size());
        // Every record must be kept, or the lines would no longer pair up with those of the plain
        // copies.
        ASSERT_EQ(trimPrimerAndFixmate(handle, repaired.list.data(), (int)records.size(), drop.data()),
                  (int)records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            ASSERT_NE(handle.trimmer->apply(plain.list[i], 0), nullptr);
            const std::string line = codec.format(repaired.list[i]);
            ours += line + "\n";
            trimmedOnly += codec.format(plain.list[i]) + "\n";
            trimmedReads += samTag(line, "ZA") != "(none)";
        }
    }
    handle.trimmer.reset();
    testing::internal::GetCapturedStderr();
    const std::string in = dir.file("trimmed.sam"), out = dir.file("fixed.sam");
    // Grouped by name now, no longer by coordinate.
    const size_t so = trimmedOnly.find("SO:coordinate");
    // 13 is the length of "SO:coordinate".
    if (so != std::string::npos)
        trimmedOnly.replace(so, 13, "SO:unsorted\tGO:query");
    std::ofstream(in) << trimmedOnly;
    mustRun({"/usr/bin/samtools", "fixmate", "-O", "sam", in, out});
    std::string fixedHeader;
    std::vector<std::string> fixed;
    splitSam(mustRun({"/usr/bin/samtools", "view", out}), fixedHeader, fixed);
    std::vector<std::string> mine = splitLines(ours);
    // The loop below pairs lines by index, so a differing count has to end the test here.
    ASSERT_EQ(mine.size(), fixed.size());
    int compared = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        std::vector<std::string> a = splitTabs(mine[i]), b = splitTabs(fixed[i]);
        const int fa = std::stoi(a[1]), fb = std::stoi(b[1]);
        // samtools moves a pair with both reads unmapped off the contigs;
        // such pairs keep their places here.
        if ((fa & 0x4) && (fa & 0x8))
            continue;
        // Secondary and supplementary records are left out; only primary ones are compared.
        if (fa & 0x900)
            continue;
        ++compared;
        // 0x2c covers unmapped (0x4), mate unmapped (0x8) and mate reverse (0x20). The proper-pair
        // bit is not compared.
        EXPECT_EQ(a[0] + " " + a[2] + ":" + a[3] + " " + a[6] + ":" + a[7] + " " + a[8] + " " +
                      std::to_string(fa & 0x2c),
                  b[0] + " " + b[2] + ":" + b[3] + " " + (b[6] == "=" ? b[2] : b[6]) + ":" + b[7] + " " + b[8] +
                      " " + std::to_string(fb & 0x2c));
    }
    // Guards against a hollow pass, where the skips above or a table matching nothing would leave
    // little to compare.
    EXPECT_GT(compared, 300);
    EXPECT_GT(trimmedReads, 300);
}
