// minizip's input/output table for the writer's archive: the host file
// service (host_file.hpp), with the small writes minizip makes of a local
// header, and of the sizes it patches into one at an entry's close, handed to
// the host together before the minizip call that made them returns.
#ifndef PAKTON_WRITE_COALESCING_IO_HPP
#define PAKTON_WRITE_COALESCING_IO_HPP

#include <minizip/ioapi.h>

#include <stdint.h>

#include <vector>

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
// An entry whose content the writer has whole in memory, with its CRC-32
// and sizes known before it starts, can be announced (Announce):
// its local header is then sent with those fields filled in, together
// with the data when it fits the pieces held (a failure then fails the
// header, and minizip does not start the entry), and otherwise
// WriteAnnounced sends the data with one host write straight from the
// writer's memory, where minizip would copy it into its buffer and count
// it. minizip,
// given no data, records a compressed size of 0: the patch at the entry's
// close gets the real one here, and then matches what the header already
// holds, so it is not sent; the entry's central record gets it as zipClose
// writes the directory (BeginDirectory), found by its local header's offset.
// The file is the one minizip writes when it is given the data.
//
// Every failed request is remembered until the next open (Failed()): minizip
// itself forgets some, such as a data write that fails while its close
// finishes the Deflate stream, and writes the next piece where the failed
// one belonged.
//
// No member but ReserveAnnounce throws; the only memory allocated is the
// list of sizes to patch into the directory, 8 bytes per announced entry.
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
    // Makes room to record one more announced entry; throws std::bad_alloc.
    void ReserveAnnounce();
    // Announces the entry whose local header minizip writes next: its data
    // (stored content, or a whole Deflate stream) is the size bytes at data,
    // which stay where they are until WriteAnnounced, and crc and
    // content_size are its CRC-32 and its content's size. False, with
    // nothing announced, when there is no data or no room was made.
    bool Announce(const char* data, uint32_t size, uint32_t crc, uint32_t content_size) noexcept;
    // Whether the announced entry's local header has gone to the host
    // whole, with its fields filled in (a header longer than what is
    // collected goes as minizip writes it, unannounced).
    bool HeaderAnnounced() const noexcept { return announce_ == kHeaderSent; }
    // Sends the announced data behind its header, unless it went with the
    // header; true when the host took it whole. minizip is given none of it
    // (zipWriteInFileInZip is not called for it). Ends the announcement.
    bool WriteAnnounced() noexcept;
    // Ends an announcement that is not written (the entry did not start, or
    // its header was not held).
    void EndAnnounce() noexcept {
        announce_ = kNone;
        data_with_header_ = false;
    }
    // The writes from here to the close are zipClose's: the central
    // directory, then the end record.
    void BeginDirectory() noexcept;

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
    // Fills the announced fields into the collected local header.
    void FillAnnounced() noexcept;
    // Before a held patch is sent: the announced entry's compressed size
    // goes into it; true when it then matches what the host already has.
    bool PatchAnnounced() noexcept;
    // A write of zipClose's while records are still to be patched.
    uint32_t WriteDirectory(const char* buf, uint32_t count) noexcept;
    // Patches the records in directory_buffer_ that are whole; returns how many of
    // its bytes may go (all but a record's incomplete fixed fields).
    uint32_t ScanDirectory() noexcept;
    // Sends the first count bytes of directory_buffer_; false when the host did
    // not take them whole.
    bool SendDirectory(uint32_t count) noexcept;
    // Sends what directory_buffer_ holds and scans no more, before any request
    // but a write; false when the host did not take it whole.
    bool EndDirectoryScan() noexcept;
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

    // An announced entry, from Announce to its close's patch.
    enum Announced { kNone, kPending, kHeaderSent };
    struct SizePatch {
        uint32_t local_header;  // where the entry's local header starts
        uint32_t size;          // its compressed size, as the host took it
    };
    static const uint32_t kFieldsAt = 14;  // CRC-32 and sizes in a local header
    static const uint32_t kFieldsSize = 12;
    Announced announce_;
    const char* announced_;
    uint32_t announced_size_;
    bool data_with_header_;           // the announced data went with its header
    char fields_[kFieldsSize];        // the CRC-32 and sizes the header went with
    bool fields_at_host_;             // and the host took it and the data whole
    bool patch_due_;                  // the entry's close patch is still to come
    SizePatch patch_;                 // of the last announced entry
    std::vector<SizePatch> patches_;  // every announced entry's, in order

    // zipClose's directory, while records are still to be patched.
    static const uint32_t kDirectoryBuffer = 8192;
    static const uint32_t kRecordFixed = 46;
    bool patching_;            // zipClose writes records still to be patched
    size_t next_patch_;        // in patches_
    uint32_t record_left_;     // of the record being scanned, past the scan
    uint32_t scanned_;         // of directory_buffer_
    uint32_t directory_size_;  // held in directory_buffer_
    char directory_buffer_[kDirectoryBuffer];
};

// Stores the callbacks into *table, with file as the opaque value that the
// open callback opens, and returns table. One file per table.
zlib_filefunc_def* fill_write_coalescing_filefunc(zlib_filefunc_def* table,
                                                  CoalescingWriteFile* file);

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_WRITE_COALESCING_IO_HPP
