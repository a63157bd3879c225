// minizip's input/output table for the reader's archive: a thin stream over
// the archive file read by position (archive_file.hpp), which gives minizip
// its position, its seeks and tells and the error callback's answer.
#ifndef PAKTON_READ_AHEAD_IO_HPP
#define PAKTON_READ_AHEAD_IO_HPP

#include <minizip/ioapi.h>

#include <stdint.h>

#include "archive_file.hpp"

namespace qarv {
namespace pakton_ns {

// minizip's stream from the open callback to the close callback, over its
// archive file (archive()), which the open callback opens unless it is open
// already (the reader reads the end records before minizip's open) and the
// close callback closes.
//
// A read at the position asks the archive file for the bytes there. A seek
// from the beginning or from the current position only moves the position
// when the target is in memory (or where the host already stands); a seek
// that leaves them, and every seek from the end, goes to the host, which
// judges it. A tell is answered from the position while it is known; it is
// unknown from the open and after a seek from the end until a tell or
// another seek, and meanwhile every call goes to the host as the host table
// sends it. A seek from the beginning to the end or past it lets the next
// read there ask the host whether the file has grown (the end rule,
// archive_file.hpp).
//
// minizip asks the error callback right after a one-byte read of a header
// field came back empty: nonzero makes the field fail with UNZ_ERRNO, 0 makes
// minizip take a wrong value and read on. So the answer is the truth about the
// last read on this stream: nonzero when it delivered fewer bytes than asked
// for (at the end of the file too) or the host reported a failure during it.
// The next read that delivers all it was asked for without a report clears
// it, as does the open; seeks and tells leave it as it is.
//
// The file is opened for reading, whatever minizip's mode bits say, and never
// written: a write is refused without a host call. Without the archive
// file's windows every request is forwarded one to one, as by the one-call
// table. No member throws.
class ReadAheadFile {
public:
    static const uint32_t kWindowSize = ArchiveFile::kWindowSize;
    static const uint32_t kSpotSize = ArchiveFile::kSpotSize;

    ReadAheadFile() noexcept
        : open_(false), position_(0), position_known_(false), read_failed_(false), last_set_(0) {}
    ReadAheadFile(const ReadAheadFile&) = delete;
    ReadAheadFile& operator=(const ReadAheadFile&) = delete;

    // this, or null when the host opens nothing or the stream is open
    // already.
    voidpf Open(const char* filename, int mode) noexcept;
    uint32_t Read(char* buf, uint32_t count) noexcept {
        // The most common case inline, one byte of a header field in the
        // window read last.
        const char* byte = count == 1 && position_known_ ? archive_.RecentByte(position_) : 0;
        if (byte == 0) return ReadSlowly(buf, count);
        *buf = *byte;
        ++position_;
        read_failed_ = false;
        return 1;
    }
    uint32_t Write(const void*, uint32_t) noexcept { return 0; }
    long Tell() noexcept;
    long Seek(uLong offset, int origin) noexcept;
    int Close() noexcept;
    // What the error callback answers (see above).
    bool LastReadFailed() const noexcept { return read_failed_; }

    // Whether the windows are in use (false: every call is forwarded).
    bool windowed() const noexcept { return archive_.windowed(); }
    ArchiveFile& archive() noexcept { return archive_; }
    const ArchiveFile& archive() const noexcept { return archive_; }
    // Where the last seek from the beginning went: where minizip's open
    // read the first central record, once it has returned.
    uint64_t last_set() const noexcept { return last_set_; }

private:
    // Read past its common case: at the position, or at the host's while
    // this stream does not know its own.
    uint32_t ReadSlowly(char* buf, uint32_t count) noexcept;

    ArchiveFile archive_;
    bool open_;
    uint64_t position_;
    bool position_known_;
    bool read_failed_;  // the last read came back short or with a report
    uint64_t last_set_;
};

// Stores the stream's callbacks into *table, with file as the opaque value
// that the open callback opens, and returns table. One file per table.
zlib_filefunc_def* fill_read_ahead_filefunc(zlib_filefunc_def* table, ReadAheadFile* file);

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_READ_AHEAD_IO_HPP
