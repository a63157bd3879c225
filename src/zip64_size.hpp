// The uncompressed size that an entry's Zip64 extra field records, read from
// its central record in the archive file, by position. minizip reads that
// field where uLong has 32 bits only, and it cannot hand the raw extra field
// out through a table of 32-bit seeks (it seeks back over it), so the reader
// reads the record itself.
#ifndef PAKTON_ZIP64_SIZE_HPP
#define PAKTON_ZIP64_SIZE_HPP

#include <minizip/unzip.h>

#include <stdint.h>

#include <memory>

#include "archive_file.hpp"

namespace qarv {
namespace pakton_ns {

class Zip64Sizes {
public:
    explicit Zip64Sizes(ArchiveFile* file) : file_(*file), bias_known_(false), bias_(0) {}

    // The bytes in front of the archive, as the shape read at the open found
    // them; until then they are found at the first need.
    void KnowBias(int64_t bias) {
        bias_ = bias;
        bias_known_ = true;
    }

    enum Result { kFound, kNone, kUnreadable };

    // The size in the Zip64 field of the record that minizip has current in
    // handle, whose fields minizip read into info: kFound with *size set,
    // kNone when the record holds no such field, kUnreadable when the file
    // cannot be read. Throws std::bad_alloc when the record's or the end's
    // bytes do not fit in memory.
    Result Read(unzFile handle, const unz_file_info64& info, uint64_t* size);
    // Both sizes of that record into *size and *compressed, each as its
    // 32-bit field holds it or, for the placeholder, as the Zip64 field does
    // (the field gives its values in that order, each only for a
    // placeholder; one it is too short for stays the placeholder): kFound,
    // or kNone when the record holds no Zip64 field (the sizes are then its
    // 32-bit fields, or untouched when it has no extra field at all), or
    // kUnreadable as Read. Throws std::bad_alloc as Read.
    Result ReadSizes(unzFile handle, const unz_file_info64& info, uint64_t* size,
                     uint64_t* compressed);

private:
    // The record minizip has current, its name and extra field, read again
    // into *record: false when it cannot be read or is not the one minizip
    // read.
    bool Fetch(unzFile handle, const unz_file_info64& info,
               std::unique_ptr<unsigned char[]>* record);

    // What minizip adds to the directory's recorded offsets to find the
    // records in the file (the bytes in front of the archive), from the end
    // records as minizip reads them. Kept once known.
    bool Bias();

    ArchiveFile& file_;
    bool bias_known_;
    int64_t bias_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ZIP64_SIZE_HPP
