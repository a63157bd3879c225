#include "read_ahead_io.hpp"

#include "host_file.hpp"
#include "minizip_table.hpp"

#if defined(__GNUC__)
#  define READ_AHEAD_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#  define READ_AHEAD_NOINLINE __declspec(noinline)
#else
#  define READ_AHEAD_NOINLINE
#endif

namespace qarv {
namespace pakton_ns {

voidpf ReadAheadFile::Open(const char* filename, int) noexcept {
    if (open_) return 0;
    // minizip's reader asks for reading an existing file, and this file
    // never writes.
    if (!archive_.is_open() && !archive_.Open(filename)) return 0;
    open_ = true;
    // Where the host stands is the host's business: the first seek or tell
    // tells.
    position_known_ = false;
    read_failed_ = false;
    return this;
}

// Out of line, so that the one-byte case needs no stack frame.
READ_AHEAD_NOINLINE uint32_t ReadAheadFile::ReadSlowly(char* buf, uint32_t count) noexcept {
    bool reported = false;
    uint32_t got;
    if (position_known_) {
        got = archive_.Read(position_, buf, count, &reported);
        position_ += got;
    } else {
        got = archive_.ReadHost(buf, count, &reported);
    }
    read_failed_ = reported || got < count;
    return got;
}

long ReadAheadFile::Tell() noexcept {
    if (position_known_) return static_cast<long>(told_position(position_));
    const uint32_t told = archive_.TellHost();
    if (windowed() && told != kLostPosition) {
        position_ = told;
        position_known_ = true;
    }
    return static_cast<long>(told);
}

long ReadAheadFile::Seek(uLong offset, int origin) noexcept {
    if (!windowed()) return archive_.SeekHost(offset, origin, 0) ? 0 : -1;
    if (!seek_allowed(offset, origin)) return -1;  // nothing moves
    const bool relative = origin == ZLIB_FILEFUNC_SEEK_CUR && position_known_;
    if (origin != ZLIB_FILEFUNC_SEEK_SET && !relative) {
        // From the end, or from a position only the host knows: the host
        // decides where that is, and tells when asked.
        const bool moved = archive_.SeekHost(offset, origin, 0);
        if (moved) position_known_ = false;
        return moved ? 0 : -1;
    }
    if (origin == ZLIB_FILEFUNC_SEEK_SET) {
        last_set_ = offset;
        archive_.Recheck(offset);
    }
    // The host's displacement from the current position is signed 32 bits.
    const int64_t target = relative ? static_cast<int64_t>(position_) +
                                          static_cast<int32_t>(static_cast<uint32_t>(offset))
                                    : static_cast<int64_t>(offset);
    if (target >= 0 && archive_.Reaches(static_cast<uint64_t>(target))) {
        position_ = static_cast<uint64_t>(target);
        position_known_ = true;
        return 0;
    }
    bool moved;
    if (relative && archive_.HostAt(position_)) moved = archive_.SeekHost(offset, origin, 0);
    else if (target < 0 || static_cast<uint64_t>(target) > kMax32)
        return -1;  // a position the host's 32 bits cannot hold; nothing moves
    else moved = archive_.SeekHost(static_cast<uint64_t>(target), DNFS_SEEK_SET, 0);
    // On failure the position stays where minizip had it.
    if (!moved) return -1;
    position_ = static_cast<uint64_t>(target);
    position_known_ = true;
    return 0;
}

int ReadAheadFile::Close() noexcept {
    open_ = false;
    position_known_ = false;
    return archive_.Close();
}

zlib_filefunc_def* fill_read_ahead_filefunc(zlib_filefunc_def* table, ReadAheadFile* file) {
    return fill_filefunc(table, file);
}

}  // namespace pakton_ns
}  // namespace qarv
