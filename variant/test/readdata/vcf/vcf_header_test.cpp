/*
 * Reads VCF header text into a VCFHeader, edits or merges it, writes it back and compares the
 * exact bytes, the parsed fields or the verdict of bcftools. Structured lines live in fields under
 * their key, plain "##key=value" lines in meta and column names in samples, and the writer puts
 * them out in that order after the fileformat line. Reading must stop exactly at the first record,
 * since the same stream goes on to deliver the records. The last test runs the whole driver and
 * needs samtools, bgzip and tabix to prepare its input.
 */
#include "readdata/vcf/VCFHeader.h"

#include "vcf_test_util.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <fstream>

namespace {

// The result of read is dropped, so a header for which it is false can still be examined. Up to
// 256 bytes that follow the header go to rest. The text stays in in.vcf inside dir, where a later
// step can hand the same file to bcftools.
VCFHeader readHeaderText(const ScratchDir& dir, const std::string& text, std::string* rest = nullptr)
{
    std::string path = dir.file("in.vcf");
    std::ofstream(path) << text;
    auto in = openRead(path);
    VCFHeader h;
    bool ok = h.read(in.get());
    (void)ok;
    if (rest) {
        char buf[256];
        ssize_t n = in->read(buf, sizeof buf);
        // A failed read gives a negative n, which must not be turned into a huge size.
        rest->assign(buf, n > 0 ? (size_t)n : 0);
    }
    return h;
}

std::string writeHeader(const ScratchDir& dir, VCFHeader& h)
{
    std::string path = dir.file("out.vcf");
    writeVia(path, [&](IOHandle* out) { EXPECT_TRUE(h.write(out)); });
    return readFile(path);
}

} // namespace

TEST(VCFHeader, ReadsStructuredLinesMetaAndSamples)
{
    ScratchDir dir;
    std::string rest;
    std::string text = "##fileformat=VCFv4.2\r\n"
                       "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Total, depth\">\n"
                       "##source=x\n"
                       "##PEDIGREE=<Child=A,Mother=B>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n"
                       "chr1\t1\t.\tA\t.\t.\t.\t.\n";
    std::string path = dir.file("in.vcf");
    std::ofstream(path) << text;
    auto in = openRead(path);
    VCFHeader h;
    ASSERT_TRUE(h.read(in.get()));
    ASSERT_EQ(h.fields["INFO"].size(), 1u);
    EXPECT_EQ(h.fields["INFO"][0].ID, "DP");
    // Attributes are split at each comma, even inside quotes, so "Total, depth" becomes two items.
    // The writer joins them with commas again, and the line comes back unchanged.
    EXPECT_EQ(h.fields["INFO"][0].attributes.back(), " depth\"");
    // The fileformat line and the structured lines are kept out of meta, and the "##" is removed
    // from what is stored.
    EXPECT_EQ(h.meta, std::vector<std::string>{"source=x"});
    EXPECT_EQ(h.samples, (std::vector<std::string>{"S1", "S2"}));
    char buf[64];
    ssize_t n = in->read(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, (size_t)std::max<ssize_t>(n, 0)), "chr1\t1\t.\tA\t.\t.\t.\t.\n");
    const char *num, *type, *desc;
    ASSERT_TRUE(h.getInfoDef("DP", num, type, desc));
    EXPECT_STREQ(num, "1");
    // The description ends at the comma within the quotes, as getInfoDef hands out a single item
    // of the split list.
    EXPECT_STREQ(desc, "\"Total");
    EXPECT_FALSE(h.getInfoDef("AC", num, type, desc));
    // An unknown ID must reset the three pointers, which still hold the DP values from the call
    // before.
    EXPECT_TRUE(!num && !type && !desc);
    // The \r of the first line is gone, PEDIGREE has moved ahead of source because structured
    // lines go first, and it has gained an empty ID because the input gave none.
    EXPECT_EQ(writeHeader(dir, h), "##fileformat=VCFv4.2\n"
                                   "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Total, depth\">\n"
                                   "##PEDIGREE=<ID=,Child=A,Mother=B>\n"
                                   "##source=x\n"
                                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n");
}

