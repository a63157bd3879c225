// minizip's input/output table for the reader's archive: the host file
// service (host_file.hpp) behind two read-ahead windows per open file, so that
// the one-byte reads minizip makes of every header field cost no host call.
#ifndef PAKTON_READ_AHEAD_IO_HPP
#define PAKTON_READ_AHEAD_IO_HPP

#include <minizip/ioapi.h>

#include <stdint.h>

#include "host_file_service.h"

namespace qarv {
namespace pakton_ns {

// One archive file opened through the table below: the host handle, the
// position as minizip sees it and as the host has it, two windows of the
// file, the least recently used one refilled first, and the central
// directory once HoldDirectory has read it. It is minizip's stream from the
// open callback to the close callback.
//
// A read inside a window or the directory is served from memory; outside,
// one host read at the wanted position refills a window: all of it when the
// read goes on from the end of a window, one that ends with the request when
// the request reaches back into a window from in front of it (minizip's
// search for the end records), and a few pages of it for a read elsewhere (a
// lookup in random order would otherwise copy 64 KiB for every small entry).
// A request of kWindowSize or more goes straight into minizip's buffer. A seek from the beginning or from the
// current position only moves the position when the target is in a window
// (or where the host already stands); a seek that leaves them, and every seek
// from the end, goes to the host, which judges it. A tell is answered from
// the position while it is known; it is unknown from the open and after a
// seek from the end until a tell or another seek, and meanwhile every call
// goes to the host as the host table sends it. A host read that fails keeps
// nothing: what the host delivered goes to minizip, and the next request asks
// the host again. So only bytes the host delivered without a report are ever
// served again from a window.
//
// The file's end, once the host has shown it (the seek to the end at the
// open, or a read that came back short without a report at it or behind it),
// holds until a seek from the beginning goes to it or past it, or a host
// read delivers bytes behind it: meanwhile a read that starts at it or
// past it comes back short without a host call. minizip walks a damaged
// record's extra field in reads of one byte, to the end of a length that may
// run 64 KiB past the end of the file; each would otherwise be a host call.
// A file that grows while it is open is still read as the host gives it:
// minizip seeks from the beginning to every record, header and block of data
// it reads, and a read that starts in front of the end asks the host for
// what no window holds.
//
// minizip asks the error callback right after a one-byte read of a header
// field came back empty: nonzero makes the field fail with UNZ_ERRNO, 0 makes
// minizip take a wrong value and read on. So the answer is the truth about the
// last read on this file: nonzero when it delivered fewer bytes than asked for
// (at the end of the file too) or the host reported a failure during it. The
// next read that delivers all it was asked for without a report clears it, as
// does the open; seeks and tells leave it as it is.
//
// The file is opened for reading, whatever minizip's mode bits say, and never
// written: a write is refused without a host call. The windows' memory comes
// from operator new (nothrow) at the open, the directory's in HoldDirectory,
// and both go back at the close. When the windows' cannot be had, every
// request is forwarded one to one, as by the one-call table. No member
// throws.
class ReadAheadFile {
public:
    static const uint32_t kWindowSize = 64 * 1024;
    // What a refill away from both windows reads at least: a local header
    // with a small entry's data behind it (1 KiB of data and its header need
    // more than a page), or a central record.
    static const uint32_t kSpotSize = 4096;
    // The largest directory held in memory; a larger one is read through the
    // windows.
    static const uint32_t kDirectoryCap = 16 * 1024 * 1024;

    ReadAheadFile() noexcept;
    // Closes what minizip left open: unzOpen2 returns without closing its
    // file when its own allocation fails.
    ~ReadAheadFile();
    ReadAheadFile(const ReadAheadFile&) = delete;
    ReadAheadFile& operator=(const ReadAheadFile&) = delete;

    // this, or null when the host opens nothing or a file is open already.
    voidpf Open(const char* filename, int mode) noexcept;
    uint32_t Read(char* buf, uint32_t count) noexcept;
    uint32_t Write(const void*, uint32_t) noexcept { return 0; }
    long Tell() noexcept;
    long Seek(uLong offset, int origin) noexcept;
    int Close() noexcept;
    // What the error callback answers (see above).
    bool LastReadFailed() const noexcept { return read_failed_; }

    // Whether the windows are in use (false: every call is forwarded).
    bool windowed() const noexcept { return memory_ != 0; }

    // Reads the file from where the last seek from the beginning went to its
    // end (as the last seek to the end found it) with one host read into
    // memory of its own, which then serves reads there until the close. Made
    // once unzOpen2 has returned, when that seek went to the first central
    // record: the directory and the end records. Nothing is held, and false
    // returned, without windows, when that span is larger than
    // kDirectoryCap, when its memory cannot be had, or when the host read
    // fails or comes back short.
    bool HoldDirectory() noexcept;
    // The held directory's bytes [at, at + length), or null when not all of
    // them are held.
    const char* Held(uint64_t at, uint64_t length) const noexcept {
        const Window& d = windows_[kDirectory];
        return d.length != 0 && at >= d.base && at - d.base <= d.length &&
                       length <= d.length - (at - d.base)
                   ? d.data + (at - d.base)
                   : 0;
    }
    // Where the last seek from the beginning went: minizip's seek to the
    // record it reads.
    uint64_t last_set() const noexcept { return last_set_; }

private:
    struct Window {
        char* data;
        uint64_t base;    // the window holds the file's bytes [base, base + length)
        uint32_t length;  // 0: empty
    };

    // Read past its common case, with the error callback's answer.
    uint32_t ReadSlowly(char* buf, uint32_t count) noexcept;
    // The host and window work of ReadSlowly.
    // *reported: whether the host reported a failure.
    uint32_t ReadAround(char* buf, uint32_t count, bool* reported) noexcept;
    Window* WindowAt(uint64_t position) noexcept;
    // Reads up to count bytes at `at` from the host, seeking it there first
    // when it stands elsewhere; position_ itself does not move. A failure
    // makes the host's position unknown and sets *failed.
    uint32_t FromHost(uint64_t at, char* dst, uint32_t count, bool* failed) noexcept;
    // Whether a window ends at position.
    bool FollowsAWindow(uint64_t position) const noexcept;
    // Where a refill for rest bytes at position_ starts.
    uint64_t RefillBase(uint32_t rest) const noexcept;
    void Forget() noexcept;

    // windows_[kDirectory] is the directory, empty unless held.
    static const int kDirectory = 2;

    DnfsHandle host_;
    char* memory_;  // both windows' bytes, or null
    Window windows_[3];
    int recent_;         // the window used last
    int recent_data_;    // of windows_[0] and [1], the one used last
    uint64_t last_set_;  // where the last seek from the beginning went
    uint64_t end_;       // where the last seek to the end went
    bool end_known_;
    uint64_t eof_;    // the file's end as the host last showed it, once end_known_
    bool eof_holds_;  // reads at or past eof_ come back short without the host
    uint64_t position_;
    uint64_t host_position_;
    bool position_known_;
    bool host_known_;
    bool read_failed_;  // the last read came back short or with a report
};

// Stores the read-ahead callbacks into *table, with file as the opaque value
// that the open callback opens, and returns table. One file per table.
zlib_filefunc_def* fill_read_ahead_filefunc(zlib_filefunc_def* table, ReadAheadFile* file);

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_READ_AHEAD_IO_HPP
