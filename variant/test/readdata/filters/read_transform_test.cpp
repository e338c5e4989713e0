// Clipping transforms (palindromic read ends, 3' soft clips near
// homopolymers) and flow-read preparation: each transform on records built
// here, option texts and messages, and runs of the real driver on small BAM
// fixtures, whose outputs pass samtools quickcheck with per-base tags as
// long as the bases.
#include "readdata/filters/ClipTransforms.h"
#include "readdata/filters/UltimaReadFilter.h"
#include "readdata/filters/read_filter_test_util.h"
#include "readdata/filters/read_transform_test_util.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace transformtest;

namespace {

// Encodes raw qualities as SAM text does, quality plus 33, so 10 becomes '+'. The tests build
// per-base tag texts with it and compare them with the tags found after a transform.
std::string qualText(const std::vector<uint8_t>& q)
{
    std::string s;
    for (uint8_t x : q)
        s += (char)(x + 33);
    return s;
}

// Applies the filter made from text; the result read (null when dropped).
// Replacements are kept alive in owned.
Read* applyText(const std::string& text, BAMRead& read, std::unique_ptr<Read>& owned)
{
    Created f = create(text);
    EXPECT_TRUE(f.filter) << text << "\n" << f.err;
    // A rejected option text ends here with null after the failure is recorded, so a caller sees
    // the same result as for a dropped read.
    if (!f.filter)
        return nullptr;
    Read* out = f.filter->apply(&read);
    // Only a replacement goes into owned. A read that was edited in place or passed through still
    // belongs to the caller, and holding it here as well would free it twice.
    if (out && out != &read)
        owned.reset(out);
    return out;
}

// Gives the message of the RuntimeError thrown by apply, or "(none)" when apply returns normally.
// Another exception type passes through to gtest. The option text must be one that create accepts,
// since the filter is used unchecked.
std::string exceptionText(const std::string& text, BAMRead& read)
{
    Created f = create(text);
    try {
        f.filter->apply(&read);
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "(none)";
}

}  // namespace

// ---- Clip3EndSoftclipNearHomopolymerReadTransform ----

TEST(Clip3End, SoftClipNextToHomopolymerRemoved)
{
    // 22 mixed bases, six A, two other bases, then the 5-base 3' clip.
    const std::string mixed = "ACGTGCATGCTAGCTGACTGCC";
    // Offsets in these 35 bases: mixed 0 to 21, the run of A 22 to 27, CG 28 and 29, the clip 30
    // to 34. With 30M5S the run therefore ends two bases before the clip.
    const std::string forward = mixed + "AAAAAA" + "CG" + "TTGCA";
    struct Case {
        std::string options;
        std::string cigar;
        uint16_t flag;
        std::string bases;
        std::string wantCigar;   // empty: unchanged
        std::string wantBases;
    };
    // The last two rows are reverse reads with 3 clipped and 20 aligned bases. CCCCCC touches the
    // clip and triggers the cut, while CACACAC is a repeat of two letters with no run of four
    // equal bases, so that read stays whole. The removed soft clip leaves no hard clip behind:
    // 30M5S becomes 30M.
    const std::vector<Case> cases = {
        {",min_hp_len=4", "30M5S", 0, forward, "30M", forward.substr(0, 30)},
        {"", "30M5S", 0, forward, "", ""},   // window of 15: the run of 6 is too short
        {",min_hp_len=6", "30M5S", 0, forward, "30M", forward.substr(0, 30)},
        {",min_hp_len=7", "30M5S", 0, forward, "", ""},
        {",min_hp_len=4,max_dist_to_hp=1", "30M5S", 0, forward, "", ""},   // two bases between run and clip
        {",min_hp_len=4", "5S30M", 0, "TTGCA" + forward.substr(0, 30), "", ""},   // no 3' clip on forward
        {",min_hp_len=4", "30M5S", 0x4, forward, "", ""},                        // unmapped
        // Reverse: the 3' end is the start; a hard clip outside stays.
        {",min_hp_len=4", "5H3S20M", 0x10, "GTA" + std::string("CCCCCC") + "GATGCATGCATGCA", "5H20M",
         "CCCCCCGATGCATGCATGCA"},
        {",min_hp_len=4", "3S20M", 0x10, "GTA" + std::string("CACACAC") + "GATGCATGCATGC", "", ""},
    };
    for (const Case& c : cases) {
        ReadSpec s;
        s.cigar = c.cigar;
        s.flag = c.flag;
        s.bases = c.bases;
        // Qualities rise by one per base, so a cut at the wrong end or off by one changes the
        // expected values. They reach 44 at most, which stays printable after adding 33.
        for (size_t i = 0; i < c.bases.size(); ++i)
            s.quals.push_back((uint8_t)(10 + i));
        std::string perBase = qualText(s.quals);
        // NM sits between the per-base tags on purpose for the checks below: shortening BI moves
        // it, and its value must survive that move.
        s.aux.text("BI", perBase).integer("NM", 1).text("BD", perBase).text("OQ", perBase);
        auto r = makeRead(s, 40);
        std::unique_ptr<Read> owned;
        Read* out = applyText("Clip3EndSoftclipNearHomopolymerReadTransform" + c.options, *r, owned);
        if (c.wantCigar.empty()) {
            // An unchanged read must come back as the same object, not as an equal copy.
            EXPECT_EQ(out, r.get()) << c.options << " " << c.cigar;
            continue;
        }
        ASSERT_TRUE(owned && out == owned.get()) << c.options << " " << c.cigar;
        BAMRead& o = *dynamic_cast<BAMRead*>(out);
        EXPECT_EQ(o.cigarString(), c.wantCigar);
        EXPECT_EQ(basesOf(o), c.wantBases);
        // Soft-clipped bases use no reference positions, so removing them moves neither end of the
        // alignment, on either strand.
        EXPECT_EQ(o.pos, r->pos);
        EXPECT_EQ(o.end, r->end);
        // Finds which qualities should remain. For the reverse read 23 - 20 = 3 bases go from the
        // front, leaving qualities 13 to 32. For a forward read 35 - 30 = 5 go from the back, so
        // from is 0 and 10 to 39 remain.
        const size_t cut = c.bases.size() - c.wantBases.size(), from = (c.flag & 0x10) ? cut : 0;
        std::vector<uint8_t> wantQuals(s.quals.begin() + (long)from, s.quals.begin() + (long)(from + o.len));
        EXPECT_EQ(qualsOf(o), wantQuals);
        for (const char* tag : {"BI", "BD", "OQ"})
            EXPECT_EQ(tagOf(o, tag), qualText(wantQuals)) << tag;
        EXPECT_STREQ(o.getBI(), qualText(wantQuals).c_str());   // no length error later
        EXPECT_EQ(variant::bam1_aux_to_int(variant::bam1_aux_find(&o.bam, "NM")), 1);
        // The spare room for later tags comes along.
        EXPECT_GE(o.bam.m_data - o.bam.data_len - o.len, 40);
    }
}

TEST(Clip3End, DebugLineCutToItsBuffer)
{
    Created f = create("Clip3EndSoftclipNearHomopolymerReadTransform,min_hp_len=4,debug=1");
    ASSERT_TRUE(f.filter);
    // Captures stderr around a single apply call, so the returned text holds just what that call
    // printed. The replacement lands in out, which frees the one from the previous call.
    auto debugLine = [&](BAMRead& r, std::unique_ptr<Read>& out) {
        testing::internal::CaptureStderr();
        out.reset(f.filter->apply(&r));
        return testing::internal::GetCapturedStderr();
    };
    const std::string forward = "ACGTGCATGCTAGCTGACTGCC" + std::string("AAAAAA") + "CG" + "TTGCA";
    ReadSpec s;
    s.cigar = "30M5S";
    s.bases = forward;
    auto r = makeRead(s);
    std::unique_ptr<Read> owned;
    // The base column covers offsets 21 to 29: the last mixed base, the six A and the CG before
    // the clip. The end of the line gives the run length, 6, and its distance from the clip, 2.
    EXPECT_EQ(debugLine(*r, owned), "r1\t0\t30M5S\tCAAAAAACG\trep -A rl 6 dist 2\n");
    EXPECT_TRUE(owned && owned.get() != r.get());

    // A long name and CIGAR: the line is cut, the read still clipped.
    s.name = std::string(200, 'q');
    s.cigar.clear();
    // Thirty 1M operations and 5S describe the same 30 aligned and 5 clipped bases as before, but
    // take 62 characters. With the name of 200, the flag and the tabs the text passes 256 before
    // the CIGAR is complete.
    for (int i = 0; i < 29; ++i)
        s.cigar += "1M";
    s.cigar += "1M5S";
    auto longRead = makeRead(s);
    std::string line = debugLine(*longRead, owned);
    // The 256 characters include the newline, so a cut line still ends properly and does not run
    // into the next one.
    EXPECT_EQ(line.size(), 256u);
    EXPECT_EQ(line.substr(0, 201), s.name + "\t");
    EXPECT_EQ(line.back(), '\n');
    ASSERT_TRUE(owned && owned.get() != longRead.get());
    EXPECT_EQ(owned->len, 30);
}

TEST(ClipTransforms, Options)
{
    struct Case {
        std::string text;
        std::string err;   // empty: accepted
    };
    // Besides the range and syntax errors, the accepted rows fix some parsing rules: integers may
    // be hexadecimal, and a trailing comma without an option is allowed.
    const std::vector<Case> cases = {
        {"Clip3EndSoftclipNearHomopolymerReadTransform,min_hp_len=3",
         "Clip3EndSoftclipNearHomopolymerReadTransform: min_hp_len val 3 is out of range [4, 2147483647]\n"},
        {"Clip3EndSoftclipNearHomopolymerReadTransform,max_dist_to_hp=x",
         "Clip3EndSoftclipNearHomopolymerReadTransform: Invalid max_dist_to_hp value x\n"},
        {"Clip3EndSoftclipNearHomopolymerReadTransform,min_hp_len=0x10,debug=0", ""},
        {"Clip3EndSoftclipNearHomopolymerReadTransform,", ""},
        {"ClipPalindromeReadTransform,min_match_fraction=1.5",
         "ClipPalindromeReadTransform: min_match_fraction val 1.5 is out of range [0, 1]\n"},
        {"ClipPalindromeReadTransform,min_palindrome_size=1",
         "ClipPalindromeReadTransform: min_palindrome_size val 1 is out of range [2, 2147483647]\n"},
        {"ClipPalindromeReadTransform,min_palindrome_size=8,min_match_fraction=0.5", ""},
        {"ClipPalindromeReadTransform,size=8", "ClipPalindromeReadTransform: Unknown option size\n"},
    };
    for (const Case& c : cases) {
        Created f = create(c.text);
        EXPECT_EQ(f.filter != nullptr, c.err.empty()) << c.text;
        EXPECT_EQ(f.err, c.err) << c.text;
    }
    Created f = create("ClipPalindromeReadTransform");
    testing::internal::CaptureStderr();
    // The filter can be created without a reference. The lack of one is reported by init, which
    // returns false and prints the reason instead of throwing.
    EXPECT_FALSE(f.filter->init(nullptr, nullptr, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ClipPalindromeReadTransform: requires reference\n");
}

// ---- UltimaReadFilter ----

namespace {

// Builds a read with one signed 8-bit tp value per base. Lengths are not checked, so tests can
// pass a tp that is too short. Empty quals end up as 30 for each base through makeRead.
ReadSpec flowRead(const std::string& bases, const std::vector<int8_t>& tp, const std::vector<uint8_t>& quals)
{
    ReadSpec s;
    s.bases = bases;
    s.quals = quals;
    s.aux.array<int8_t>("tp", 'c', tp);
    return s;
}

}  // namespace

TEST(UltimaReadFilter, QualitiesFromFlowTags)
{
    const std::vector<uint8_t> q30(6, 30);
    struct Case {
        std::string what;
        std::string options;
        ReadSpec read;
        std::string bi, bd;
        std::vector<uint8_t> quals;
    };
    // A run of equal bases shares one value, raised by q_hp: 6 for a run of four and 3 for a run
    // of two. A negative tp sets BI and a positive one sets BD. With quality 30 in a run of four
    // this gives 30 + 6 + 33 = 69, the character 'E'. Without such a tp the flat 40 is written as
    // 'I'.
    std::vector<Case> cases;
    cases.push_back({"all tp 0: flat qualities", "", flowRead("ACCCG", {0, 0, 0, 0, 0}, std::vector<uint8_t>(5, 30)),
                     "IIIII", "IIIII", std::vector<uint8_t>(5, 40)});
    // GAAAAT: the run AAAA (q_hp 6) has tp -1 at its second base.
    cases.push_back({"negative tp", ",flat_base_qual=0", flowRead("GAAAAT", {0, 0, -1, 0, 0, 0}, q30),
                     "IEEEEI", "IIIIII", q30});
    // The run covers indexes 1 to 4, so index 3 lies in its second half. Its tp is expected to
    // have no effect, and BI stays flat.
    cases.push_back({"negative tp past the first half", ",flat_base_qual=0",
                     flowRead("GAAAAT", {0, 0, 0, -1, 0, 0}, q30), "IIIIII", "IIIIII", q30});
    cases.push_back({"positive tp", ",flat_base_qual=0", flowRead("GAAAAT", {0, 1, 0, 0, 0, 0}, q30), "IIIIII",
                     "IEEEEI", q30});
    // With no flat_base_qual option the base qualities are replaced too. The run gets BI 25 + 6 =
    // 31 and BD 20 + 6 = 26, and its bases take the smaller, 26. The single bases at the ends get
    // 40 from the two flat values. The cases with flat_base_qual=0 keep the input qualities
    // instead.
    cases.push_back({"base qualities from BI and BD", "", flowRead("GAAAAT", {0, 1, -1, 0, 0, 0},
                     {30, 20, 25, 30, 30, 30}), "I" + std::string(4, (char)(25 + 6 + 33)) + "I",
                     "I" + std::string(4, (char)(20 + 6 + 33)) + "I", {40, 26, 26, 26, 26, 40}});
    // Values are stored plus 33: insertion 10 becomes '+', and deletion 0x0c, which is 12, becomes
    // '-'.
    cases.push_back({"flat base quality", ",flat_base_qual=20,flat_ins_qual=10,flat_del_qual=0x0c",
                     flowRead("ACGT", {0, 0, 0, 0}, {30, 30, 30, 30}), "++++", "----", {20, 20, 20, 20}});
    // A quality of 220 with q_hp 3 is capped at the highest printable character.
    cases.push_back({"cap", ",flat_base_qual=0", flowRead("AAT", {-1, 0, 0}, {220, 220, 30}), "~~I", "III",
                     {220, 220, 30}});
    // t0 without a positive tp: the t0 character of the run's last base plus q_hp.
    {
        ReadSpec s = flowRead("GAAAAT", {0, 0, 0, 0, 0, 0}, q30);
        // The '?' at index 4, the last base of the run, stands for 30, and 30 + 6 gives 'E' over
        // the whole run. The single bases at the ends keep their own '5', as their run length adds
        // nothing.
        s.aux.text("t0", "5555?5");
        cases.push_back({"t0 alone", ",flat_base_qual=0", s, "IIIIII", "5EEEE5", q30});
    }
    // t0 with a positive tp: q 30 and t 30 combine to 27, plus q_hp 6.
    {
        ReadSpec s = flowRead("GAAAAT", {0, 1, 0, 0, 0, 0}, q30);
        // Two errors at quality 30 add up to a probability of 0.002, which is about quality 27.
        // The ends have no positive tp, so they show their t0 character '?' unchanged.
        s.aux.text("t0", "??????");
        cases.push_back({"t0 and tp", ",flat_base_qual=0", s, "IIIIII", "?" + std::string(4, (char)(27 + 6 + 33)) + "?",
                         q30});
    }
    // Existing BI and BD are overwritten; tp as 16-bit values means the same.
    {
        ReadSpec s;
        s.bases = "GAAAAT";
        s.quals = q30;
        // The value -300 does not fit in 8 bits, so the array must be read by its subtype. Placing
        // tp between BI and BD also means that replacing those tags must not damage the one being
        // read.
        s.aux.text("BI", "!!!!!!").array<int16_t>("tp", 's', {0, 0, -300, 0, 0, 0}).text("BD", "######");
        cases.push_back({"16-bit tp, tags present", ",flat_base_qual=0", s, "IEEEEI", "IIIIII", q30});
    }
    for (const Case& c : cases) {
        for (int32_t extra : {0, 200}) {   // with and without the reserve
            // The filter edits the record in place, so each pass needs a newly built read.
            auto r = makeRead(c.read, extra);
            const std::string before = basesOf(*r);
            std::unique_ptr<Read> owned;
            Read* out = applyText("UltimaReadFilter" + c.options, *r, owned);
            ASSERT_EQ(out, r.get()) << c.what;
            EXPECT_EQ(tagOf(*r, "BI"), c.bi) << c.what;
            EXPECT_EQ(tagOf(*r, "BD"), c.bd) << c.what;
            EXPECT_EQ(qualsOf(*r), c.quals) << c.what;
            EXPECT_EQ(basesOf(*r), before) << c.what;
            // Asks the read object as well as the raw record, so that its own access to the tag is
            // checked after the record's data has changed.
            EXPECT_STREQ(r->getBD(), c.bd.c_str()) << c.what;
        }
    }
}

TEST(UltimaReadFilter, OriginalQualitiesKeptAndRestored)
{
    // Without tp nothing changes, even with keep_oq.
    ReadSpec plain;
    plain.aux.text("XX", "y");
    auto r = makeRead(plain);
    // Copies all of the record's bytes, so the comparison also notices a tag that was added,
    // removed or reordered.
    std::vector<uint8_t> before(r->bam.data, r->bam.data + r->bam.data_len);
    std::unique_ptr<Read> owned;
    EXPECT_EQ(applyText("UltimaReadFilter,keep_oq=true", *r, owned), r.get());
    EXPECT_EQ(std::vector<uint8_t>(r->bam.data, r->bam.data + r->bam.data_len), before);

    // Qualities 31 to 36 plus 33 are the characters '@' to 'E', which is the OQ text expected
    // below.
    auto flow = makeRead(flowRead("GAAAAT", {0, 0, -1, 0, 0, 0}, {31, 32, 33, 34, 35, 36}));
    applyText("UltimaReadFilter,keep_oq=TRUE", *flow, owned);
    EXPECT_EQ(tagOf(*flow, "OQ"), "@ABCDE");
    EXPECT_NE(qualsOf(*flow), (std::vector<uint8_t>{31, 32, 33, 34, 35, 36}));

    // The second pass restores them and removes the tags (or keeps OQ).
    applyText("UltimaReadFilter,use_oq=true,remove_oq=false", *flow, owned);
    EXPECT_EQ(qualsOf(*flow), (std::vector<uint8_t>{31, 32, 33, 34, 35, 36}));
    EXPECT_EQ(tagOf(*flow, "OQ"), "@ABCDE");
    // BI goes by default under use_oq and is not computed again, although the tp tag that produced
    // it was not asked to be removed.
    EXPECT_EQ(tagOf(*flow, "BI"), "(none)");
    applyText("UltimaReadFilter,use_oq=true", *flow, owned);
    EXPECT_EQ(tagOf(*flow, "OQ"), "(none)");
    EXPECT_EQ(flow->getBI(), nullptr);

    Created f = create("UltimaReadFilter,keep_oq=true");
    // A text tag on 4 bases takes 2 name bytes, 1 type byte, 4 characters and a closing zero, 8 in
    // all. Room is needed for BI, BD and OQ. The use_oq mode below adds no tags and asks for none.
    EXPECT_EQ(f.filter->extraSize(nullptr, &makeRead(flowRead("ACGT", {0, 0, 0, 0}, {}))->bam), 3 * 8);
    f = create("UltimaReadFilter,use_oq=true");
    EXPECT_EQ(f.filter->extraSize(nullptr, &makeRead(flowRead("ACGT", {0, 0, 0, 0}, {}))->bam), 0);
}

TEST(UltimaReadFilter, InconsistentTagsEndTheRun)
{
    struct Case {
        std::string options;
        ReadSpec read;
        std::string what;
    };
    // Each read breaks one rule, and the error must name both the tag and the read. The reads are
    // built outside the try block of exceptionText, so the messages have to come from apply and
    // not from construction.
    std::vector<Case> cases;
    cases.push_back({"", flowRead("ACGT", {0, 0, 0}, {}),
                     "Error: tp tag length is different from the read length for read r1.\n"});
    ReadSpec t0 = flowRead("ACGT", {0, 0, 0, 0}, {});
    t0.aux.text("t0", "?????");
    cases.push_back({"", t0, "Error: t0 tag length is different from the read length for read r1.\n"});
    ReadSpec bi = flowRead("ACGT", {0, 0, 0, 0}, {});
    bi.aux.text("BI", "??");
    cases.push_back({"", bi, "Error: Read r1 has BI length not consistent with seq length\n"});
    // This read has a valid tp, so OQ is the sole inconsistency. An OQ that is already present
    // must have the right length under keep_oq as well as under use_oq.
    ReadSpec oq = flowRead("ACGT", {0, 0, 0, 0}, {});
    oq.aux.text("OQ", "??");
    cases.push_back({",keep_oq=true", oq, "Error: Read r1 has OQ length not consistent with seq length\n"});
    cases.push_back({",use_oq=true", oq, "Error: Read r1 has OQ length not consistent with seq length\n"});
    // Built by hand because flowRead writes 8-bit integers. The array length matches the two
    // bases, which leaves the element type as the reason for the error.
    ReadSpec floats;
    floats.bases = "AC";
    floats.aux.array<float>("tp", 'f', {1.0f, -1.0f});
    cases.push_back({"", floats, "Error: tp tag of read r1 is not an integer array.\n"});
    for (Case& c : cases) {
        auto r = makeRead(c.read);
        EXPECT_EQ(exceptionText("UltimaReadFilter" + c.options, *r), c.what) << c.options;
    }
}

TEST(UltimaReadFilter, Options)
{
    struct Case {
        std::string text;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"UltimaReadFilter,flat_ins_qual=300", "UltimaReadFilter: flat_ins_qual val 300 is out of range [0, 255]\n"},
        {"UltimaReadFilter,flat_base_qual=abc", "UltimaReadFilter: Invalid flat_base_qual value abc\n"},
        {"UltimaReadFilter,keep_oq=maybe", "UltimaReadFilter: Unknown keep_oq val maybe\n"},
        {"UltimaReadFilter,remove_oq=true", "UltimaReadFilter: remove_oq should be used with use_oq=true\n"},
        {"UltimaReadFilter,colour=1", "UltimaReadFilter: Unknown option colour\n"},
        {"UltimaReadFilter,use_oq=true,remove_bi_bd=false", ""},
    };
    for (const Case& c : cases) {
        Created f = create(c.text);
        EXPECT_EQ(f.filter != nullptr, c.err.empty()) << c.text;
        EXPECT_EQ(f.err, c.err) << c.text;
    }
    Created f = create("UltimaReadFilter,use_oq=true,remove_bi_bd=false");
    // Shows the defaults of use_oq: removal of OQ is on without being asked for, and
    // remove_bi_bd=false clears just its own bit.
    EXPECT_EQ(dynamic_cast<UltimaReadFilter*>(f.filter.get())->mode,
              UltimaReadFilter::USE_OQ | UltimaReadFilter::REMOVE_OQ);
}

// ---- end to end ----

namespace {

// Expects upper-case A, C, G or T; T and any other letter give 'A'.
char complement(char c) { return c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A'; }

std::string reverseComplement(std::string s)
{
    std::reverse(s.begin(), s.end());
    for (char& c : s)
        c = complement(c);
    return s;
}

// Makes one SAM line on chr1 from 0-based positions, adding 1 because SAM counts from 1. Qualities
// cycle from '5' to '>' every ten bases, and BI and BD repeat them, so a cut that treats the
// columns differently shows up. Extra tags must already be tab-separated.
std::string samLine(const std::string& name, int flag, int pos0, const std::string& cigar, int mpos0, int tlen,
                    const std::string& bases, const std::string& tags = "")
{
    std::string quals;
    for (size_t i = 0; i < bases.size(); ++i)
        quals += (char)('5' + i % 10);
    std::string line = name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos0 + 1) + "\t60\t" + cigar +
                       "\t=\t" + std::to_string(mpos0 + 1) + "\t" + std::to_string(tlen) + "\t" + bases + "\t" +
                       quals + "\tRG:Z:g1\tBI:Z:" + quals + "\tBD:Z:" + quals;
    return tags.empty() ? line : line + "\t" + tags;
}

// Palindromic read ends of both orientations (and near misses), a
// homopolymer next to a 3' clip, and flow-tagged reads.
struct TransformFixture {
    std::string ref;
    std::vector<std::string> records;
    TransformFixture()
    {
        // The fixed seed gives the same reference in every run, and so the same expected reads.
        std::mt19937 rng(9);
        for (int i = 0; i < 3000; ++i)
            ref += "ACGT"[rng() % 4];
        // Forward read at 100 with an 8-base clip, fragment [100, 160).
        const int p = 100;
        // Makes reference bases 100 to 104 the reverse complement of 147 to 151. Together with the
        // 8-base clip, taken from 152 to 159, the read then starts with 13 bases that are the
        // reverse complement of the fragment's last 13. This must come before any record copies
        // bases from here.
        for (int j = 0; j < 5; ++j)
            ref[p + j] = complement(ref[p + 51 - j]);
        std::string clip = reverseComplement(ref.substr(p + 47, 13)).substr(0, 8);
        records.push_back(samLine("pal_fwd", 99, p, "8S42M", p + 10, 60, clip + ref.substr(p, 42)));
        records.push_back(samLine("pal_fwd", 147, p + 10, "50M", p, -60, ref.substr(p + 10, 50)));
        std::string miss = clip;
        // Changing three clip bases is meant to push the match below what the transform accepts by
        // default; the read is expected to come out unchanged.
        for (int j = 0; j < 3; ++j)
            miss[j] = complement(miss[j]);   // 10 of 13 pairs equal
        records.push_back(samLine("pal_miss", 99, p + 1, "8S42M", p + 11, 59, miss + ref.substr(p + 1, 42)));
        // Carries the same clip but flag 0 and no template length, so the record describes no
        // fragment whose far end could be compared.
        records.push_back(samLine("pal_unpaired", 0, p + 2, "8S42M", p + 2, 0, clip + ref.substr(p + 2, 42)));
        // Reverse read at 505 (mate at 500) whose last 8 bases are clipped.
        const int m = 500, q = 505;
        // The mirror case: bases 542 to 546, the last five aligned ones, become the reverse
        // complement of 508 to 512. The tail adds the reverse complement of 500 to 507, so the
        // read ends with 13 bases that pair with the fragment's start.
        for (int j = 0; j < 5; ++j)
            ref[q + 37 + j] = complement(ref[m + 12 - j]);
        std::string tail = reverseComplement(ref.substr(m, 13)).substr(5);
        records.push_back(samLine("pal_rev", 163, m, "50M", q, 47, ref.substr(m, 50)));
        records.push_back(samLine("pal_rev", 83, q, "42M8S", m, -47, ref.substr(q, 42) + tail));
        // A forward read whose aligned part ends in six A two bases before its clip.
        std::string hp = ref.substr(1000, 22) + "AAAAAACG";
        records.push_back(samLine("hp", 0, 1000, "30M5S", 0, 0, hp + "TTGCA"));
        // Flow reads: a run of four with tp -1 on its second base.
        records.push_back(samLine("flow", 0, 2000, "6M", 0, 0, "GAAAAT", "tp:B:c,0,0,-1,0,0,0\tt0:Z:555555"));
        records.push_back(samLine("flow16", 0, 2001, "6M", 0, 0, "GAAAAT", "tp:B:s,0,0,-1,0,0,0"));
        // The header written by BamFixture declares coordinate order, so the lines are sorted by
        // their position field. The positions are all different, so no tie is left to the sort.
        std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
            return std::stoi(splitTabs(a)[3]) < std::stoi(splitTabs(b)[3]);
        });
    }
};

// Records by name and flag.
std::map<std::string, std::vector<std::string>> byName(const std::vector<std::string>& lines)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& line : lines) {
        std::vector<std::string> f = splitTabs(line);
        // Mates share a name, so the flag is part of the key, as in "pal_fwd/99" and
        // "pal_fwd/147". A repeated key would replace the earlier record.
        out[f[0] + "/" + f[1]] = f;
    }
    return out;
}

}  // namespace