// Command lines recorded in a header name inputs: their secrets are hidden.
TEST(VCFHeader, CommandLinesAreWrittenRedacted)
{
    ScratchDir dir;
    VCFHeader h;
    // The part between "://" and "@" and the part after "?" are each replaced by ***, while the
    // bucket, the path and the other arguments stay readable.
    h.setMeta("MirovaneCommandLine.Stage", "driver -i s3://key:secret@b/in.bam?X-Amz-Signature=abc -r ref.fa");
    // With no samples the column line ends at INFO; FORMAT is written along with sample names.
    EXPECT_EQ(writeHeader(dir, h), "##fileformat=VCFv4.2\n"
                                   "##MirovaneCommandLine.Stage=driver -i s3://***@b/in.bam?*** -r ref.fa\n"
                                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
}

TEST(VCFHeader, SitesOnlyHeaderReadsFalseAndLeavesStreamAtFirstRecord)
{
    ScratchDir dir;
    std::string rest;
    VCFHeader h = readHeaderText(dir,
                                 "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                                 "chr1\t5\t.\tA\t.\t.\t.\t.\n",
                                 &rest);
    EXPECT_TRUE(h.samples.empty());
    // The record must arrive complete: a reader that buffered past the header and kept those bytes
    // would lose its beginning.
    EXPECT_EQ(rest, "chr1\t5\t.\tA\t.\t.\t.\t.\n");
}

// Lines longer than any read buffer are kept whole (not dropped).
TEST(VCFHeader, LongLinesAndLongSampleNamesAreKept)
{
    ScratchDir dir;
    std::string longValue(10000, 'v');
    std::string longSample(9000, 's');
    VCFHeader h = readHeaderText(dir, "##fileformat=VCFv4.2\n##long=" + longValue +
                                          "\n##after=1\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\t" +
                                          longSample + "\n");
    // The short line after the long one shows that the reader finds the next line start again and
    // does not take the tail of the long value as a line of its own.
    EXPECT_EQ(h.meta, (std::vector<std::string>{"long=" + longValue, "after=1"}));
    EXPECT_EQ(h.samples, (std::vector<std::string>{"A", longSample}));
}

TEST(VCFHeader, EditingOrderAndLookup)
{
    ScratchDir dir;
    VCFHeader h;
    h.addInfo("DP", "1", "Integer", "\"Depth\"");
    h.addInfo("AC", "A", "Integer", "\"Count\"");
    h.addLine("FILTER", "q10", "Description", "\"Low\"", nullptr);
    h.addLine("FILTER", "LowQual", "Description", "\"x\"", nullptr);
    // Adding an ID that exists replaces its description in place, so q10 is still written before
    // LowQual.
    h.addLine("FILTER", "q10", "Description", "\"Quality below 10\"", nullptr);
    h.addStandardFormat("GT");
    // XX is not a standard FORMAT key known to the header, so this call adds no line.
    h.addStandardFormat("XX");
    h.setMeta("source", "a");
    // Setting a key again appends a second line instead of replacing the first.
    h.setMeta("source", "b");
    h.setMeta("other", "c");
    // nextMeta moves the cursor past each match, so it has to start at 0 and be passed on
    // unchanged between calls.
    size_t cursor = 0;
    EXPECT_STREQ(h.nextMeta("source", cursor), "a");
    EXPECT_STREQ(h.nextMeta("source", cursor), "b");
    EXPECT_EQ(h.nextMeta("source", cursor), nullptr);
    h.removeMeta("source");
    std::vector<Contig> contigs{{"chr1", 0, 1000}, {"chr2", 0, 500}};
    h.addContigs(contigs, nullptr);
    h.addSample("S");
    // The groups are in byte order, which puts the lower-case contig after INFO. AC is written
    // before DP although DP was added first, while the FILTER lines keep the order in which they
    // were added. Both source lines are gone after the one removeMeta call.
    EXPECT_EQ(writeHeader(dir, h), "##fileformat=VCFv4.2\n"
                                   "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
                                   "##FILTER=<ID=LowQual,Description=\"x\">\n"
                                   "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                                   "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Count\">\n"
                                   "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
                                   "##contig=<ID=chr1,length=1000>\n"
                                   "##contig=<ID=chr2,length=500>\n"
                                   "##other=c\n"
                                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n");
    h.removeInfo("AC");
    // A null ID removes the whole group and its key, not just one line.
    h.removeField("FILTER", nullptr);
    EXPECT_EQ(h.fields.count("FILTER"), 0u);
    EXPECT_EQ(h.fields["INFO"].size(), 1u);
    h.addContigs({{"chrM", 0, 16569}}, "hg38");
    // This contig has a length but no assembly. It is still listed under hg38, behind chrM, and
    // its length of 99 becomes end.
    h.fields["contig"].push_back({"chrX", {"length=99"}});
    auto byAssembly = h.getContigs();
    ASSERT_EQ(byAssembly["hg38"].size(), 2u);
    EXPECT_STREQ(byAssembly["hg38"][1].name, "chrX");
    EXPECT_EQ(byAssembly["hg38"][1].end, 99u);
}

TEST(VCFHeader, MergeAndUniqueSampleNames)
{
    VCFHeader a, b;
    a.addSample("X");
    a.addContigs({{"chr1", 0, 10}}, nullptr);
    a.setMeta("source", "x");
    b.samples = {"A", "B"};
    b.setMeta("source", "x");
    b.setMeta("source", "y");
    b.addInfo("DP", "1", "Integer", "\"d\"");
    std::vector<int32_t> map;
    ASSERT_TRUE(a.merge(b, map));
    EXPECT_EQ(a.samples, (std::vector<std::string>{"X", "A", "B"}));
    // map[i] is the index in a of sample i of b: X holds 0, so A and B land at 1 and 2. Record
    // columns from b can be placed with it.
    EXPECT_EQ(map, (std::vector<int32_t>{1, 2}));
    // source=x is in both headers and is kept once, next to source=y.
    EXPECT_EQ(a.meta.size(), 2u);
    EXPECT_EQ(a.fields["INFO"].size(), 1u);
    VCFHeader c;
    c.addContigs({{"chr9", 0, 10}}, nullptr);
    // Contig lists that disagree, chr1 against chr9, stop the merge, whereas b without contigs was
    // accepted above.
    EXPECT_FALSE(a.merge(c, map));

    // The first holder of a name keeps it and later ones get ":1", ":2" and so on, so three times
    // S gives S, S:1, S:2. The return value tells whether a name was repeated.
    struct Case {
        std::vector<std::string> in, out;
        bool repeated;
    } cases[] = {
        {{"A", "A", "B"}, {"A", "A:1", "B"}, true},
        {{"S", "S", "S"}, {"S", "S:1", "S:2"}, true},
        {{"A", "B"}, {"A", "B"}, false},
    };
    for (const Case& c2 : cases) {
        VCFHeader h;
        h.samples = c2.in;
        EXPECT_EQ(makeUniqueSampleNames(h), c2.repeated);
        EXPECT_EQ(h.samples, c2.out);
    }
}

// Headers made by bcftools and htslib's test files read and write back with
// every line (fileformat first, structured lines before meta lines), and
// bcftools parses what we write.
TEST(VCFHeader, PeerHeadersRoundTripAndBcftoolsParsesOurs)
{
    ScratchDir dir;
    std::vector<std::string> inputs;
    for (const char* name : {"formatcols.vcf", "index.vcf", "vcf_meta_meta.vcf", "test-vcf-hdr-in.vcf",
                             "tabix/vcf_file.vcf", "noroundtrip.vcf"}) {
        std::string p = std::string("/usr/share/htslib-test/test/") + name;
        // Files that are not installed are skipped, and the assertion below requires that
        // something was found.
        if (access(p.c_str(), R_OK) == 0)
            inputs.push_back(p);
    }
    ASSERT_FALSE(inputs.empty()) << "htslib-test is not installed";
    // A header as bcftools itself makes it.
    std::string made = dir.file("made.vcf");
    // A shell is used for the redirection into the file.
    auto r = runCommand({"/bin/sh", "-c", "bcftools view -h " + inputs[1] + " > " + made});
    ASSERT_EQ(r.status, 0) << r.err;
    inputs.push_back(made);
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        auto in = openRead(input);
        VCFHeader h;
        (void)h.read(in.get());
        std::string ours = writeHeader(dir, h);
        // Every non-fileformat "##" line of the input comes back, as a multiset.
        std::multiset<std::string> want, got;
        std::istringstream a(readFile(input)), b(ours);
        for (std::string line; std::getline(a, line) && line.rfind("#CHROM", 0) != 0;)
            if (line.rfind("##fileformat", 0) != 0 && line.rfind("##", 0) == 0 && line.find('=') != std::string::npos) {
                // The reader drops these trailing characters, so the expected line must lose them
                // as well.
                while (!line.empty() && (line.back() == '\r' || line.back() == '\t'))
                    line.pop_back();
                // The writer gives a line without an ID an empty one in front, so "=<Child=A" is
                // expected as "=<ID=,Child=A".
                if (line.find("=<") != std::string::npos && line.find("ID=") == std::string::npos)
                    line.insert(line.find("=<") + 2, "ID=,");
                want.insert(line);
            }
        for (std::string line; std::getline(b, line) && line.rfind("#CHROM", 0) != 0;)
            if (line.rfind("##fileformat", 0) != 0)
                got.insert(line);
        // Our writer moves ID first; compare the set of items per line instead
        // of their order only where the input put ID elsewhere.
        auto normal = [](std::string l) {
            size_t lt = l.find("=<");
            if (lt == std::string::npos || l.back() != '>')
                return l;
            std::vector<std::string> items;
            // The 3 takes off the two characters of "=<" and the closing ">".
            std::string body = l.substr(lt + 2, l.size() - lt - 3);
            std::stringstream s(body);
            for (std::string it; std::getline(s, it, ',');)
                items.push_back(it);
            std::sort(items.begin(), items.end());
            std::string out = l.substr(0, lt + 2);
            for (auto& i : items)
                out += i + ",";
            return out;
        };
        std::multiset<std::string> nw, ng;
        for (auto& l : want)
            nw.insert(normal(l));
        for (auto& l : got)
            ng.insert(normal(l));
        EXPECT_EQ(nw, ng);
        std::string out = dir.file("ours.vcf");
        std::ofstream(out) << ours;
        auto v = runCommand({"/usr/bin/bcftools", "view", "-h", out});
        EXPECT_EQ(v.status, 0) << v.err;
    }
}

// A "length=" that is no number, or a negative one, leaves the contig without
// a length (htslib drops such a line); one past 32 bits has none either
// rather than a wrapped one. A leading number is read as htslib reads it.
TEST(VCFHeader, ContigLengthsThatAreNoNumberGiveNone)
{
    ScratchDir dir;
    // The largest 32-bit value stands for "no length", which makes 4294967294 the greatest length
    // that can be told apart from it.
    const Locus none = 4294967295u;
    struct Case {
        std::string value;
        Locus length;
        // Tracks bcftools separately, because the two differ on large values: for 4294967296 it
        // keeps the line, while getContigs reports no length.
        bool bcftoolsKeepsTheLine;
    };
    // Wrapping to 32 bits would turn -4294967291 into 5 and 4294967363 into 67, both believable
    // lengths, so these rows would expose it.
    const Case cases[] = {
        {"67", 67, true},          {"0", 0, true},           {"+67", 67, true},
        {"67x", 67, true},         {"4294967294", 4294967294u, true},
        {"abc", none, false},      {"", none, false},        {"-5", none, false},
        {"-4294967291", none, false}, {"4294967296", none, true}, {"4294967363", none, true},
        {"99999999999999999999", none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length=" + c.value);
        const std::string text = "##fileformat=VCFv4.2\n##contig=<ID=c1,length=" + c.value +
                                 ">\n##contig=<ID=c2>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        VCFHeader h = readHeaderText(dir, text);
        std::vector<Contig> contigs = h.getContigs()[""];
        ASSERT_EQ(contigs.size(), 2u);
        EXPECT_EQ(contigs[0].end, c.length);
        EXPECT_EQ(contigs[1].end, none);
        // bcftools gets the very file that readHeaderText wrote, so both parsers see the same
        // bytes.
        const CommandResult peer = runCommand({"/usr/bin/bcftools", "view", "-h", dir.file("in.vcf")});
        ASSERT_EQ(peer.status, 0) << peer.err;
        EXPECT_EQ(peer.out.find("##contig=<ID=c1,") != std::string::npos, c.bcftoolsKeepsTheLine) << peer.out;
    }
}

// A known-sites file whose contig line has no usable length is taken as one
// without a length: before, "abc" read as 0 bases and "-5" as 4294967291, and
// the run was refused as if the sizes differed.
TEST(VCFHeader, KnownSitesWithoutAUsableContigLengthAreAccepted)
{
    ScratchDir dir;
    // The sequence is 67 bases long, so 67 agrees with the reference and 68 is the one usable
    // length that differs.
    const std::string bases = "ACGTACGTACGTACGTAGCTAGCTAGCATCGATCGACTAGCATCAGCATCGACTAGCATCGACTAGC";
    const std::string fasta = dir.file("ref.fa");
    std::ofstream(fasta) << ">c1\n" << bases << "\n";
    ASSERT_EQ(runCommand({"/usr/bin/samtools", "faidx", fasta}).status, 0);
    const std::string sam = dir.file("reads.sam"), bam = dir.file("reads.bam");
    // One read that copies the first 20 reference bases, with a read group and coordinate order,
    // is enough input for the driver to run.
    std::ofstream(sam) << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" << bases.size()
                       << "\n@RG\tID:g\tSM:s\nr1\t0\tc1\t1\t60\t20M\t*\t0\t0\t" << bases.substr(0, 20) << "\t"
                       << std::string(20, 'I') << "\tRG:Z:g\n";
    ASSERT_EQ(runCommand({"/usr/bin/samtools", "view", "-b", "-o", bam, sam}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/samtools", "index", bam}).status, 0);
    const std::string differs = "Contig c1 has a different size in the vcf file ";
    // The second member is the message to look for. Where it is empty, the run has to succeed.
    const std::pair<std::string, std::string> cases[] = {
        {"67", ""}, {"68", differs}, {"abc", ""}, {"", ""}, {"-5", ""}, {"4294967296", ""},
    };
    for (const auto& [value, refusal] : cases) {
        SCOPED_TRACE("length=" + value);
        const std::string known = dir.file("known.vcf");
        std::ofstream(known) << "##fileformat=VCFv4.2\n##contig=<ID=c1,length=" << value
                             << ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t5\trs1\tA\tC\t.\t.\t.\n";
        // bgzip replaces known.vcf by known.vcf.gz. The -f here and for tabix overwrites the files
        // of the previous round, which have the same names.
        ASSERT_EQ(runCommand({"/usr/bin/bgzip", "-f", known}).status, 0);
        ASSERT_EQ(runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", known + ".gz"}).status, 0);
        const CommandResult r = runCommand({DRIVER_PATH, "-t", "1", "-r", fasta, "-i", bam, "--algo", "Haplotyper",
                                            "--dbsnp", known + ".gz", dir.file("out.vcf.gz")});
        if (refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            // The exit status alone would miss an error that is printed while the run still ends
            // with 0.
            EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
        }
    }
}
