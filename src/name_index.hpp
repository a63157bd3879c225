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

// The names read so far, folded, each with the position of the first record
// that holds it: open addressing over a table of slots that is never more
// than half full, the names themselves in one buffer. Only what Add copied
// in is kept.
class NameTable {
public:
    // The position stored for `length` bytes of folded key with its hash, or
    // null.
    const unz_file_pos* Find(const char* key, size_t length, uint32_t hash) const;
    // Stores key with position; the key must not be there yet. Strong
    // guarantee: on std::bad_alloc the table is as it was.
    void Add(const char* key, size_t length, uint32_t hash, const unz_file_pos& position);

private:
    struct Entry {
        uint32_t hash;
        uint32_t length;
        size_t offset;  // of the folded name in names_
        unz_file_pos position;
    };

    // Doubles the slots (64 at first) and places every entry again.
    void Grow();

    std::vector<char> names_;
    std::vector<Entry> entries_;   // in the order they were added
    std::vector<uint32_t> slots_;  // a power of two of them: entry index + 1, or 0 free
};

// For one open archive: the first central-directory record for each name
// read so far (twice alike, see below), folded as minizip's case-insensitive
// comparison folds it (a to z only, up to the first NUL byte), with its
// position for unzGoToFilePos; and the last record in it, from which the
// next walk goes on. Only values copied out of minizip are kept, never
// pointers into it.
//
// Locate gives the outcome of a minizip lookup from the first record
// (unzLocateFile with case value 2, after unzGoToFirstFile when a failed
// read has left the current entry marked unreadable): the first match in
// central-directory order becomes the current entry; a requested name of
// 256 bytes or more, a stored name of 256 bytes or more without a NUL byte
// among them, and every record behind one that cannot be read are never
// found.
//
// minizip takes a failed one-byte host read of a header field for a short
// value and reads on shifted, so that a name can come out wrong without an
// error. A lookup uses what its own walk read, as minizip's walk would; a
// record goes into the index for later lookups only once a second reading,
// made by the next lookup that needs it (or by ReadCurrent), agrees with the
// first; and every step goes by unzGoToFilePos to where the index says,
// never by minizip's own copy of the current record, which such a read can
// leave wrong. So one failed host read can change the outcome of the lookup
// it happens in, and of no other.
// What the reader uses of a central-directory record, as minizip reads it.
struct EntryRecord {
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint32_t crc;
    uint16_t flag;                // bit 0: encrypted
    uint16_t compression_method;  // 0 stored, 8 Deflate
};

class NameIndex {
public:
    // What Locate returns when memory runs out for a request of 256 bytes or
    // more: the caller throws std::bad_alloc. Positive, unlike minizip's codes.
    static const int kOutOfMemory = 1;

    NameIndex();

    // Makes the first record in central-directory order whose name matches
    // `name` (a C string: the request ends at its first NUL) minizip's current
    // entry, stores its fields in *record (when not null) and returns UNZ_OK.
    // Otherwise nonzero: UNZ_END_OF_LIST_OF_FILE when no record matches,
    // minizip's error when a record in front of a match cannot be read, or
    // kOutOfMemory; the current entry is unspecified then. Never throws.
    int Locate(unzFile file, const char* name, EntryRecord* record) noexcept;

    // Every record's stored name (up to a first NUL byte) in central-directory
    // order, duplicates included, into *names, which it replaces; UNZ_OK.
    // When a record cannot be read: minizip's error, and *names is untouched.
    // The walk fills the index, so that later lookups are answered from
    // memory. The current entry is unspecified afterwards. Throws
    // std::bad_alloc when memory for the names or the index runs out; *names
    // is untouched then and the index stays consistent.
    int List(unzFile file, std::vector<std::string>* names);

private:
    struct Reading;

    int Find(unzFile file, const char* name) noexcept;
    int ReadCurrent(unzFile file, unz_file_info64* info) noexcept;

    // The record at `position`, read a second time alike, is trusted: its
    // name joins the table unless an earlier record holds it, and last_ moves
    // to it. Strong guarantee.
    void Trust(Reading& reading, const unz_file_pos& position);
    // Reads the pending records again, in order; those that read alike are
    // trusted, the others are dropped to be walked again.
    void Confirm(unzFile file);
    void ClearPending(bool all_trusted);
    // Reads records from the one after last_ on, keeping their digests
    // pending, until key is met or the walk ends.
    int Walk(unzFile file, const char* key, size_t length);

    // The state, in central-directory order:
    //
    //   trusted            | pending                   | not read yet
    //   the first .. last_ | n from pending_first_ on  | the rest
    //
    // A record is trusted once two readings of it at one position agree:
    // the same digest of the fields unzGetCurrentFileInfo64 gives and of the
    // name bytes it reads (at most 256). The first reading is a walk's; the
    // second is Confirm's, made by the next lookup the table cannot answer,
    // or ReadCurrent's, when the walk read just the entry it found.
    //
    // - Every record from the first one to last_ is trusted, with no gap, and
    //   table_ holds the comparable name of each (the first record for every
    //   name). The record after last_ starts last_span_ bytes after it.
    // - last_ and last_span_ mean something only when last_valid_: before the
    //   first record is trusted the next walk starts at the first record.
    // - all_indexed_: every record up to the end of the list is trusted, so a
    //   name that table_ does not hold is in no record.
    // - pending_digests_ holds the n digests of the records the last walk
    //   read once, the first of them at pending_first_: the record after
    //   last_, or the first record while !last_valid_. Nothing is pending
    //   while all_indexed_.
    // - pending_reached_end_: the walk that read them met the end of the list
    //   after the last of them, so trusting them all indexes everything.
    //
    // Confirm goes to pending_first_ by unzGoToFilePos, and to each later
    // pending record by a step from last_: last_ is the record before it only
    // because Trust, confirming that record, has just moved last_ there. So
    // each step goes by lengths read twice alike, never by minizip's own copy
    // of the current record; a record that does not read alike ends the run,
    // and the next walk starts after last_ again.
    NameTable table_;
    unz_file_pos last_;
    uLong last_span_;  // last_'s length: 46 fixed bytes, name, extra field, comment
    bool last_valid_;
    bool all_indexed_;

    std::vector<uint64_t> pending_digests_;
    unz_file_pos pending_first_;
    bool pending_reached_end_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_NAME_INDEX_HPP
