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
// seen so far, folded as minizip's case-insensitive comparison folds it
// (a to z only, up to the first NUL byte), with its position for
// unzGoToFilePos; and the last record walked, from which the next walk goes
// on. Only values copied out of minizip are kept, never pointers into it.
//
// Locate gives the outcome of a minizip lookup from the first record
// (unzLocateFile with case value 2, after unzGoToFirstFile when a failed
// read has left the current entry marked unreadable): the first match in
// central-directory order becomes the current entry; a requested name of
// 256 bytes or more, a stored name of 256 bytes or more without a NUL byte
// among them, and every record behind one that cannot be read are never
// found. A record that could not be read is tried again by the next walk.
class NameIndex {
public:
    NameIndex();

    // UNZ_OK with the match current, or nonzero. The current entry after a
    // miss is unspecified. Never throws: when the index cannot grow, the
    // lookup walks as minizip does, without it.
    int Locate(unzFile file, const char* name) noexcept;

private:
    struct Record {
        uint32_t hash;
        uint32_t length;
        size_t offset;  // of the folded name in names_
        unz_file_pos position;
    };

    const Record* Find(const char* key, size_t length, uint32_t hash) const;
    // Strong guarantee: on std::bad_alloc the index is as it was.
    void Add(const char* key, size_t length, uint32_t hash, const unz_file_pos& position);
    void Grow();
    // Reads records from where the last walk stopped, adding them, until
    // key is met or the walk ends.
    int Walk(unzFile file, const char* key, size_t length, uint32_t hash);

    std::vector<char> names_;
    std::vector<Record> records_;
    std::vector<uint32_t> slots_;  // open addressing: record index + 1, 0 free
    unz_file_pos frontier_;        // the last record walked, when walked_
    uLong frontier_span_;          // its length: the next record starts there
    bool walked_;
    bool complete_;                // the walk reached the end of the list
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_NAME_INDEX_HPP
