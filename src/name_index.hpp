// Entry lookup by name that remembers what it has read of the central
// directory, so that a run of lookups reads each record about once instead
// of walking from the first record every time.
#ifndef PAKTON_NAME_INDEX_HPP
#define PAKTON_NAME_INDEX_HPP

#include <minizip/unzip.h>

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qarv {
namespace pakton_ns {

class ArchiveFile;

// What the reader uses of a central-directory record, as minizip reads it.
struct EntryRecord {
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint32_t crc;
    uint16_t flag;                // bit 0: encrypted
    uint16_t compression_method;  // 0 stored, 8 Deflate
};

// The records cached so far, in central-directory order from the first, each
// by the hash of its folded name (keyed per index) with its offset in the
// directory: eight bytes per record, its number being its place in the
// table and its name staying in the archive. Lookups go through open
// addressing over a table of slots that is never more than half full (4 to
// 16 bytes per record), filled by Index with the records added since.
class NameTable {
public:
    // Offsets in 32 bits: the archive is below 4 GiB.
    struct Entry {
        uint32_t hash;
        uint32_t directory_offset;  // the record's unz_file_pos
    };
    static const size_t kNone = ~size_t{0};

    // The place of the next indexed entry whose hash is `hash`, in the order
    // they were added, one per call: *cursor starts at 0; kNone after the
    // last.
    size_t Next(uint32_t hash, size_t* cursor) const noexcept;
    // Adds the record at `position`, which is the next record after the
    // others (numbered size()). Strong guarantee: on std::bad_alloc the table
    // is as it was.
    void Append(uint32_t hash, const unz_file_pos& position);
    // The record at place i, for unzGoToFilePos.
    unz_file_pos position(size_t i) const noexcept {
        unz_file_pos p;
        p.pos_in_zip_directory = entries_[i].directory_offset;
        p.num_of_file = static_cast<uLong>(i);
        return p;
    }
    // Room for `count` entries without growing. Strong guarantee.
    void Reserve(size_t count);
    // Makes every entry one that Next can give. On std::bad_alloc the table
    // stays consistent, with fewer entries indexed.
    void Index();
    // The entries added.
    size_t size() const noexcept { return entries_.size(); }

private:
    // `count` slots (a power of two), the indexed entries placed again.
    void Rehash(size_t count);

    std::vector<Entry> entries_;   // in the order they were added
    std::vector<uint32_t> slots_;  // a power of two of them: entry index + 1, or 0 free
    size_t indexed_ = 0;           // entries_ placed in slots_: the first ones
};

// What a walk over every record gives of each (NameIndex::ListRecords).
class RecordVisitor {
public:
    // The record minizip has just made current: every byte of its stored
    // name, and its fields as the record holds them. False stops the walk.
    // May throw.
    virtual bool Visit(const char* name, size_t length, const EntryRecord& fields) = 0;

protected:
    ~RecordVisitor() = default;
};

// The rule: a request is compared up to its first NUL byte, a stored name
// up to its first NUL byte, both whole (names of 1 to 65,535 bytes, and the
// empty one) with the ASCII letters a to z upper-cased and no other byte
// changed; the first record in central-directory order that matches is the
// one found. For names below 256 bytes this is minizip's case-insensitive
// lookup (unzLocateFile with case value 2), which refuses longer requests
// and never matches longer stored names.
//
// The index is a cache of that rule's walk for one open archive: the hash of
// each record's folded name, with the record's position for unzGoToFilePos,
// for every record read so far; only values copied out of minizip are kept,
// never pointers into it. The records of a hash are confirmed in
// central-directory order by reading each one's name again, which also gives
// its fields, and the first that matches is found. Records go in in
// central-directory order, each as soon as minizip has read it without an
// error, so the cache is always the first records of the directory and a
// name it holds is found at its first match; a name it does not hold is
// looked for from the first record not in it. The reader's table tells
// minizip when a host read failed, so a record read without an error holds
// the file's bytes, and a failed host read changes only the lookup it
// happens in.
class NameIndex {
public:
    // What Locate returns when memory runs out for a request of 256 bytes or
    // more (shorter ones are then looked up by minizip's walk): the caller
    // throws std::bad_alloc. Positive, unlike minizip's codes.
    static constexpr int kOutOfMemory = 1;

    // With file (the archive minizip reads through the reader's table, or
    // null), once PeekAt has said where its records stand, a walk takes each
    // record's name from what file holds in memory, after minizip has read
    // the record without an error, instead of asking minizip for it again.
    // The hash's key comes from the index's address and the clock, so that
    // names made to share a hash in one index (a lookup then reads every one
    // of them) share none in another.
    explicit NameIndex(const ArchiveFile* file = 0);
    // With a key made from seed instead: for tests that need names of one
    // hash.
    NameIndex(const ArchiveFile* file, uint64_t seed);

    // minizip reads the record at a recorded offset at that offset + bias in
    // file, as the end records read at the open show it.
    void PeekAt(int64_t bias) noexcept {
        bias_ = bias;
        peek_ = file_ != 0;
    }

    // The hash the table keeps of a name, folded, under this index's key.
    uint32_t Hash(const char* name, size_t length) const noexcept;

    // Makes the first record in central-directory order whose name matches
    // `name` (a C string: the request ends at its first NUL) minizip's current
    // entry, stores its fields in *record (when not null) and returns UNZ_OK.
    // Otherwise nonzero: UNZ_END_OF_LIST_OF_FILE when no record matches,
    // minizip's error when a record it reads on the way cannot be read, or
    // kOutOfMemory; the current entry is unspecified then. Never throws.
    int Locate(unzFile file, const char* name, EntryRecord* record) noexcept;

    // Where the directory ends, as a recorded offset (DirectoryPlace::end),
    // for an end record that counts 0xFFFF entries: minizip takes that count
    // for at least 65,535 and walks on past the last record into the end
    // record, which it cannot read as one. The walk ends there instead,
    // with UNZ_END_OF_LIST_OF_FILE. No lookup's outcome changes: no record
    // is read there or behind it.
    void EndAt(uint64_t directory_end) noexcept {
        directory_end_ = directory_end;
        end_known_ = true;
    }
    bool end_known() const noexcept { return end_known_; }

    // The most records the directory's span holds (46 bytes a record at
    // least): room made for what the end record counts is no more than that.
    void BoundRecords(uint64_t most) noexcept { most_records_ = most; }
    // Room for the records of a walk the end record counts entries for: up
    // to the most it can say without Zip64, and the bound above.
    size_t Room(uint64_t entries) const noexcept;

    // Every record's stored name (up to a first NUL byte) in central-directory
    // order, duplicates included, into *names, which it replaces; UNZ_OK.
    // When a record cannot be read: minizip's error, and *names is untouched.
    // The walk fills the index, so that later lookups are answered without a
    // walk. The current entry is unspecified afterwards. Throws
    // std::bad_alloc when memory for the names or the index runs out; *names
    // is untouched then and the index stays consistent.
    int List(unzFile file, std::vector<std::string>* names);

    // Every record in central-directory order, duplicates included, handed
    // to visitor with that record current, as List walks them: UNZ_OK after
    // the last, or where the visitor stopped; minizip's error at a record
    // that cannot be read. The walk fills the index. Throws std::bad_alloc
    // (the index stays consistent) and what visitor throws.
    int ListRecords(unzFile file, RecordVisitor& visitor);

    // Makes the record at position `index` of the central directory (0 the
    // first) minizip's current entry, stores its fields in *record and
    // returns UNZ_OK; UNZ_END_OF_LIST_OF_FILE when the directory ends in
    // front of it, minizip's error when a record on the way cannot be read.
    // A position the index holds is gone to at once; one behind it is walked
    // to from the first record not cached, caching the records on the way.
    // Throws std::bad_alloc; the index stays consistent.
    int LocateAt(unzFile file, size_t index, EntryRecord* record);

private:
    struct Reading;

    // Reads the records in order, each not yet cached going into the cache,
    // from the first record (from_start) or from the first one not cached;
    // after each, visit(reading) says whether to stop there, with that record
    // current. UNZ_OK when it stopped, UNZ_END_OF_LIST_OF_FILE at the end of
    // the list, or minizip's error at a record that cannot be read. Throws
    // std::bad_alloc.
    template <typename Visit>
    int Walk(unzFile file, bool from_start, Visit visit);
    // Reads the current record, its name whole, into *reading, whose name
    // may point into *long_name until its next use.
    int Read(unzFile file, Reading* reading, std::vector<char>* long_name);
    // Makes the record at `position` current and reads it, from file_'s
    // memory where it holds the record.
    int ReadAt(unzFile file, const unz_file_pos& position, Reading* reading,
               std::vector<char>* long_name);
    // The fields of the current record, which *reading was read from.
    static int FieldsOf(unzFile file, const Reading& reading, EntryRecord* record);
    // The record just read at `position` joins the cache, as the one after
    // the last cached; `entries` is the end record's count. Strong guarantee.
    void Cache(const Reading& reading, const unz_file_pos& position, ZPOS64_T entries);

    // Takes the record at `position`, which minizip has just made current,
    // from file_'s memory; false when it does not hold it all.
    bool ReadHeld(const unz_file_pos& position, Reading* reading) const noexcept;

    // Makes the record at `position` current, or says that the list ended
    // before it, by unzGoToNextFile's rule and the directory's end.
    int GoTo(unzFile file, const unz_file_pos& position, ZPOS64_T entries) const;

    uint64_t key_[2];  // the hash's
    const ArchiveFile* file_;
    bool peek_;  // file_'s records stand at their offset + bias_
    int64_t bias_;
    uint64_t directory_end_;  // meaningful once end_known_
    bool end_known_;
    uint64_t most_records_;
    NameTable table_;
    unz_file_pos next_;            // the first record not cached; meaningful once started_
    bool started_;                 // at least one record is cached
    bool complete_;                // every record is cached
    std::vector<char> long_name_;  // for reading names longer than a Reading holds
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_NAME_INDEX_HPP
