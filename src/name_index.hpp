// Entry lookup by name that remembers what it has read of the central
// directory, so that a run of lookups reads each record about once instead
// of walking from the first record every time.
#ifndef PAKTON_NAME_INDEX_HPP
#define PAKTON_NAME_INDEX_HPP

#include <minizip/unzip.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace qarv {
namespace pakton_ns {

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
class NameIndex {
public:
    NameIndex();

    // UNZ_OK with the match current, or nonzero. The current entry after a
    // miss is unspecified. Never throws: when the index cannot grow, the
    // lookup walks as minizip does, without it.
    int Locate(unzFile file, const char* name) noexcept;

    // unzGetCurrentFileInfo64 of the current entry, without its name, extra
    // field and comment. When the last walk read just that entry, this
    // reading is the second one it needs.
    int ReadCurrent(unzFile file, unz_file_info64* info) noexcept;

private:
    // A record read twice alike, by the first name it holds.
    struct Record {
        uint32_t hash;
        uint32_t length;
        size_t offset;  // of the folded name in names_
        unz_file_pos position;
    };
    struct Reading;

    const Record* Find(const char* key, size_t length, uint32_t hash) const;
    // Strong guarantee: on std::bad_alloc the index is as it was.
    void Add(const char* key, size_t length, uint32_t hash, const unz_file_pos& position);
    void Grow();
    // The record at `position`, read a second time alike, joins the index.
    // Strong guarantee.
    void Trust(Reading& reading, const unz_file_pos& position);
    // Reads the pending records again; those that read alike join the
    // index, the others are dropped to be walked again.
    void Confirm(unzFile file);
    void ClearPending(bool all_trusted);
    // Reads records from the end of the index on, keeping them pending,
    // until key is met or the walk ends.
    int Walk(unzFile file, const char* key, size_t length);

    std::vector<char> names_;
    std::vector<Record> records_;
    std::vector<uint32_t> slots_;  // open addressing: record index + 1, 0 free
    unz_file_pos last_;            // the last record in the index, when indexed_
    uLong last_span_;              // its length: the next record starts there
    bool indexed_;
    bool complete_;                // the index holds the whole list

    // What the last walk read once, in central-directory order from the
    // record after last_ on: a digest of each reading.
    std::vector<uint64_t> pending_;
    unz_file_pos pending_first_;
    bool pending_end_;             // the walk that read them reached the end
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_NAME_INDEX_HPP