TEST(ReadTransforms, ThroughReadWriter)
{
    TransformFixture fx;
    BamFixture f(fx.ref, fx.records);
    // Reads the input back through samtools instead of using the fixture's lines, so both sides of
    // the comparisons are printed by the same tool.
    auto input = byName(splitLines(mustRun({"/usr/bin/samtools", "view", f.bam})));
    std::map<std::string, std::vector<std::string>> outputs;
    // One thread in one shard, then eight threads in shards of 500 bases.
    const std::vector<std::vector<std::string>> runs = {{"-t", "1"}, {"-t", "8", "--traverse_param", "500/100"}};
    const std::vector<std::string> filters = {"ClipPalindromeReadTransform",
                                              "Clip3EndSoftclipNearHomopolymerReadTransform,min_hp_len=4",
                                              "UltimaReadFilter,keep_oq=true"};
    for (const std::vector<std::string>& run : runs) {
        for (const std::string& filter : filters) {
            CommandResult r;
            std::vector<std::string> options = run;
            options.insert(options.end(), {"--read_filter", filter});
            std::vector<std::string> lines = runReadWriter(f, options, f.dir.file("out.bam"), &r);
            ASSERT_EQ(r.status, 0) << filter << "\n" << r.err;
            ASSERT_EQ(lines.size(), fx.records.size()) << filter;   // nothing dropped
            expectPerBaseTagsConsistent(lines);
            std::string all;
            for (const std::string& l : lines)
                all += l + "\n";
            // The first run stores its whole output per filter. The threaded and sharded run must
            // reproduce it exactly, order included, so the field checks below need to run just
            // once.
            if (outputs.count(filter)) {
                EXPECT_EQ(outputs[filter][0], all) << filter;
                continue;
            }
            outputs[filter] = {all};
            auto out = byName(lines);
            // Fields 5 (CIGAR) and 9 (bases) of the reads a transform changes.
            if (filter == "ClipPalindromeReadTransform") {
                // Here the clip turns into a hard clip, unlike in the homopolymer transform, which
                // drops it from the CIGAR. Bases and qualities lose the same 8 leading characters.
                EXPECT_EQ(out["pal_fwd/99"][5], "8H42M");
                EXPECT_EQ(out["pal_fwd/99"][9], input["pal_fwd/99"][9].substr(8));
                EXPECT_EQ(out["pal_fwd/99"][10], input["pal_fwd/99"][10].substr(8));
                EXPECT_EQ(out["pal_rev/83"][5], "42M8H");
                EXPECT_EQ(out["pal_rev/83"][9], input["pal_rev/83"][9].substr(0, 42));
                for (const char* same : {"pal_miss/99", "pal_unpaired/0", "pal_fwd/147", "pal_rev/163", "hp/0"})
                    EXPECT_EQ(out[same], input[same]) << same;
            } else if (filter[0] == 'C') {
                // ClipPalindromeReadTransform was handled above, so a name starting with 'C' is
                // the homopolymer transform here.
                EXPECT_EQ(out["hp/0"][5], "30M");
                EXPECT_EQ(out["hp/0"][9], input["hp/0"][9].substr(0, 30));
                EXPECT_EQ(out["pal_fwd/99"], input["pal_fwd/99"]);   // its clip is at the 5' end
            } else {
                for (const char* flow : {"flow/0", "flow16/0"}) {
                    std::string line;
                    for (const std::string& x : out[flow])
                        line += x + "\t";
                    // The run AAAA takes the quality of its base with tp -1, plus 6.
                    const char q = (char)(input[flow][10][2] + 6);
                    // Index 2 of the quality text is '7', and 6 more gives '=', so both reads
                    // should carry "I====I". The t0 tag of the first read makes no difference to
                    // BI, and the BI written by samLine is replaced.
                    EXPECT_EQ(samTag(line, "BI"), "I" + std::string(4, q) + "I") << flow;
                    EXPECT_EQ(samTag(line, "OQ"), input[flow][10]) << flow;
                }
                EXPECT_EQ(out["hp/0"], input["hp/0"]);   // no tp: untouched
            }
        }
    }
}
