// Small graphs for the assembly-graph tests: sequence and k-mer graphs built
// vertex by vertex, region inputs threaded by the real builder, and compact
// text forms of a graph for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyGraph.h"
#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/ReadSequenceList.h"
#include "support/RunCommand.h"

namespace graphtest {

using namespace GRAPH;
using SV = SeqStringGraph::Vertex;
using KV = SeqKmerGraph::Vertex;

inline const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct SeqGraph {
    IdFactory ids;
    SeqStringGraph g;
    explicit SeqGraph(int k = 3) : g(k, ids) {}
    SV add(const std::string& seq) { return g.addVertex(seq); }
    void edge(SV a, SV b, int multiplicity = 1, bool ref = false) {
        g.addOrUpdateEdge(a, b, SimpleEdge(multiplicity, ref));
    }
    // A reference path through the given sequences, each edge of the given weight.
    std::vector<SV> refPath(const std::vector<std::string>& seqs, int multiplicity = 1) {
        std::vector<SV> vs;
        for (const std::string& s : seqs) vs.push_back(add(s));
        for (size_t i = 1; i < vs.size(); ++i) edge(vs[i - 1], vs[i], multiplicity, true);
        return vs;
    }
};

// "SRC->DST:m" (+ "R" for a reference edge) in edge-list order.
inline std::vector<std::string> edgesOf(const SeqStringGraph& g) {
    std::vector<std::string> out;
    for (auto e : g.edgeList())
        out.push_back(g.data(g.source(e)).sequence + "->" + g.data(g.target(e)).sequence + ":" +
                      std::to_string(g.data(e).multiplicity) + (g.data(e).isRef ? "R" : ""));
    return out;
}

inline std::vector<std::string> sequencesOf(const SeqStringGraph& g) {
    std::vector<std::string> out;
    for (auto v : g.vertexList()) out.push_back(g.data(v).sequence);
    return out;
}

inline std::vector<std::string> edgesOf(const SeqKmerGraph& g) {
    std::vector<std::string> out;
    for (auto e : g.edgeList())
        out.push_back(g.kmerText(g.source(e)) + "->" + g.kmerText(g.target(e)) + ":" +
                      std::to_string(g.data(e).multiplicity) + (g.data(e).isRef ? "R" : ""));
    return out;
}

template <class G>
std::string dotOf(const G& g, int pruneFactor = 0, bool header = true) {
    std::ostringstream s;
    printDot(g, s, pruneFactor, header);
    return s.str();
}

// Graphviz must accept the text.
inline void expectDotAccepts(const std::string& text) {
    ScratchDir dir;
    const std::string path = dir.file("g.dot");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    CommandResult r = runCommand({"/usr/bin/dot", "-Tsvg", path});
    EXPECT_EQ(r.status, 0) << r.err << text;
    EXPECT_NE(r.out.find("<svg"), std::string::npos);
}

// A k-mer graph made vertex by vertex; k-mers are interned in its own factory.
struct KmerGraph {
    KMerFactory factory;
    IdFactory ids;
    std::deque<std::string> texts;
    std::unique_ptr<SeqKmerGraph> g;

    explicit KmerGraph(int k, int capacity = 1) : g(std::make_unique<SeqKmerGraph>(k, ids, capacity)) {}

    KV add(const std::string& kmer) {
        texts.push_back(kmer);
        const uint8_t* b = bytes(texts.back());
        int64_t id = factory.getOrInsert(b, kmer.size(), KMerFactory::hashOf(b, kmer.size()));
        return g->addKmerVertex(factory.node(id).key, id);
    }
    SeqKmerGraph::Edge edge(KV a, KV b, size_t multiplicity, bool ref = false) {
        return g->addEdge(a, b, g->createEdge(ref, multiplicity));
    }
    // One vertex per k-mer of seq (new vertices), joined by edges of the given weight.
    std::vector<KV> path(const std::string& seq, size_t multiplicity, bool ref = false) {
        const size_t k = (size_t)g->kmerSize();
        std::vector<KV> vs;
        for (size_t i = 0; i + k <= seq.size(); ++i) vs.push_back(add(seq.substr(i, k)));
        for (size_t i = 1; i < vs.size(); ++i) edge(vs[i - 1], vs[i], multiplicity, ref);
        return vs;
    }
};

// The sequences of one region threaded by the real builder: the reference
// first, then reads (each its own buffer), all kept alive here.
struct Region {
    std::deque<std::string> buffers;
    ReadSequenceList list;
    KMerFactory factory;
    IdFactory ids;
    std::unique_ptr<ReadSequenceKmerGraphBuilder> builder;

    void ref(const std::string& seq) { add(seq, "ref", ReadSequenceList::kUnnamedSample, 1, true); }
    void read(const std::string& seq, int copies = 1, const char* sample = "s1", int count = 1) {
        for (int i = 0; i < copies; ++i) add(seq, "read", sample, count, false);
    }
    void add(const std::string& seq, const char* name, const char* sample, int count, bool isRef) {
        buffers.push_back(seq);
        list.add(name, sample, bytes(buffers.back()), 0, (int32_t)seq.size(), count, isRef, 0, 0);
    }
    std::unique_ptr<SeqKmerGraph> build(int k, int capacity = 1, bool allowRepeats = false,
                                        bool startAtKnownVertex = false) {
        builder = std::make_unique<ReadSequenceKmerGraphBuilder>(factory, list, k, startAtKnownVertex, false, 0,
                                                                 capacity, allowRepeats);
        return builder->buildGraph(ids, 0);
    }
};

}  // namespace graphtest
