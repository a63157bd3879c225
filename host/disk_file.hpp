// The C library stream under each handle of the stand-in: reads and writes
// at a position, each carried out on the disk before it returns, so that a
// failure is reported by the call that made it and never by a later one.
//
// This file knows nothing of modes, reports' wording beyond the failed
// transfer, or the 32-bit rule: file_service.cpp decides what may be
// transferred, this file only carries it out.
#ifndef DORANE_DISK_FILE_HPP
#define DORANE_DISK_FILE_HPP

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "host_file_service.h"

namespace dorane {

const uint64_t kUnknown = ~static_cast<uint64_t>(0);

struct DiskFile {
    FILE* stream = 0;           // unbuffered
    uint64_t disk_pos = 0;      // where the stream stands, or kUnknown
    bool disk_writing = false;  // the stream's last transfer was a write
};

// The text of a failed C library call's errno, or a general one when the
// call set none.
const char* reason_of_errno(int saved);

// Reads up to n bytes at `at`; a short count at the end of the file is no
// failure. Returns the count read.
size_t disk_read(DiskFile& f, const std::string& path, uint64_t at, char* dst, size_t n,
                 ErrorReport** r);

// Writes n bytes at `at`; returns the count written, reporting a failure.
size_t disk_write(DiskFile& f, const std::string& path, uint64_t at, const char* src, size_t n,
                  ErrorReport** r);

}  // namespace dorane

#endif  // DORANE_DISK_FILE_HPP
