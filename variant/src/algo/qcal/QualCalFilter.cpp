/*
 * Replaces the base qualities of reads, either with values from a recalibration table or with
 * those saved in the read's OQ tag. The configure method turns option pairs into setting bits and
 * appends one entry to a table set shared by the whole process. The set's init then assigns each
 * read group of the header to at most one table, and apply compares that assignment with its own
 * table to decide whether a read is its to change. Records are edited in place after their buffer
 * has been grown, so tags are remembered as offsets until the last growth is over. Filters have to
 * be configured before the set's init, because the mapping is made only once.
 */
#include "algo/qcal/QualCalFilter.h"

#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using variant::bam1_t;

namespace {

constexpr char kMissingIndelQuality = 'N';   // phred 45 + 33

// Parses a "true"/"false" value of key; prints why and answers false otherwise.
bool booleanValue(const std::string& filter, const std::string& key, const std::string& value, bool& out)
{
    // parseBool answers 0 when the text was understood.
    if (parseBool(value.c_str(), out) == 0)
        return true;
    fprintf(stderr, "%s: Unknown %s val %s\n", filter.c_str(), key.c_str(), value.c_str());
    return false;
}

// With settings 0101 and bits 0110 in binary, on gives 0111 and off gives 0001; bits outside the
// mask keep their state.
void setBits(int32_t& settings, int32_t bits, bool on) { settings = on ? settings | bits : settings & ~bits; }

// The text of a tag given by its type pointer: a 'Z' text ending inside the
// record, else null.
const char* tagText(const bam1_t* b, const uint8_t* type)
{
    const uint8_t* end = b->data + b->data_len;
    // The search for the closing zero is bounded by the record's end, and the position test comes
    // first so that the remaining length cannot be zero or negative.
    if (*type != 'Z' || type + 1 >= end || !std::memchr(type + 1, 0, (size_t)(end - (type + 1))))
        return nullptr;
    return (const char*)type + 1;
}

// The offset in the record's data of the tag's text, -1 when the record
// lacks the tag; throws when its text does not hold one character per base.
// An offset, not a pointer: it survives the buffer moving.
ptrdiff_t checkedTag(const bam1_t* b, const char tag[2], int32_t length)
{
    const uint8_t* type = variant::bam1_aux_find(b, tag);
    if (!type)
        return -1;
    const char* text = tagText(b, type);
    // strlen stays inside the record because tagText has already found a closing zero there.
    if (!text || std::strlen(text) != (size_t)length) {
        const char* name = variant::bam1_qname(b);
        // The second letter is enough to choose the message, since the callers pass only BI, BD
        // and OQ.
        if (tag[1] == 'I')
            throw RuntimeError(formatError("Read %s has BI length not consistent with seq length\n", name));
        if (tag[1] == 'D')
            throw RuntimeError(formatError("Read %s has BD length not consistent with seq length\n", name));
        throw RuntimeError(formatError("Read %s has OQ length not consistent with seq length\n", name));
    }
    return (const uint8_t*)text - b->data;
}

// Grows the record's buffer to exactly needed bytes. The BAMRead owning the
// record then points into the new buffer; its decoded bases lived at the end
// of the old capacity and are decoded again on demand.
void reserveExactly(bam1_t* b, size_t needed, Read* read)
{
    if ((size_t)b->m_data >= needed)
        return;
    // The capacity is kept in a signed 32-bit field, so 2147483647 bytes is the most it can
    // express.
    if (needed > 0x7fffffffu)
        throw RuntimeError(formatError("Out of memory for read %s\n", variant::bam1_qname(b)));
    void* p = std::realloc(b->data, needed);
    // A failed realloc leaves the old block in place, and b->data is assigned only after this
    // test, so the record still owns its buffer when the error is thrown.
    if (!p)
        throw RuntimeError(formatError("Out of memory for read %s\n", variant::bam1_qname(b)));
    b->data = (uint8_t*)p;
    b->m_data = (int32_t)needed;
    // Pointers are refreshed only when this very record lives inside the read. A record that apply
    // made from another kind of read has no such owner, and nothing is patched.
    BAMRead* owner = dynamic_cast<BAMRead*>(read);
    if (owner && &owner->bam == b) {
        // Not setFromBam: the cache has put merged contig numbers into the
        // read's fields, not into its record.
        owner->qname = variant::bam1_qname(b);
        owner->cigar = variant::bam1_cigar(b);
        owner->quals = variant::bam1_qual(b);
        owner->bases = nullptr;
    }
}

// Appends a text tag of length characters and answers the offset of its
// text, for the caller to fill; the room was reserved before.
ptrdiff_t appendText(bam1_t* b, const char tag[2], int32_t length)
{
    // The tag is first added with no payload, which writes its two letters and type. The room for
    // the text and its closing zero is then tested in 64 bits, so a large length cannot wrap the
    // sum.
    if (!variant::bam1_aux_add(b, tag, 'Z', 0, nullptr) || b->data_len + (int64_t)length + 1 > b->m_data)
        throw RuntimeError(formatError("Out of memory for read %s\n", variant::bam1_qname(b)));
    // After the empty tag was added, the end of the data is where its text begins.
    const ptrdiff_t text = b->data_len;
    b->data[text + length] = 0;
    // Both lengths grow by the text and its zero; if they disagreed, later tag searches would miss
    // the tag or run past it.
    b->aux_len += length + 1;
    b->data_len += length + 1;
    return text;
}

void removeTag(bam1_t* b, const char tag[2])
{
    // A record without the tag is left as it is.
    if (uint8_t* type = variant::bam1_aux_find(b, tag))
        variant::bam1_aux_remove(b, type);
}

void recalibrateRecord(const ReadQualCal& table, int32_t readGroup, int32_t settings, bam1_t* b, Read* read)
{
    const int32_t length = b->core.l_seq;
    // A read without qualities has none to recalibrate or keep.
    if (length <= 0 || variant::bam1_qual(b)[0] == 0xff)
        return;
    const bool indels = !(settings & QualCalFilter::noIndel);
    // The tags are checked before anything is written, so a tag of the wrong length throws while
    // the qualities are still untouched.
    ptrdiff_t bi = indels ? checkedTag(b, "BI", length) : -1;
    ptrdiff_t bd = indels ? checkedTag(b, "BD", length) : -1;
    const bool addBI = indels && bi < 0, addBD = indels && bd < 0;
    // An OQ tag that is already there is checked and kept, so qualities saved earlier are not
    // replaced by later ones.
    const bool addOQ = (settings & QualCalFilter::keepOQ) && checkedTag(b, "OQ", length) < 0;
    // Two letters, a type byte and a closing zero come on top of the text: a read of 100 bases
    // needs 104 bytes per tag.
    const size_t tagRoom = (size_t)length + 4;
    // All growth happens here in one go, since appendText cannot enlarge the buffer. With 100
    // bases and all three tags missing, 100 + 312 bytes are reserved beyond the present data; the
    // extra 100 lie past the tags, at the end of the buffer where decoded bases are kept.
    reserveExactly(b, (size_t)b->data_len + (size_t)length + tagRoom * (addBI + addBD + addOQ), read);
    // A missing tag is filled with the default quality first, so the table finds a starting value
    // for every base.
    if (addBI) {
        bi = appendText(b, "BI", length);
        std::memset(b->data + bi, kMissingIndelQuality, (size_t)length);
    }
    if (addBD) {
        bd = appendText(b, "BD", length);
        std::memset(b->data + bd, kMissingIndelQuality, (size_t)length);
    }
    // The copy has to be made before recalibrate overwrites the qualities. A quality of 30 is
    // saved as 63, the character '?'.
    if (addOQ) {
        const ptrdiff_t oq = appendText(b, "OQ", length);
        const uint8_t* quals = variant::bam1_qual(b);
        uint8_t* saved = b->data + oq;
        // Above the highest quality a text can carry, a byte would leave
        // the printable range (or end the text early).
        for (int32_t i = 0; i < length; ++i)
            saved[i] = (uint8_t)(std::min<int>(quals[i], qcal::kMaxQuality) + 33);
    }
    // Offsets become pointers only now that the buffer no longer moves. With indels switched off
    // both stay null, and any BI or BD tag in the record is not checked or passed on.
    uint8_t* insertions = bi >= 0 ? b->data + bi : nullptr;
    uint8_t* deletions = bd >= 0 ? b->data + bd : nullptr;
    table.recalibrate(read, variant::bam1_qual(b), insertions, deletions, readGroup);
}

void restoreRecord(int32_t settings, bam1_t* b, Read* read)
{
    const int32_t length = b->core.l_seq;
    // A negative length counts as 0 here, since converting it to an unsigned size would ask for an
    // enormous buffer.
    reserveExactly(b, (size_t)b->data_len + (size_t)std::max(length, 0), read);
    if (!(settings & QualCalFilter::useOQ))
        return;
    if (checkedTag(b, "OQ", length) >= 0) {
        uint8_t* type = variant::bam1_aux_find(b, "OQ");
        const char* text = tagText(b, type);
        // Every character is tested before the first quality is written, so a bad text throws with
        // the qualities unchanged.
        for (int32_t i = 0; i < length; ++i)
            if (text[i] < '!' || text[i] > '~')
                throw RuntimeError(formatError("Read %s has invalid OQ value\n", variant::bam1_qname(b)));
        uint8_t* quals = variant::bam1_qual(b);
        // Undoes the offset of 33: 'I', which is 73, becomes quality 40.
        for (int32_t i = 0; i < length; ++i)
            quals[i] = (uint8_t)(text[i] - 33);
        // The tag may go only after its text has been copied, since the text lies inside it.
        if (settings & QualCalFilter::removeOQ)
            variant::bam1_aux_remove(b, type);
    }
    // This stands outside the OQ branch, so BI and BD are removed from a read without an OQ tag as
    // well.
    if (settings & QualCalFilter::removeBIBD) {
        removeTag(b, "BI");
        removeTag(b, "BD");
    }
}

}  // namespace

