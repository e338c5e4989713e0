#include "readdata/filters/TrimPrimer.h"

#include "readdata/filters/ReadFilter_internal.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/reference/FAHandle.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

namespace {

constexpr int kMaxTableErrors = 10;

std::mutex& statsMutex()
{
    static std::mutex m;
    return m;
}

std::string trimmed(const std::string& line)
{
    size_t b = 0, e = line.size();
    while (b < e && isspace((unsigned char)line[b]))
        ++b;
    while (e > b && isspace((unsigned char)line[e - 1]))
        --e;
    return line.substr(b, e - b);
}

// Fields cut at tabs or runs of spaces; an empty field ends the split.
std::vector<std::string> tableFields(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = i;
        while (j < line.size() && line[j] != '\t' && line[j] != ' ')
            ++j;
        if (j == i)
            break;
        out.push_back(line.substr(i, j - i));
        if (j < line.size() && line[j] == ' ')
            while (j + 1 < line.size() && line[j + 1] == ' ')
                ++j;
        i = j + 1;
    }
    return out;
}

// strtoul with a base prefix into [0, UINT32_MAX]; false for no digits or
// out of range (a minus sign counts as out of range).
bool tableNumber(const std::string& text, uint32_t& out)
{
    const char* p = text.c_str();
    while (isspace((unsigned char)*p))
        ++p;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(p, &end, 0);
    if (end == p || *p == '-' || errno == ERANGE || v > UINT32_MAX) {
        out = end == p ? 0 : UINT32_MAX;
        return false;
    }
    out = (uint32_t)v;
    return true;
}

