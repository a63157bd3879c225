// The uncompressed size that an entry's Zip64 extra field records, read from
// its central record through the reader's own file. minizip reads that field
// where uLong has 32 bits only, and it cannot hand the raw extra field out
// through a table of 32-bit seeks (it seeks back over it), so the reader
// reads the record itself.
#ifndef PAKTON_ZIP64_SIZE_HPP
#define PAKTON_ZIP64_SIZE_HPP

#include <minizip/unzip.h>

#include <stdint.h>

#include "read_ahead_io.hpp"

namespace qarv {
namespace pakton_ns {

class Zip64Sizes {
public:
    Zip64Sizes() : bias_known_(false), bias_(0) {}

    enum Result { kFound, kNone, kUnreadable };

    // The size in the Zip64 field of the record that minizip has current in
    // handle, whose fields minizip read into info: kFound with *size set,
    // kNone when the record holds no such field, kUnreadable when the file
    // cannot be read. file is handle's open archive, used between minizip's
    // calls (each of them positions it first). Throws std::bad_alloc when
    // the record's or the end's bytes do not fit in memory.
    Result Read(unzFile handle, ReadAheadFile& file, const unz_file_info64& info, uint64_t* size);

private:
    // What minizip adds to the directory's recorded offsets to find the
    // records in the file (the bytes in front of the archive), from the end
    // records as minizip reads them. Kept once known.
    bool Bias(ReadAheadFile& file);

    bool bias_known_;
    int64_t bias_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ZIP64_SIZE_HPP