// ---- QualCalTableSet ----

QualCalTableSet& QualCalTableSet::instance()
{
    // Created on first use and shared by all filters of the process.
    static QualCalTableSet set;
    return set;
}

QualCalTableSet::~QualCalTableSet() = default;

ReadQualCal* QualCalTableSet::append(std::unique_ptr<ReadQualCal> table, int32_t settings)
{
    // The two lists grow together, so one position names both a table and its settings. The table
    // is null for a filter that only restores qualities. The returned pointer stays valid as the
    // lists grow, because the table itself does not move.
    tables_.push_back(std::move(table));
    settings_.push_back(settings);
    return tables_.back().get();
}

bool QualCalTableSet::init(const ReadFileHeader& header, thread_coop* pool)
{
    // Every configured filter may call this; the mapping is made by the first call alone.
    if (initialised_)
        return true;
    initialised_ = true;
    readGroups_.assign(header.readGroups.size(), TableReadGroup{});
    int32_t conflicts = 0;
    bool covered = false;
    for (const ReadGroup& g : header.readGroups) {
        // Groups skipped here keep the default entry, as do those that no table claims.
        if (!g.id || !g.platform || g.index < 0 || (size_t)g.index >= readGroups_.size())
            continue;
        int32_t table = -1;
        for (size_t i = 0; i < tables_.size(); ++i) {
            // This pass asks by id alone, without a platform, so that a group with an unfamiliar
            // platform is still seen as belonging to a table and gets its own warning below.
            if (!tables_[i] || tables_[i]->mapReadGroup(g.id, nullptr) < 0)
                continue;
            if (table >= 0) {
                fprintf(stderr, "Error: read group %s is in more than one QualCal tables\n", g.id);
                ++conflicts;
            }
            // The search goes on after a match in order to find duplicates: a group listed in
            // three tables gives two error lines.
            table = (int32_t)i;
        }
        if (table < 0)
            continue;
        const int32_t inside = tables_[(size_t)table]->mapReadGroup(g.id, g.platform);
        if (inside < 0) {
            fprintf(stderr, "Warning: read group %s has an unknown platform %s, quality correction will not be applied\n",
                    g.id, g.platform);
            continue;
        }
        readGroups_[(size_t)g.index] = TableReadGroup{table, inside};
        covered = true;
    }
    // Judged only after all groups were examined, so one run reports every conflict.
    if (conflicts) {
        fputs(lookupErrorFormat("Conflicting QualCal tables\n"), stderr);
        return false;
    }
    bool anyTable = false;
    for (const auto& t : tables_)
        if (t) {
            // The delayed part of loading starts only once the mapping is known to be free of
            // conflicts.
            t->delayed_init(pool);
            anyTable = true;
        }
    // When only restoring filters are configured there is no table to apply, so the warning is
    // withheld.
    if (anyTable && !covered)
        fprintf(stderr, "Warning: none of the QualCal tables is applicable to the input BAM files\n");
    return true;
}

