// The YAML subset random forests are stored in: block and flow maps and
// sequences, tagged maps ("!!opencv-matrix"), integers, reals and strings,
// laid out with three-space indentation under a "%YAML:1.0" line. Parsing is
// bounded by the text (nesting depth limited); writing keeps each node's
// style, so a parsed text can be rewritten node by node.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct YamlEntry;

struct YamlNode {
    enum Kind { MAP, SEQ, INT, REAL, STRING };

    Kind kind = MAP;
    bool flow = false;   // maps and sequences: written on one line
    bool single = false; // reals: written in single precision
    std::string tag;     // maps: user type, written as "!!tag"
    int64_t i = 0;
    double r = 0;
    std::string s;
    // Maps: keys and values in order; sequences: values with empty keys.
    std::vector<YamlEntry> items;

    static YamlNode map(const std::string& tag = "", bool flow = false);
    static YamlNode seq(bool flow = false);
    static YamlNode integer(int64_t v);
    static YamlNode real(double v, bool single = false);
    static YamlNode string(const std::string& v);

    // Appends an entry (an element for a sequence) and returns it.
    YamlNode& add(const std::string& key, YamlNode value);
    // The first entry named key of a map, or null.
    const YamlNode* find(const std::string& key) const;
    bool isNumber() const { return kind == INT || kind == REAL; }
    // The value of an INT or REAL node (0 for others).
    double number() const { return kind == INT ? (double)i : kind == REAL ? r : 0; }
};

struct YamlEntry {
    std::string first; // the key
    YamlNode second;   // the value
};

// Parses a document into a map of its top-level entries. Throws
// RuntimeError "YAML line N: <reason>" for text outside the subset.
YamlNode parseYaml(std::string_view text);

// The document of a map of top-level entries.
std::string writeYaml(const YamlNode& top);

// The OpenCV-style matrix node: rows x cols values of type dt ("f", "d" or "i").
YamlNode yamlMatrix(int rows, int cols, const std::string& dt, const std::vector<double>& values);
// The values of a matrix node; throws RuntimeError naming what when it is
// not a well-formed matrix whose data count is rows x cols.
std::vector<double> readYamlMatrix(const YamlNode& node, const std::string& what);
