// The reader's archive file read by position: the host handle behind two
// read-ahead windows, and a small central directory held in memory. Nothing
// of minizip in it: the stream minizip reads through (read_ahead_io.hpp), the
// end records, the name index, the Zip64 sizes and stored data all ask it for
// bytes at a position.
#ifndef PAKTON_ARCHIVE_FILE_HPP
#define PAKTON_ARCHIVE_FILE_HPP

#include <stdint.h>

#include "host_file_service.h"

namespace qarv {
namespace pakton_ns {

// One archive file, opened for reading. A read inside a window or the held
// span is served from memory; outside, one host read at the wanted position
// refills a window: all of it when the read goes on from the end of a
// window, one that ends with the request when the request reaches back into
// a window from in front of it (minizip's search for the end records), and a
// few pages of it for a read elsewhere (a lookup in random order would
// otherwise copy 64 KiB for every small entry). A request of kWindowSize or
// more goes straight into the caller's memory. A host read that fails keeps
// nothing: what the host delivered goes to the caller, and the next request
// asks the host again. So only bytes the host delivered without a report are
// ever served again from memory.
//
// The end rule: once the host has shown the file's end (a seek to the end, or
// a read that came back short without a report at it or behind it), a read
// that starts there or past it comes back short without a host call, until
// Recheck is told of a position at it or past it, or a host read delivers
// bytes behind it. minizip walks a damaged record's extra field in reads of
// one byte, to the end of a length that may run 64 KiB past the end of the
// file; each would otherwise be a host call. A file that grows while it is
// open is still read as the host gives it.
//
// The windows' memory comes from operator new (nothrow) at the open, the held
// span's in Hold, and both go back at the close. Without the windows every
// read is one host read (seek first where the host stands elsewhere). No
// member throws.
class ArchiveFile {
public:
    static const uint32_t kWindowSize = 64 * 1024;
    // What a refill away from both windows reads at least: a local header
    // with a small entry's data behind it (1 KiB of data and its header need
    // more than a page), or a central record.
    static const uint32_t kSpotSize = 4096;
    // The largest span Hold keeps. An open reader keeps its windows, its name
    // index and this: 64 KiB beside the windows' 128 KiB keeps a reader below
    // 256 KiB and 24 bytes per entry at every step (the 32-bit host holds
    // many readers at once), and holds the whole directory of archives of up
    // to some 800 entries, whose lookups in random order then cost one host
    // read. A larger directory is read through the windows.
    static const uint32_t kHoldCap = 64 * 1024;

    ArchiveFile() noexcept;
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Opens path for reading; false when the host opens nothing or a file is
    // open already.
    bool Open(const char* path) noexcept;
    bool is_open() const noexcept { return host_ != 0; }
    // Closes the file and returns the host's result (0 when none is open).
    int Close() noexcept;
    // Whether the windows are in use.
    bool windowed() const noexcept { return memory_ != 0; }

    // Reads up to count bytes at `at` into dst and returns how many arrived;
    // *reported says whether the host reported a failure (a short count
    // without one: the file's end).
    uint32_t Read(uint64_t at, char* dst, uint32_t count, bool* reported) noexcept;
    // The byte at `at` where the window served last holds it, or null: the
    // stream's common case, one of minizip's one-byte reads of a header
    // field. (A position in front of the window wraps to a large offset and
    // fails the test.)
    const char* RecentByte(uint64_t at) const noexcept {
        const Window& w = windows_[recent_];
        const uint64_t offset = at - w.base;
        return offset < w.length ? w.data + offset : 0;
    }
    // count bytes at `at`, all of them without a report; a read at the end
    // or past it asks the host again (Recheck).
    bool ReadAll(uint64_t at, char* dst, uint64_t count) noexcept;
    // The file's bytes [at, at + length) where memory holds all of them, or
    // null.
    const char* Peek(uint64_t at, uint32_t length) const noexcept;
    // Keeps [at, at + length) in memory of its own until the close, taken
    // from the windows or with one host read; false, holding nothing, when
    // length is 0 or above kHoldCap, something is held already, the memory
    // cannot be had or the host read fails or comes back short.
    bool Hold(uint64_t at, uint32_t length) noexcept;

    // Moves the host's position as a seek of the host's would, for the
    // stream's seeks from the end and from a position only the host knows;
    // true when the host reports nothing, with the new position in *at. A
    // seek to the end shows it to the end rule.
    bool SeekHost(uint64_t offset, int origin, uint32_t* at) noexcept;
    // The host's own position; kLostPosition when it fails.
    uint32_t TellHost() noexcept;
    // A read at the host's position, for the stream while it does not know
    // its position; nothing is kept.
    uint32_t ReadHost(char* dst, uint32_t count, bool* reported) noexcept;
    // A seek from the beginning went to `at`: a read there or past the end
    // asks the host again whether the file has grown.
    void Recheck(uint64_t at) noexcept {
        if (at >= eof_) eof_holds_ = false;
    }
    // Whether memory serves `at` or the host stands there: a seek there
    // needs no host call.
    bool Reaches(uint64_t at) const noexcept;
    // Whether the host is known to stand at `at`.
    bool HostAt(uint64_t at) const noexcept { return host_known_ && host_position_ == at; }

private:
    struct Window {
        char* data;
        uint64_t base;    // the window holds the file's bytes [base, base + length)
        uint32_t length;  // 0: empty
    };

    // Read past its common case.
    uint32_t ReadAround(uint64_t at, char* dst, uint32_t count, bool* reported) noexcept;
    // The window that holds `at`, or -1.
    int WindowAt(uint64_t at) const noexcept;
    // Reads up to count bytes at `at` from the host, seeking it there first
    // when it stands elsewhere. A failure makes the host's position unknown
    // and sets *failed.
    uint32_t FromHost(uint64_t at, char* dst, uint32_t count, bool* failed) noexcept;
    // The window that ends at `at`, or -1.
    int WindowEndingAt(uint64_t at) const noexcept;
    // Where a refill for rest bytes at `at` starts.
    uint64_t RefillBase(uint64_t at, uint32_t rest) const noexcept;

    // windows_[kHeld] is the held span, empty unless held.
    static const int kHeld = 2;

    DnfsHandle host_;
    char* memory_;  // both windows' bytes, or null
    Window windows_[3];
    int recent_;       // the window served last
    int recent_data_;  // of windows_[0] and [1], the one used last
    bool end_shown_;   // a seek to the end has shown where it is
    uint64_t eof_;     // the file's end as the host last showed it, once end_shown_
    bool eof_holds_;   // reads at or past eof_ come back short without the host
    uint64_t host_position_;
    bool host_known_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ARCHIVE_FILE_HPP