QualCalTableSet::TableReadGroup QualCalTableSet::entryOf(const ReadGroup* readGroup) const
{
    // A group that was not in the mapped header falls outside the list and gets the default entry
    // instead of a stray one.
    if (!readGroup || readGroup->index < 0 || (size_t)readGroup->index >= readGroups_.size())
        return {};
    return readGroups_[(size_t)readGroup->index];
}

const ReadQualCal* QualCalTableSet::tableAt(int32_t position) const
{
    // Null can mean a position out of range or the entry of a restoring filter.
    return position >= 0 && (size_t)position < tables_.size() ? tables_[(size_t)position].get() : nullptr;
}

int32_t QualCalTableSet::settingsAt(int32_t position) const
{
    return position >= 0 && (size_t)position < settings_.size() ? settings_[(size_t)position] : 0;
}

void QualCalTableSet::rewriteRecord(const ReadQualCal* table, TableReadGroup entry, int32_t settings, bam1_t* record,
                                    Read* read)
{
    // A null table selects restoring, where the entry is not used.
    if (table)
        recalibrateRecord(*table, entry.readGroup, settings, record, read);
    else
        restoreRecord(settings, record, read);
}

// ---- QualCalFilter ----

QualCalFilter::QualCalFilter(std::string name) : ReadFilter(std::move(name)) {}

