// The archive's shape, read once at the open from its end records, by the
// rules minizip's unzOpen2 finds them by: its size, whether it is the empty
// archive minizip refuses, and where its central directory stands.
#ifndef PAKTON_END_RECORDS_HPP
#define PAKTON_END_RECORDS_HPP

#include <stdint.h>

#include "archive_file.hpp"

namespace qarv {
namespace pakton_ns {

struct ArchiveShape {
    uint64_t size;  // the file's, as the seek to its end showed it
    // One end record with no entries and nothing else, its comment aside:
    // what minizip 1.1 refuses to open, since it takes an end record at
    // offset 0 for none.
    bool empty;
    // Whether the directory was found by a Zip64 locator (and the Zip64 end
    // record it points to).
    bool zip64;
    // What minizip adds to the recorded offsets to find the records in the
    // file: the bytes in front of the archive.
    int64_t bias;
    // The directory's span as recorded offsets: from its first record to
    // where it ends, where the end record minizip took, or its Zip64 end
    // record, stands.
    uint64_t directory_start;
    uint64_t directory_end;

    // Where the first central record stands in the file: where minizip's
    // open reads it (its 64-bit sum, which wraps as minizip's does).
    uint64_t first_record() const { return directory_start + static_cast<uint64_t>(bias); }
};

// The shape of the archive open in file. The last locator signature in the
// file's last 65,535 bytes decides, and is taken (with the Zip64 end record
// it points to) only when it fits in the file, says disk 0 of one disk and
// points to a Zip64 end record's signature; otherwise the last end record
// there. False when the file cannot be read so (shape->empty is then false).
// One seek to the end and one host read of the tail, which stays in the
// file's window for minizip's own search. Throws std::bad_alloc when the
// tail does not fit in memory.
bool read_shape(ArchiveFile& file, ArchiveShape* shape);

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_END_RECORDS_HPP
