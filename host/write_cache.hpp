// The stand-in's speed cache: each handle keeps a window of written bytes in
// memory, so that the many small writes, tells and seeks that minizip makes
// while writing are answered without a system call; writes of a window's size
// or more go straight to the file. Reads go to the file each time (after the
// window's unwritten bytes): the reader keeps its own read-ahead windows.
//
// The cache knows nothing of modes, reports' wording beyond the failed
// transfer, or the 32-bit rule: file_service.cpp decides what may be
// transferred, this file only carries it out.
#ifndef DORANE_WRITE_CACHE_HPP
#define DORANE_WRITE_CACHE_HPP

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "host_file_service.h"

namespace dorane {

const size_t kWindow = 64 * 1024;
const uint64_t kUnknown = ~static_cast<uint64_t>(0);

struct WriteCache {
    FILE* stream = 0;
    uint64_t disk_pos = 0;      // where the stream stands, or kUnknown
    bool disk_writing = false;  // the stream's last transfer was a write
    uint64_t base = 0;          // the window holds the file at [base, base + len)
    size_t len = 0;
    size_t dirty_lo = 0;  // window[dirty_lo, dirty_hi) is not on disk yet
    size_t dirty_hi = 0;
    char window[kWindow];
};

// The text of a failed C library call's errno, or a general one when the
// call set none.
const char* reason_of_errno(int saved);

// Puts the window's unwritten bytes on disk. On failure they are dropped:
// the failure is reported by the call that needed the flush.
bool flush(WriteCache& c, const std::string& path, ErrorReport** r);

// Reads up to n bytes at `at`, after putting the window's unwritten bytes on
// disk; a short count at the end of the file is no failure. Returns the
// count read.
size_t cached_read(WriteCache& c, const std::string& path, uint64_t at, char* dst, size_t n,
                   ErrorReport** r);

// Writes n bytes at `at`, into the window when they fit in it, otherwise
// (after a flush) straight to the file. Returns the count written.
size_t cached_write(WriteCache& c, const std::string& path, uint64_t at, const char* src, size_t n,
                    ErrorReport** r);

}  // namespace dorane

#endif  // DORANE_WRITE_CACHE_HPP
