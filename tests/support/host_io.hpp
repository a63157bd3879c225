// minizip's input/output table with one host call per request, as the writer
// used it before it coalesced its small writes (write_coalescing_io.hpp): the
// reference that the tests hold the library's tables to.
#ifndef PAKTON_TEST_HOST_IO_HPP
#define PAKTON_TEST_HOST_IO_HPP

#include <minizip/ioapi.h>

#include <stdint.h>

#include "host_file_service.h"

namespace pakton_test {

// One file, opened through the table below: each request becomes one host
// call of host_file.hpp, which holds the 32-bit rules and disposes of the
// reports. No member throws.
class OneCallFile {
public:
    OneCallFile() noexcept : host_(nullptr) {}
    // Closes what minizip left open.
    ~OneCallFile();
    OneCallFile(const OneCallFile&) = delete;
    OneCallFile& operator=(const OneCallFile&) = delete;

    // this, or null when the host opens nothing or a file is open already.
    void* Open(const char* filename, int mode) noexcept;
    uint32_t Read(char* buf, uint32_t count) noexcept;
    uint32_t Write(const void* buf, uint32_t count) noexcept;
    long Tell() noexcept;
    long Seek(uLong offset, int origin) noexcept;
    int Close() noexcept;
    // minizip asks only after a failed one-byte read, and makes those only
    // when it reads an archive: the writer, which creates archives and never
    // appends to one, never asks.
    bool LastReadFailed() const noexcept { return false; }

    // The host handle while a file is open, else null.
    DnfsHandle host() const noexcept { return host_; }

private:
    DnfsHandle host_;
};

// Stores the callbacks into *table, with file as the opaque value that the
// open callback opens, and returns table. One file per table.
zlib_filefunc_def* fill_one_call_filefunc(zlib_filefunc_def* table, OneCallFile* file);

}  // namespace pakton_test

#endif  // PAKTON_TEST_HOST_IO_HPP
