// Shared by the PairHMM tests: random reads and haplotypes, an engine loaded
// with one read, and a textbook forward pass to compare the engines with.
#pragma once

#include "algo/vcall/pairhmm/PairHMMEngines.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace phmmtest {

struct EngineRead {
    std::string bases;
    std::vector<uint8_t> baseQual, insQual, delQual, gapCont;
};

inline std::string randomBases(std::mt19937& rng, int32_t n, const char* alphabet = "ACGT")
{
    std::string s;
    const size_t k = std::char_traits<char>::length(alphabet);
    for (int32_t i = 0; i < n; ++i)
        s += alphabet[rng() % k];
    return s;
}

// A copy of source with each base replaced at the given rate.
inline std::string mutate(std::mt19937& rng, std::string s, double rate)
{
    std::uniform_real_distribution<double> u(0, 1);
    for (char& c : s)
        if (u(rng) < rate)
            c = "ACGT"[rng() % 4];
    return s;
}

inline EngineRead randomRead(std::mt19937& rng, const std::string& bases)
{
    EngineRead r;
    r.bases = bases;
    for (size_t i = 0; i < bases.size(); ++i) {
        r.baseQual.push_back(uint8_t(2 + rng() % 40));
        r.insQual.push_back(uint8_t(10 + rng() % 40));
        r.delQual.push_back(uint8_t(10 + rng() % 40));
        r.gapCont.push_back(uint8_t(5 + rng() % 10));
    }
    return r;
}

inline const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

inline void loadRead(PairHMM::Engine& e, const EngineRead& r)
{
    const int32_t L = int32_t(r.bases.size());
    for (int32_t i = 0; i < L; ++i)
        e.setReadBase(L, i, r.baseQual[i], r.insQual[i], r.delQual[i], r.gapCont[i]);
}

// log10 P(read | haplotype) by the plain forward recurrences in long double
// (its range holds every case here unscaled), starts spread evenly over the
// n haplotype positions; probabilities from the phred definitions.
inline double oracleLikelihood(const EngineRead& r, const std::string& hap)
{
    typedef long double LD;
    const int32_t R = int32_t(r.bases.size()), n = int32_t(hap.size());
    auto e = [](int q) { return std::pow(LD(10), -LD(q) / 10); };
    std::vector<std::vector<LD>> M(R + 1, std::vector<LD>(n + 1)), X = M, Y = M;
    for (int32_t j = 0; j <= n; ++j)
        Y[0][j] = LD(1) / n;
    for (int32_t i = 1; i <= R; ++i) {
        const int p = i - 1;
        LD mm = std::max(LD(0), 1 - e(r.insQual[p]) - e(r.delQual[p]));
        LD gm = 1 - e(r.gapCont[p]), gap = e(r.gapCont[p]);
        LD mi = e(r.insQual[p]), md = e(r.delQual[p]);
        LD pm = 1 - e(r.baseQual[p]), px = e(r.baseQual[p]) / 3;
        for (int32_t j = 1; j <= n; ++j) {
            char x = r.bases[p], y = hap[j - 1];
            LD prior = (x == y || x == 'N' || y == 'N') ? pm : px;
            M[i][j] = prior * (mm * M[i - 1][j - 1] + gm * (X[i - 1][j - 1] + Y[i - 1][j - 1]));
            X[i][j] = mi * M[i - 1][j] + gap * X[i - 1][j];
            Y[i][j] = md * M[i][j - 1] + gap * Y[i][j - 1];
        }
    }
    LD p = 0;
    for (int32_t j = 1; j <= n; ++j)
        p += M[R][j] + X[R][j];
    return double(std::log10(p));
}

// A read with given bases, qualities, mapping quality and BI/BD texts
// (empty: absent).
struct FakeRead : Read {
    FakeRead(const std::string& b, std::vector<uint8_t> q, uint8_t mapq = 60, std::string bi = "", std::string bd = "")
        : text(b), qualities(std::move(q)), biText(std::move(bi)), bdText(std::move(bd))
    {
        bases = reinterpret_cast<const uint8_t*>(text.data());
        quals = qualities.data();
        len = int32_t(text.size());
        qual = mapq;
        qname = "r1";
    }
    const char* getBI() override { return biText.empty() ? nullptr : biText.c_str(); }
    const char* getBD() override { return bdText.empty() ? nullptr : bdText.c_str(); }
    std::string text;
    std::vector<uint8_t> qualities;
    std::string biText, bdText;
};

inline ReadClip clipOf(Read& r, int32_t start, int32_t end, uint8_t leftPad = 0, uint8_t rightPad = 0)
{
    ReadClip c;
    c.read = &r;
    c.readStart = start;
    c.readEnd = end;
    c.refStart = 100;
    c.refEnd = 100 + Locus(end - start);
    c.leftPad = leftPad;
    c.rightPad = rightPad;
    return c;
}

}  // namespace phmmtest
