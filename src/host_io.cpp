// Each minizip request becomes one host call; a report that comes back is
// disposed of at once and never read. minizip's table uses uLong and long,
// which are 64 bits on LP64 platforms, so sizes and offsets are narrowed to
// the host's 32 bits here and positions widened back.
#include "host_io.hpp"

#include <stdint.h>

#include "host_file_service.h"

namespace qarv {
namespace pakton_ns {

namespace {

const uLong kMax32 = 0xFFFFFFFFul;

void dispose_if_any(ErrorReport** report) {
    if (*report != 0) dnrp_DisposeReport(report);
}

}  // namespace

const char* host_mode_string(int mode) {
    const bool read = (mode & ZLIB_FILEFUNC_MODE_READ) != 0;
    const bool write = (mode & ZLIB_FILEFUNC_MODE_WRITE) != 0;
    const bool create = (mode & ZLIB_FILEFUNC_MODE_CREATE) != 0;
    if (read && write && !create) return "r+";
    if (write) return "w";
    return "r";
}

voidpf ZCALLBACK host_open_file_func(voidpf, const char* filename, int mode) {
    ErrorReport* report = 0;
    DnfsHandle file = dnfs_Open(filename, host_mode_string(mode), &report);
    dispose_if_any(&report);
    return file;
}

uint32_t read_from_host(voidpf stream, void* buf, uint32_t count, bool* reported) {
    ErrorReport* report = 0;
    const uint32_t got = dnfs_ReadSeq(stream, buf, count, &report);
    *reported = report != 0;
    dispose_if_any(&report);
    return got;
}

uLong ZCALLBACK host_read_file_func(voidpf, voidpf stream, void* buf, uLong size) {
    bool reported = false;
    return read_from_host(stream, buf, narrow_count(size), &reported);
}

uLong ZCALLBACK host_write_file_func(voidpf, voidpf stream, const void* buf, uLong size) {
    ErrorReport* report = 0;
    uint32_t put = dnfs_WriteSeq(stream, buf, narrow_count(size), &report);
    dispose_if_any(&report);
    return put;
}

long ZCALLBACK host_tell_file_func(voidpf, voidpf stream) {
    ErrorReport* report = 0;
    const uint32_t position = dnfs_Tell(stream, &report);
    if (report == 0 && position < kLostPosition) return static_cast<long>(position);
    dispose_if_any(&report);
    // minizip takes a told position without a test and later seeks to it and
    // a few bytes past it. Where long is 32 bits, the host's 0xFFFFFFFF would
    // read as minizip's own -1, and -1 + 14 wraps to a position near the
    // start of the archive, where minizip would patch the wrong local header
    // and report success. kLostPosition is a position on every platform, and
    // every seek to it or past it fails (below), so the loss is reported.
    return static_cast<long>(kLostPosition);
}

long ZCALLBACK host_seek_file_func(voidpf, voidpf stream, uLong offset, int origin) {
    // An offset the host cannot represent fails as the seek itself would on
    // a 32-bit build of minizip, instead of landing on a wrapped position; so
    // does a seek to the lost position a failed tell gave.
    if (offset > kMax32 || (origin == ZLIB_FILEFUNC_SEEK_SET && offset >= kLostPosition)) return -1;
    ErrorReport* report = 0;
    dnfs_Seek(stream, static_cast<uint32_t>(offset), origin, &report);
    if (report == 0) return 0;
    dnrp_DisposeReport(&report);
    return -1;
}

int ZCALLBACK host_close_file_func(voidpf, voidpf stream) {
    ErrorReport* report = 0;
    int result = dnfs_Close(stream, &report);
    dispose_if_any(&report);
    return result;
}

int ZCALLBACK host_error_file_func(voidpf, voidpf) { return 0; }

zlib_filefunc_def* fill_host_filefunc(zlib_filefunc_def* table) {
    table->zopen_file = host_open_file_func;
    table->zread_file = host_read_file_func;
    table->zwrite_file = host_write_file_func;
    table->ztell_file = host_tell_file_func;
    table->zseek_file = host_seek_file_func;
    table->zclose_file = host_close_file_func;
    table->zerror_file = host_error_file_func;
    // Never read by any callback; a fixed value keeps tables comparable.
    table->opaque = 0;
    return table;
}

}  // namespace pakton_ns
}  // namespace qarv
