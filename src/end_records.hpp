// Where minizip places an open archive's central directory: the end records
// found by the search minizip's unzOpen2 makes, read through the reader's own
// file.
#ifndef PAKTON_END_RECORDS_HPP
#define PAKTON_END_RECORDS_HPP

#include <stdint.h>

#include "read_ahead_io.hpp"

namespace qarv {
namespace pakton_ns {

struct DirectoryPlace {
    // What minizip adds to the recorded offsets to find the records in the
    // file: the bytes in front of the archive.
    int64_t bias;
    // Where the directory ends, as a recorded offset (the directory's offset
    // and size as the end records give them): the end record minizip took,
    // or its Zip64 end record, stands there.
    uint64_t end;
};

// The end records of the archive open in file, as minizip reads them: the
// last locator signature in the file's last 65,535 bytes decides, and is
// taken (with the Zip64 end record it points to) only when it fits in the
// file, says disk 0 of one disk and points to a Zip64 end record's
// signature; otherwise the last end record there. False when the file cannot
// be read so. Throws std::bad_alloc when the file's tail does not fit in
// memory.
bool find_directory(ReadAheadFile& file, DirectoryPlace* place);

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_END_RECORDS_HPP