QualCalFilter::~QualCalFilter() = default;

bool QualCalFilter::setOptions(const char* options)
{
    if (!options)
        return true;
    std::map<std::string, std::string> params;
    parseKeyValueMap(options, ",", "=", params);
    return configure(params);
}

bool QualCalFilter::configure(const std::map<std::string, std::string>& params)
{
    const char* name = name_.c_str();
    // Errors are collected rather than returned at once, so that a single run prints every bad
    // option.
    bool failed = false;
    bool hasTable = false;
    std::string path;
    bool on = false;
    for (const auto& [key, value] : params) {
        if (key == "table") {
            hasTable = true;
            path = value;
        } else if (key == "indel") {
            // The bit has the opposite sense of the option: indel=true clears noIndel.
            if (booleanValue(name_, key, value, on))
                setBits(settings_, noIndel, !on);
            else
                failed = true;
        } else if (key == "keep_oq") {
            if (booleanValue(name_, key, value, on))
                setBits(settings_, keepOQ, on);
            else
                failed = true;
        } else if (key == "use_oq") {
            // Switching use_oq on also asks for the removal of OQ, BI and BD. The map yields keys
            // in sorted order, so remove_oq arrives before use_oq and would be overwritten here.
            // It is therefore applied in a second pass: use_oq=true,remove_oq=false ends with
            // useOQ and removeBIBD set.
            if (booleanValue(name_, key, value, on))
                setBits(settings_, useOQ | removeBIBD | removeOQ, on);
            else
                failed = true;
        } else if (key != "prior" && key != "min_qual" && key != "levels" && key != "rounding_down" &&
                   key != "remove_bi_bd" && key != "remove_oq") {
            fprintf(stderr, "%s: Unknown param %s\n", name, key.c_str());
            failed = true;
        }
    }
    // use_oq is settled by now, wherever it stood.
    for (const auto& [key, value] : params) {
        if (key != "remove_bi_bd" && key != "remove_oq")
            continue;
        if (!(settings_ & useOQ)) {
            fprintf(stderr, "%s: %s should be used with use_oq=true\n", name, key.c_str());
            failed = true;
        }
        if (booleanValue(name_, key, value, on))
            setBits(settings_, key == "remove_oq" ? removeOQ : removeBIBD, on);
        else
            failed = true;
    }
    if (!hasTable) {
        if (!(settings_ & useOQ)) {
            fprintf(stderr, "%s: missing param table\n", name);
            return false;
        }
        if (failed)
            return false;
        // The null table still takes a position, which keeps tables and settings aligned.
        QualCalTableSet::instance().append(nullptr, settings_);
        return true;
    }
    if (settings_ & useOQ) {
        fprintf(stderr, "%s: table and use_oq cannot be used together\n", name);
        return false;
    }
    if (failed)
        return false;

    // The table is built only after the option names and switches have passed; the loop below then
    // hands it the values that belong to the table itself.
    auto table = std::make_unique<ReadQualCal>(path, 0);
    // No structured binding: clang before 16 cannot capture one in a lambda.
    for (const auto& param : params) {
        const std::string& key = param.first;
        const std::string& value = param.second;
        if (failed)
            break;
        auto unknownValue = [&] {
            fprintf(stderr, "%s: Unknown %s val %s\n", name, key.c_str(), value.c_str());
            failed = true;
        };
        if (key == "prior") {
            double prior = 0;
            // A number parser may accept infinity or NaN, neither of which can serve as a prior.
            if (parseDouble(value.c_str(), prior) != 0 || !std::isfinite(prior))
                unknownValue();
            else
                table->arguments().prior = prior;
        } else if (key == "min_qual") {
            // Blanks before the number pass, as they did through strtol.
            int64_t v = 0;
            if (readWholeInteger(value.c_str(), 0, 255, v, NumberRule::kLibrary) != NumberText::kInRange)
                unknownValue();
            else
                table->arguments().min_qual = (int32_t)v;
        } else if (key == "levels") {
            std::vector<std::string> pieces;
            // The value "10/20/30" gives the levels 10, 20 and 30.
            split(value, "/", pieces);
            std::vector<int32_t> levels;
            for (const std::string& piece : pieces) {
                const long level = std::strtol(piece.c_str(), nullptr, 10);
                if (level < 0) {
                    fprintf(stderr, "%s: Negative level %s\n", name, piece.c_str());
                    failed = true;
                } else if (level > qcal::kMaxQuality) {
                    // A level above the highest quality would wrap the stored byte.
                    unknownValue();
                } else {
                    levels.push_back((int32_t)level);
                }
            }
            // The levels are handed over only as a complete list, never with a rejected piece left
            // out.
            if (!failed)
                table->setQuantizationLevels(levels);
        } else if (key == "rounding_down") {
            if (booleanValue(name_, key, value, on))
                table->setRoundingDown(on);
            else
                failed = true;
        }
    }
    if (failed)
        return false;
    // The options above are all in place before the table is initialised.
    table->init(true);
    // The set takes ownership and table_ only borrows. A configuration that failed has returned
    // before this point and leaves no entry in the set.
    table_ = QualCalTableSet::instance().append(std::move(table), settings_);
    return true;
}

