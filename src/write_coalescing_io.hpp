// minizip's input/output table for the writer's archive: the host file
// service (host_file.hpp), with the small writes minizip makes of a local
// header, and of the sizes it patches into one at an entry's close, handed to
// the host together before the minizip call that made them returns.
#ifndef PAKTON_WRITE_COALESCING_IO_HPP
#define PAKTON_WRITE_COALESCING_IO_HPP

#include <minizip/ioapi.h>

#include <stdint.h>

#include "host_file_service.h"

namespace qarv {
namespace pakton_ns {

// One archive file opened through the table below: the host handle, the
// position as minizip sees it and as the host has it, and the requests held
// back. It is minizip's stream from the open callback to the close callback.
//
// minizip writes a local header field by field (ten writes and the name) and,
// at the entry's close, seeks back into it, writes the CRC-32 and the two
// sizes one by one and seeks back to the end. Here a local header (a 4-byte
// write of its signature right after a tell) is collected until the write
// that completes it, which sends it with one host write; a seek back into
// what was written is held with the writes after it until the next seek,
// which sends a seek there, one write and then itself. Every other request
// goes to the host as the one-call table sends it: the data, which minizip
// writes 64 KiB at a time, and all of zipClose's writes. A tell is answered
// from the position while it is known, which it is from the first tell or
// seek until a host call fails; after a failed request the next tell seeks
// to the file's end, where minizip, which only appends, writes next.
//
// A host report fails the request that gets it, whatever the host took, and
// nothing is sent again then: the report may speak of bytes an earlier call
// handed over (a host that reports late), which a second sending could not
// bring back. When the host takes less than a collected write without a
// report, the pieces are sent again, one host call each as minizip made
// them, from where they start, up to the first one the host does not take
// whole; the request that sent them then fails. A held seek that the host
// refuses leaves the writes after it unsent, as minizip would not have made
// them.
//
// Every failed request is remembered until the next open (Failed()): minizip
// itself forgets some, such as a data write that fails while its close
// finishes the Deflate stream, and writes the next piece where the failed
// one belonged.
//
// No member throws; nothing is allocated.
class CoalescingWriteFile {
public:
    // The most bytes and pieces held back: a local header with a name of up
    // to 4 KiB less its 30 fixed bytes; a longer name goes on its own.
    static const uint32_t kCollectSize = 4096;
    static const int kMaxPieces = 16;

    CoalescingWriteFile() noexcept;
    // Closes what minizip left open.
    ~CoalescingWriteFile();
    CoalescingWriteFile(const CoalescingWriteFile&) = delete;
    CoalescingWriteFile& operator=(const CoalescingWriteFile&) = delete;

    // this, or null when the host opens nothing or a file is open already.
    voidpf Open(const char* filename, int mode) noexcept;
    // minizip's writer never reads the archive it creates: a read gives
    // nothing, without a host call, and the error callback calls it failed.
    uint32_t Read(char*, uint32_t) noexcept { return 0; }
    uint32_t Write(const void* buf, uLong size) noexcept;
    long Tell() noexcept;
    long Seek(uLong offset, int origin) noexcept;
    int Close() noexcept;
    bool LastReadFailed() const noexcept { return true; }

    // The host handle while a file is open, else null.
    DnfsHandle host() const noexcept { return host_; }
    // Whether a request has failed since the open or the last Forget().
    bool Failed() const noexcept { return failed_; }
    // Forgets the failed requests so far.
    void Forget() noexcept { failed_ = false; }

private:
    enum Held { kNothing, kLocalHeader, kPatch };

    // Adds a piece to those held; false when it does not fit.
    bool Collect(const void* buf, uint32_t count) noexcept;
    bool LocalHeaderComplete() const noexcept;
    // Sends what is held; true when the host took every piece whole.
    bool Send() noexcept;
    // The pieces again, one host call each, after the host took `sent`
    // bytes of them sent together, without a report.
    bool Replay(uint32_t sent) noexcept;
    // The requests as minizip makes them; the public members above record
    // their failures.
    uint32_t WriteRequest(const void* buf, uint32_t count) noexcept;
    uint32_t TellRequest() noexcept;
    bool SeekRequest(uLong offset, int origin) noexcept;
    // One host write or seek, the positions kept up to date.
    uint32_t WriteNow(const void* buf, uint32_t count) noexcept;
    bool SeekNow(uint64_t offset, int origin) noexcept;
    void Lose() noexcept { known_ = false; }

    DnfsHandle host_;
    Held held_;
    uint64_t held_at_;  // where the held pieces go
    char collected_[kCollectSize];
    uint32_t collected_size_;
    uint32_t pieces_[kMaxPieces];
    int piece_count_;
    bool known_;              // whether the positions below are
    uint64_t position_;       // minizip's
    uint64_t host_position_;  // the host's: position_ unless a seek is held
    bool after_tell_;         // the last request was a tell
    bool failed_;             // a request has failed
};

// Stores the callbacks into *table, with file as the opaque value that the
// open callback opens, and returns table. One file per table.
zlib_filefunc_def* fill_write_coalescing_filefunc(zlib_filefunc_def* table,
                                                  CoalescingWriteFile* file);

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_WRITE_COALESCING_IO_HPP