// The directory of path can take a new file.
bool directoryWritable(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

TrimPrimer::TrimPrimer(std::string name) : name(std::move(name)) {}

TrimPrimer::~TrimPrimer()
{
    if (!calc_stat)
        return;
    if (is_clone) {
        if (!mainStats)
            return;
        std::lock_guard<std::mutex> lock(statsMutex());
        for (size_t i = 0; i < stats.perAmplicon.size() && i < mainStats->perAmplicon.size(); ++i) {
            AmpliconStats::Counts& to = mainStats->perAmplicon[i];
            const AmpliconStats::Counts& from = stats.perAmplicon[i];
            to.total += from.total;
            to.match_start += from.match_start;
            to.match_end += from.match_end;
            to.match_both += from.match_both;
        }
        mainStats->unmatched += stats.unmatched;
        mainStats->skipped += stats.skipped;
        for (const auto& [ids, count] : stats.cross)
            mainStats->cross[ids] += count;
        return;
    }
    report();
}

TrimPrimer* TrimPrimer::clone(FAHandle*)
{
    auto* c = new TrimPrimer(name);
    c->is_clone = true;
    c->contigs = contigs;
    c->amplicon_table = amplicon_table;
    c->amplicon_tag = amplicon_tag;
    c->trim_base_qual = trim_base_qual;
    c->align_tol = align_tol;
    c->match_mode = match_mode;
    c->trim_mode = trim_mode;
    c->discard_unmatched = discard_unmatched;
    c->advanced_match = advanced_match;
    c->clip = clip;
    c->calc_stat = calc_stat;
    c->metrics = metrics;
    c->index = index;
    // Fresh counters: copying the main instance's would count what earlier
    // clones merged into it twice.
    c->stats.perAmplicon.assign(stats.perAmplicon.size(), {});
    c->mainStats = &stats;
    return c;
}

bool TrimPrimer::setOptions(const char* options)
{
    bool ok = true;
    if (options) {
        std::map<std::string, std::string> kv;
        readfilter::optionMap(options, kv);
        for (const auto& [key, value] : kv) {
            int32_t v = 0;
            if (key == "amplicon_table") {
                amplicon_table = value;
            } else if (key == "metrics") {
                // Only the directory is probed: an existing file stays until
                // the statistics replace it.
                metrics = value;
                if (!directoryWritable(value)) {
                    fprintf(stderr, "Failed to open file %s: %s\n", value.c_str(), strerror(errno));
                    ok = false;
                }
            } else if (key == "trim_base_qual") {
                ok = readfilter::parseUnsignedOption(name, key, value, 0, 255, trim_base_qual) && ok;
            } else if (key == "align_tol") {
                ok = readfilter::parseIntOption(name, key, value, 0, 100, v) && ok;
                align_tol = v;
            } else if (key == "match_mode") {
                ok = readfilter::parseIntOption(name, key, value, 0, 1, v) && ok;
                match_mode = v;
            } else if (key == "trim_mode") {
                ok = readfilter::parseIntOption(name, key, value, 0, 1, v) && ok;
                trim_mode = v;
            } else if (key == "discard_unmatched") {
                ok = readfilter::parseIntOption(name, key, value, 0, 1, v) && ok;
                discard_unmatched = v;
            } else if (key == "advanced_match") {
                ok = readfilter::parseIntOption(name, key, value, 0, 9, v) && ok;
                advanced_match = v;
            } else if (key == "calc_stat") {
                ok = readfilter::parseIntOption(name, key, value, 0, 1, v) && ok;
                calc_stat = v;
            } else if (key == "clip") {
                if (value == "low_bq")
                    clip = 0;
                else if (value == "soft")
                    clip = 1;
                else if (value == "hard")
                    clip = 2;
                else {
                    fprintf(stderr, "%s: Unknown clip value %s\n", name.c_str(), value.c_str());
                    ok = false;
                }
            } else if (key == "amplicon_tag") {
                if (value.size() == 2) {
                    amplicon_tag = value;
                } else {
                    fprintf(stderr, "Invalid amplicon_tag '%s': 2 bytes exact\n", value.c_str());
                    ok = false;
                }
            } else {
                readfilter::unknownOption(name, key);
                ok = false;
            }
        }
    }
    if (!metrics.empty())
        calc_stat = 1;
    if (amplicon_table.empty()) {
        fprintf(stderr, "%s: requires amplicon_table\n", name.c_str());
        return false;
    }
    return ok;
}

bool TrimPrimer::loadAmpliconTable()
{
    std::unique_ptr<IOHandle> in(IOHandle::createGz(amplicon_table.c_str(), "r"));
    if (!in) {
        fprintf(stderr, "Failed to open file %s: %s\n", amplicon_table.c_str(), strerror(errno));
        return false;
    }
    char* buffer = nullptr;
    size_t capacity = 0;
    std::unique_ptr<char, void (*)(void*)> owned(nullptr, std::free);
    std::set<std::tuple<std::string, uint32_t, uint32_t>> seen;
    int errors = 0, lineNumber = 0;
    ssize_t n;
    while (errors < kMaxTableErrors && (n = in->getline(buffer, capacity)) > 0) {
        owned.release();
        owned.reset(buffer);
        ++lineNumber;
        const std::string raw(buffer, (size_t)n);
        if (raw[0] == '#' || raw.compare(0, 7, "browser") == 0 || raw.compare(0, 5, "track") == 0)
            continue;
        const std::string line = trimmed(raw);
        if (line.empty())
            continue;
        std::vector<std::string> f = tableFields(line);
        if (f.size() != 8) {
            fprintf(stderr, "Failed to parse line %d\n", lineNumber);
            ++errors;
            continue;
        }
        Amplicon a;
        auto check = [&](bool good, const char* format, const std::string* field) {
            if (good)
                return;
            if (field)
                fprintf(stderr, format, field->c_str(), lineNumber);
            else
                fprintf(stderr, format, lineNumber);
            ++errors;
        };
        check(tableNumber(f[1], a.pcr_start), "Invalid PCR start value %s at line %d\n", &f[1]);
        check(tableNumber(f[2], a.pcr_end), "Invalid PCR end value %s at line %d\n", &f[2]);
        check(a.pcr_start <= a.pcr_end, "PCR start > PCR end at line %d\n", nullptr);
        check(tableNumber(f[6], a.insert_start), "Invalid insert start value %s at line %d\n", &f[6]);
        check(tableNumber(f[7], a.insert_end), "Invalid insert end value %s at line %d\n", &f[7]);
        check(a.insert_start <= a.insert_end, "insert end < insert start at line %d\n", nullptr);
        check(a.pcr_start <= a.insert_start, "insert start < PCR start at line %d\n", nullptr);
        check(a.insert_end <= a.pcr_end, "PCR end < insert end at line %d\n", nullptr);
        // Once anything failed, later lines are only checked.
        if (errors > 0)
            continue;
        if (!seen.emplace(f[0], a.pcr_start, a.pcr_end).second) {
            fprintf(stderr, "Duplictated amplicon at line %d\n", lineNumber);
            ++errors;
            continue;
        }
        a.contig = f[0];
        a.name = f[3];
        a.score = f[4];
        a.strand = f[5];
        a.id = (int)amplicons.size();
        amplicons.push_back(std::move(a));
    }
    if (in->error()) {
        fprintf(stderr, "Failed to read file at line %d: %s\n", lineNumber, in->strerror());
        return false;
    }
    if (errors)
        return false;
    for (const Amplicon& a : amplicons) {
        PositionIndex& positions = index[a.contig];
        positions.emplace(a.pcr_start, &a);
        positions.emplace(a.pcr_end, &a);
    }
    return true;
}

bool TrimPrimer::init(FAHandle* reference)
{
    if (!reference) {
        fprintf(stderr, "%s: requires reference\n", name.c_str());
        return false;
    }
    if (!loadAmpliconTable()) {
        fprintf(stderr, "%s: failed to load amplicon_table %s\n", name.c_str(), amplicon_table.c_str());
        return false;
    }
    contigs = std::make_shared<std::vector<Contig>>();
    std::map<std::string, uint32_t> positions;
    reference->getContigs(*contigs, positions);
    for (const Amplicon& a : amplicons)
        if (!positions.count(a.contig)) {
            fprintf(stderr, "%s: contig %s in the amplicon table don't match the reference", name.c_str(),
                    a.contig.c_str());
            return false;
        }
    if (calc_stat) {
        stats.perAmplicon.assign(amplicons.size(), {});
        stats.cross.clear();
        stats.unmatched = stats.skipped = 0;
    }
    for (Amplicon& a : amplicons) {
        std::string bases(a.pcr_end - a.pcr_start, 'N');
        if (reference->fetch(a.contig.c_str(), a.pcr_start, a.pcr_end, bases.data()) != (int64_t)bases.size())
            fprintf(stderr, "%s: failed to fetch reference %s:%u-%u\n", name.c_str(), a.contig.c_str(),
                    a.pcr_start + 1, a.pcr_end);
        else
            a.bases = std::move(bases);
    }
    return true;
}

const TrimPrimer::PositionIndex* TrimPrimer::lookupContig()
{
    if (!currentContig)
        return nullptr;
    if (cachedName_ && *cachedName_ == currentContig)
        return cachedIndex_;
    auto it = index.find(currentContig);
    if (it == index.end()) {
        cachedName_ = nullptr;
        cachedIndex_ = nullptr;
        return nullptr;
    }
    cachedName_ = &it->first;
    cachedIndex_ = &it->second;
    return cachedIndex_;
}

const Amplicon* TrimPrimer::findAmplicon(uint32_t b, uint32_t e, int mode)
{
    const PositionIndex* positions = lookupContig();
    if (!positions)
        return nullptr;
    const uint32_t tol = (uint32_t)align_tol;
    const uint32_t lo = b < tol ? 0 : b - tol;
    const uint32_t hi = e > UINT32_MAX - tol ? UINT32_MAX : e + tol;
    const Amplicon* best = nullptr;
    int64_t bestDistance = INT64_MAX;
    for (auto it = positions->lower_bound(lo); it != positions->end() && it->first <= hi; ++it) {
        const Amplicon* a = it->second;
        if (a->pcr_start >= hi)
            break;
        if (a->pcr_end <= lo)
            continue;
        const int64_t ds = std::llabs((int64_t)a->pcr_start - b);
        const int64_t de = std::llabs((int64_t)a->pcr_end - e);
        int64_t distance;
        if (mode == 1)
            distance = ds;
        else if (mode == 2)
            distance = de;
        else if (ds <= tol && de <= tol)
            distance = ds + de;
        else
            continue;
        if ((mode == 3 || distance <= tol) && distance < bestDistance) {
            best = a;
            bestDistance = distance;
        }
    }
    return best;
}

void TrimPrimer::countMatch(const Amplicon* first, const Amplicon* second, int, int index)
{
    if (!first && !second)
        return;
    const Amplicon* chosen = first;
    if (!first) {
        chosen = second;
        index = index == 1 ? 2 : 1;
    }
    if ((size_t)chosen->id >= stats.perAmplicon.size())
        return;
    AmpliconStats::Counts& c = stats.perAmplicon[(size_t)chosen->id];
    ++c.total;
    if (index == 1)
        ++c.match_start;
    else if (index == 2)
        ++c.match_end;
    else if (index == 3)
        ++c.match_both;
    if (first && second && first->id < second->id)
        ++stats.cross[{first->id, second->id}];
}

std::string TrimPrimer::statsText() const
{
    AmpliconStats::Counts sum;
    int64_t cross = 0;
    for (const AmpliconStats::Counts& c : stats.perAmplicon) {
        sum.total += c.total;
        sum.match_start += c.match_start;
        sum.match_end += c.match_end;
        sum.match_both += c.match_both;
    }
    for (const auto& entry : stats.cross)
        cross += entry.second;
    std::string out;
    char line[512];
    auto add = [&](const char* key, int64_t v) {
        snprintf(line, sizeof line, "%s : %ld\n", key, (long)v);
        out += line;
    };
    add("total_matched", sum.total);
    add("match_start", sum.match_start);
    add("match_end", sum.match_end);
    add("match_both_ends", sum.match_both);
    add("unmatched", stats.unmatched);
    add("skipped", stats.skipped);
    add("cross_matched", cross);
    return out;
}

void TrimPrimer::report() const
{
    const std::string summary = statsText();
    fprintf(stderr, "Amplicon stat:\n%s", summary.c_str());
    if (metrics.empty())
        return;
    std::string text = summary;
    const std::string dashes(67, '-');
    text += dashes + "\n";
    text += "id total_matches match_start match_end match_both chr pcr_start pcr_end insert_start insert_end\n";
    char line[1024];
    for (const Amplicon& a : amplicons) {
        const AmpliconStats::Counts c =
            (size_t)a.id < stats.perAmplicon.size() ? stats.perAmplicon[(size_t)a.id] : AmpliconStats::Counts{};
        snprintf(line, sizeof line, "%d %ld %ld %ld %ld %s %u %u %u %u\n", a.id, (long)c.total, (long)c.match_start,
                 (long)c.match_end, (long)c.match_both, a.contig.c_str(), a.pcr_start + 1, a.pcr_end,
                 a.insert_start + 1, a.insert_end);
        text += line;
    }
    text += dashes + "\ncross matched:\namp1 amp2 matches\n";
    for (const auto& [ids, count] : stats.cross) {
        snprintf(line, sizeof line, "%d %d %ld\n", ids.first, ids.second, (long)count);
        text += line;
    }
    // A destructor cannot fail the run: a failed write is reported and the
    // old file, if any, stays.
    PendingOutput out;
    bool ok = out.open(metrics) == 0;
    if (ok) {
        const int fd = out.releaseFd();
        size_t done = 0;
        while (ok && done < text.size()) {
            ssize_t w = write(fd, text.data() + done, text.size() - done);
            ok = w > 0;
            done += ok ? (size_t)w : 0;
        }
        ok = close(fd) == 0 && ok && out.commit() == 0;
    }
    if (!ok)
        fprintf(stderr, "Failed to write file %s: %s\n", metrics.c_str(), strerror(errno));
}
