/*
 * Passes file requests to the host and reduces its report to a bool, a failed seek or a lost
 * position. Reports sit in a local HostReport, disposed of on return, unless host_open's caller
 * supplies one; no state outlives a call.
 */
#include "host_file.hpp"

#include <minizip/ioapi.h>

namespace qarv {
namespace pakton_ns {

// host_seek hands minizip's origin to the host untranslated, so differing numbers would move to
// the wrong place.
static_assert(ZLIB_FILEFUNC_SEEK_SET == DNFS_SEEK_SET && ZLIB_FILEFUNC_SEEK_CUR == DNFS_SEEK_CUR &&
                  ZLIB_FILEFUNC_SEEK_END == DNFS_SEEK_END,
              "minizip's and the host's origin numbers agree");

const char* host_mode(int minizip_mode) noexcept {
    // Bits 11 (8 + 2 + 1) contain the create bit 8 and give "w"; 7 lacks it and gives "r".
    return (minizip_mode & ZLIB_FILEFUNC_MODE_CREATE) != 0 ? "w" : "r";
}

DnfsHandle host_open(const char* path, const char* mode, HostReport* report) noexcept {
    HostReport own;
    return dnfs_Open(path, mode, (report != 0 ? report : &own)->Slot());
}

uint32_t host_read(DnfsHandle file, void* buffer, uint64_t count, bool* reported) noexcept {
    HostReport report;
    const uint32_t got = dnfs_ReadSeq(file, buffer, narrow_count(count), report.Slot());
    if (reported != 0) *reported = report.Failed();
    return got;
}

uint32_t host_write(DnfsHandle file, const void* buffer, uint64_t count, bool* reported) noexcept {
    HostReport report;
    const uint32_t put = dnfs_WriteSeq(file, buffer, narrow_count(count), report.Slot());
    if (reported != 0) *reported = report.Failed();
    return put;
}

uint32_t host_tell(DnfsHandle file) noexcept {
    HostReport report;
    const uint32_t position = dnfs_Tell(file, report.Slot());
    return report.Failed() ? kLostPosition : told_position(position);
}

bool host_seek(DnfsHandle file, uint64_t offset, int origin, uint32_t* position) noexcept {
    // Must precede the cast below, which would turn offset 0x100000005 into 5.
    if (!seek_allowed(offset, origin)) return false;
    HostReport report;
    const uint32_t now = dnfs_Seek(file, static_cast<uint32_t>(offset), origin, report.Slot());
    // On failure *position keeps its old value.
    if (report.Failed()) return false;
    if (position != 0) *position = now;
    return true;
}

int host_close(DnfsHandle file, bool* reported) noexcept {
    HostReport report;
    const int result = dnfs_Close(file, report.Slot());
    if (reported != 0) *reported = report.Failed();
    return result;
}

}  // namespace pakton_ns
}  // namespace qarv