bool QualCalFilter::init(const ReadFileHeader* header, FAHandle*, thread_coop* pool)
{
    if (!header)
        return true;
    return QualCalTableSet::instance().init(*header, pool);
}

int32_t QualCalFilter::extraSize(const ReadGroup* readGroup, const bam1_t* record)
{
    // Without a table the filter only restores qualities, which adds no tag.
    if (!table_)
        return 0;
    const QualCalTableSet& set = QualCalTableSet::instance();
    const QualCalTableSet::TableReadGroup entry = set.entryOf(readGroup);
    const int32_t length = record->core.l_seq;
    // Only the instance of the read's table rewrites it.
    if (entry.table < 0 || set.tableAt(entry.table) != table_ || length <= 0)
        return 0;
    int32_t tags = 0;
    // Each missing tag counts as one. A read of 100 bases without BI, BD and OQ, with keepOQ set,
    // gives 3 x 104 = 312 bytes, the same tag room recalibrateRecord reserves.
    if (!(settings_ & noIndel))
        tags += !variant::bam1_aux_find(record, "BI") + !variant::bam1_aux_find(record, "BD");
    if ((settings_ & keepOQ) && !variant::bam1_aux_find(record, "OQ"))
        ++tags;
    return tags * (length + 4);
}

Read* QualCalFilter::apply(Read* read)
{
    if (!read->readGroup || (!table_ && !(settings_ & useOQ)))
        return read;
    const QualCalTableSet& set = QualCalTableSet::instance();
    const QualCalTableSet::TableReadGroup entry = set.entryOf(read->readGroup);
    // Several table filters may run over the same reads; comparing the table pointers lets each
    // change only the read groups assigned to its own table.
    if (table_ && (entry.table < 0 || set.tableAt(entry.table) != table_))
        return read;
    // A read that already holds a BAM record is edited in place and returned itself.
    if (BAMRead* own = dynamic_cast<BAMRead*>(read)) {
        QualCalTableSet::rewriteRecord(table_, entry, settings_, &own->bam, own);
        // Tags may have moved or appeared.
        own->biOffset = own->bdOffset = 0;
        return own;
    }
    // Other reads are first turned into a record, so the caller gets a new object; the read passed
    // in is not deleted here.
    bam1_t record{};
    std::unique_ptr<uint8_t, void (*)(void*)> data(nullptr, std::free);
    const bool written = read->toBam(&record);
    data.reset(record.data);
    if (!written)
        throw RuntimeError(formatError("Out of memory for read %s\n", read->qname));
    QualCalTableSet::rewriteRecord(table_, entry, settings_, &record, read);
    data.release();
    data.reset(record.data);
    auto* fresh = new BAMRead(&record, read->readGroup, 0);
    // These fields are taken from the read because merged contig numbers are kept there and not in
    // the record.
    fresh->tid = read->tid;
    fresh->mtid = read->mtid;
    fresh->marks = read->marks;
    return fresh;
}

ReadFilter* QualCalFilter::clone(FAHandle*)
{
    QualCalFilter* copy = new QualCalFilter(name_);
    // The clone borrows the same table instead of appending another entry, so the pointer
    // comparison in apply holds for it too.
    copy->table_ = table_;
    copy->settings_ = settings_;
    return copy;
}

void QualCalFilter::help(const char* name)
{
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr,
            "\n  --read_filter %s,table=qctable_file,prior=FLOAT,min_qual=INT,indel=true/false,levels=l1/l2/l3,"
            "rounding_down=true/false,keep_oq=true/false\n",
            name);
    fprintf(stderr, "\n  --read_filter %s,use_oq=true", name);
    fprintf(stderr, "\n");
}

ReadFilter* createQualCalFilter(const char* table)
{
    auto filter = std::make_unique<QualCalFilter>("QualCalFilter");
    // The path goes in as a ready pair and not as option text, so a comma or an equals sign in it
    // does not split it. A rejected table gives null.
    if (!filter->configure({{"table", table}}))
        return nullptr;
    return filter.release();
}

// Makes the filter available by name through a static object constructed before main.
static TemplateReadFilterBuilder<QualCalFilter> qualCalFilterBuilder("QualCalFilter", "QualCalFilter");
