// Simulated whole-contig UMI read pairs for the consensus benchmark, fast
// enough for tens of millions of reads (the python fixtures take minutes per
// million).
//
// usage: bench_umi_family_sim OUT_DIR [--pairs N] [--coverage C] [--read-len R]
//            [--min-family A] [--max-family B] [--seed S]
//
// Writes OUT_DIR/ref.fa (one random contig "chrU" sized for C-fold read
// coverage) and SAM in coordinate order to standard output. Molecules start
// uniformly over the contig; each has a random 12-base "RX" UMI and a family
// of A to B copies (uniform; defaults 3 and 10) until N pairs (default
// 10,000,000) are written. A copy is a read pair over the molecule's insert
// of 180-400 bases (mates overlap under 2R), first read on the left in half
// the molecules. Three molecules in a thousand carry an indel of 1-3 bases,
// shown in the CIGAR; PCR errors (2e-4 per base) reach a random half of a
// family; sequencing errors follow the base qualities (Q37 over the first
// 60 % of a read, falling to about Q22 at its end); one copy in fifty has a
// UMI with one substitution. Reads carry "RG", "RX" and "MC" like aligner
// output. The same options give the same files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char* const kContig = "chrU";
const char kBases[] = "ACGT";

// splitmix64: fast, seedable, good enough for simulation.
struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return (double)(next() >> 11) * 0x1.0p-53; }
    int64_t range(int64_t lo, int64_t hi) { return lo + (int64_t)(next() % (uint64_t)(hi - lo + 1)); }
    char base() { return kBases[next() & 3]; }
    char other(char b)
    {
        char c;
        do
            c = base();
        while (c == b);
        return c;
    }
};

struct Options {
    std::string out;
    int64_t pairs = 10000000;
    double coverage = 30;
    int32_t readLen = 100;
    int32_t minFamily = 3;
    int32_t maxFamily = 10;
    uint64_t seed = 11;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                throw std::invalid_argument("missing value of " + a);
            return argv[++i];
        };
        if (a == "--pairs")
            o.pairs = std::atoll(value());
        else if (a == "--coverage")
            o.coverage = std::atof(value());
        else if (a == "--read-len")
            o.readLen = std::atoi(value());
        else if (a == "--min-family")
            o.minFamily = std::atoi(value());
        else if (a == "--max-family")
            o.maxFamily = std::atoi(value());
        else if (a == "--seed")
            o.seed = std::strtoull(value(), nullptr, 10);
        else if (o.out.empty() && a[0] != '-')
            o.out = a;
        else
            throw std::invalid_argument("unknown argument " + a);
    }
    if (o.out.empty() || o.pairs < 1 || o.coverage <= 0 || o.readLen < 30 || o.minFamily < 1 ||
        o.maxFamily < o.minFamily)
        throw std::invalid_argument("usage: bench_umi_family_sim OUT_DIR [--pairs N] [--coverage C] "
                                    "[--read-len R] [--min-family A] [--max-family B] [--seed S]");
    return o;
}

struct Record {
    int64_t pos;
    uint64_t order;
    std::string line;
    bool operator>(const Record& o) const { return pos != o.pos ? pos > o.pos : order > o.order; }
};

// A molecule's bases and, for each, the reference position it copies (-1:
// inserted).
struct Fragment {
    std::string bases;
    std::vector<int64_t> refPos;
};

Fragment makeFragment(Rng& rng, const std::string& ref, int64_t left, int32_t insert, int32_t readLen)
{
    Fragment f;
    int32_t kind = rng.uniform() < 0.003 ? (int32_t)rng.range(1, 2) : 0;  // 1 deletion, 2 insertion
    const int32_t len = (int32_t)rng.range(1, 3);
    // Keep the indel 8 bases or more from every read end so no read starts,
    // ends or clips inside it.
    int32_t at = 0;
    if (kind) {
        at = (int32_t)rng.range(8, insert - 8 - len);
        for (int32_t edge : {readLen, insert - readLen})
            if (at + len + 8 > edge && at < edge + 8)
                kind = 0;
    }
    int64_t p = left;
    for (int32_t j = 0; j < insert; ++j) {
        if (kind == 1 && j == at)
            p += len;
        if (kind == 2 && j >= at && j < at + len) {
            f.bases.push_back(rng.base());
            f.refPos.push_back(-1);
            continue;
        }
        f.bases.push_back(ref[(size_t)p]);
        f.refPos.push_back(p++);
    }
    return f;
}

// The CIGAR of fragment bases [a, b).
std::string cigarOf(const Fragment& f, int32_t a, int32_t b)
{
    std::string out;
    char op = 0;
    int64_t run = 0;
    auto flush = [&]() {
        if (run)
            out += std::to_string(run) + op;
        run = 0;
    };
    for (int32_t j = a; j < b; ++j) {
        char now = f.refPos[(size_t)j] < 0 ? 'I' : 'M';
        if (now == 'M' && j > a && op == 'M' && f.refPos[(size_t)j] != f.refPos[(size_t)j - 1] + 1) {
            flush();
            op = 'D';
            run = f.refPos[(size_t)j] - f.refPos[(size_t)j - 1] - 1;
            flush();
        }
        if (now != op)
            flush();
        op = now;
        ++run;
    }
    flush();
    return out;
}

std::vector<std::string> qualityProfiles(Rng& rng, int32_t length)
{
    std::vector<std::string> profiles;
    for (int k = 0; k < 16; ++k) {
        std::string q;
        for (int32_t i = 0; i < length; ++i) {
            double base = i < 0.6 * length ? 37 : 37 - 15 * (i - 0.6 * length) / (0.4 * length);
            int32_t v = (int32_t)(base + rng.uniform() * 6 - 3 + 0.5);
            q.push_back((char)(33 + std::max(20, std::min(37, v))));
        }
        profiles.push_back(q);
    }
    return profiles;
}

void writeReference(const std::string& path, const std::string& ref)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fprintf(f, ">%s\n", kContig);
    for (size_t i = 0; i < ref.size(); i += 60) {
        std::fwrite(ref.data() + i, 1, std::min<size_t>(60, ref.size() - i), f);
        std::fputc('\n', f);
    }
    if (std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options o = parse(argc, argv);
        Rng rng{o.seed};
        const int64_t length = (int64_t)((double)o.pairs * 2 * o.readLen / o.coverage) + 1000;
        std::string ref((size_t)length, 'A');
        for (char& c : ref)
            c = rng.base();
        writeReference(o.out + "/ref.fa", ref);

        std::vector<int32_t> families;
        for (int64_t n = 0; n < o.pairs;) {
            families.push_back((int32_t)std::min<int64_t>(rng.range(o.minFamily, o.maxFamily), o.pairs - n));
            n += families.back();
        }
        std::vector<int64_t> starts(families.size());
        for (int64_t& s : starts)
            s = rng.range(0, length - 420);
        std::sort(starts.begin(), starts.end());
        const std::vector<std::string> profiles = qualityProfiles(rng, o.readLen);

        static char buffer[1 << 20];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        std::printf("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:%s\tLN:%lld\n", kContig, (long long)length);
        std::printf("@RG\tID:rg1\tSM:s1\tLB:lib1\tPL:ILLUMINA\n");
        std::priority_queue<Record, std::vector<Record>, std::greater<Record>> pending;
        uint64_t order = 0;
        auto flushBefore = [&](int64_t pos) {
            while (!pending.empty() && pending.top().pos < pos) {
                std::fputs(pending.top().line.c_str(), stdout);
                pending.pop();
            }
        };
        const int32_t R = o.readLen;
        double errorRate[128] = {};
        for (int q = 33; q < 128; ++q)
            errorRate[q] = std::pow(10.0, -(q - 33) / 10.0);
        std::string seq, qual, umi, line;
        for (size_t m = 0; m < families.size(); ++m) {
            const int32_t insert = (int32_t)rng.range(180, 400);
            const Fragment frag = makeFragment(rng, ref, starts[m], insert, R);
            const int32_t fragLen = (int32_t)frag.bases.size();
            const int32_t rightAt = fragLen - R;
            const std::string leftCigar = cigarOf(frag, 0, R), rightCigar = cigarOf(frag, rightAt, fragLen);
            const int64_t leftPos = frag.refPos[0], rightPos = frag.refPos[(size_t)rightAt];
            const int64_t span = frag.refPos[(size_t)fragLen - 1] + 1 - leftPos;
            const bool firstLeft = rng.uniform() < 0.5;
            std::string familyUmi(12, 'A');
            for (char& c : familyUmi)
                c = rng.base();
            // PCR errors: position, base, and which copies carry it.
            struct PcrError {
                int32_t at;
                char base;
                uint64_t copies;
            };
            std::vector<PcrError> pcr;
            for (int32_t j = 0; j < fragLen; ++j)
                if (rng.uniform() < 2e-4)
                    pcr.push_back({j, rng.other(frag.bases[(size_t)j]), rng.next()});
            for (int32_t c = 0; c < families[m]; ++c) {
                umi = familyUmi;
                if (rng.uniform() < 0.02) {
                    const size_t at = (size_t)rng.range(0, 11);
                    umi[at] = rng.other(umi[at]);
                }
                std::string copy = frag.bases;
                for (const PcrError& e : pcr)
                    if (e.copies >> (c % 64) & 1)
                        copy[(size_t)e.at] = e.base;
                const std::string name = "m" + std::to_string(m) + "_" + std::to_string(c);
                for (int side = 0; side < 2; ++side) {
                    const bool left = side == 0;
                    const std::string& profile = profiles[rng.next() & 15];
                    seq.assign(copy, left ? 0 : (size_t)rightAt, (size_t)R);
                    // The reverse read's cycles run from its right end.
                    qual = profile;
                    if (!left)
                        std::reverse(qual.begin(), qual.end());
                    for (int32_t i = 0; i < R; ++i) {
                        if (rng.uniform() < errorRate[(unsigned char)qual[(size_t)i]])
                            seq[(size_t)i] = rng.other(seq[(size_t)i]);
                    }
                    const bool first = left == firstLeft;
                    const int flag = 0x1 | 0x2 | (left ? 0x20 : 0x10) | (first ? 0x40 : 0x80);
                    const int64_t pos = left ? leftPos : rightPos;
                    line = name + "\t" + std::to_string(flag) + "\t" + kContig + "\t" + std::to_string(pos + 1) +
                           "\t60\t" + (left ? leftCigar : rightCigar) + "\t=\t" +
                           std::to_string((left ? rightPos : leftPos) + 1) + "\t" +
                           std::to_string(left ? span : -span) + "\t" + seq + "\t" + qual + "\tMC:Z:" +
                           (left ? rightCigar : leftCigar) + "\tRG:Z:rg1\tRX:Z:" + umi + "\n";
                    if (left) {
                        flushBefore(pos);
                        std::fputs(line.c_str(), stdout);
                    } else {
                        pending.push({pos, order++, line});
                    }
                }
            }
        }
        flushBefore(INT64_MAX);
        if (std::fflush(stdout) != 0)
            throw std::runtime_error("cannot write the SAM output");
        std::fprintf(stderr, "molecules %zu pairs %lld contig %lld\n", families.size(), (long long)o.pairs,
                     (long long)length);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_umi_family_sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
