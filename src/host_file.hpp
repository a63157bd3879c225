// The host file service in 32-bit terms, for every part of the library that
// reaches a file through it: the writer's table, the reader's read-ahead file
// and AddFile. Each operation makes one host call, or none where a 32-bit
// rule below refuses it, and disposes of the report the host gives back
// through HostReport. Counts and offsets come in as 64 bits (minizip's uLong
// is 64 bits on LP64 platforms) and are narrowed here, nowhere else.
#ifndef PAKTON_HOST_FILE_HPP
#define PAKTON_HOST_FILE_HPP

#include <stdint.h>

#include "host_file_service.h"

namespace qarv {
namespace pakton_ns {

// The largest count, offset and position the host's 32 bits hold.
const uint64_t kMax32 = 0xFFFFFFFFu;

// What a tell gives for a position it cannot have: after a failed tell, and
// for the last two 32-bit positions. minizip takes a told position without a
// test and later seeks to it and a few bytes past it; where long is 32 bits,
// the host's 0xFFFFFFFF would read as minizip's own -1, and -1 + 14 wraps to
// a position near the start of the archive, where minizip would patch the
// wrong local header and report success. This value is a position on every
// platform, and every seek from the beginning to it or past it fails, so the
// loss is reported where the position is used.
const uint32_t kLostPosition = 0xFFFFFFFEu;

// A count the host can be asked for: one above 32 bits asks for kMax32, so
// that the caller sees a short count.
inline uint32_t narrow_count(uint64_t count) {
    return count > kMax32 ? static_cast<uint32_t>(kMax32) : static_cast<uint32_t>(count);
}

// Whether a seek may go to the host: not with an offset above 32 bits, which
// the host's seek cannot express (it would land on a wrapped position;
// minizip's own 32-bit seek would refuse it), from whatever origin; nor from
// the beginning to the lost position or past it.
inline bool seek_allowed(uint64_t offset, int origin) {
    return offset <= kMax32 && !(origin == DNFS_SEEK_SET && offset >= kLostPosition);
}

// What a tell gives for a position: itself, or kLostPosition from there on.
inline uint32_t told_position(uint64_t position) {
    return position < kLostPosition ? static_cast<uint32_t>(position) : kLostPosition;
}

// One host report, owned: disposed of when the next call is made through it,
// on Clear, and when it goes out of scope, also when composing a message from
// its text throws.
class HostReport {
public:
    HostReport() noexcept : report_(0) {}
    ~HostReport() { Clear(); }
    HostReport(const HostReport&) = delete;
    HostReport& operator=(const HostReport&) = delete;

    // The report address for the next host call; a report held is disposed
    // of first.
    ErrorReport** Slot() noexcept {
        Clear();
        return &report_;
    }
    bool Failed() const noexcept { return report_ != 0; }
    // The host's text; only while Failed().
    const char* Text() const noexcept { return report_->message; }
    void Clear() noexcept {
        if (report_ != 0) dnrp_DisposeReport(&report_);
    }

private:
    ErrorReport* report_;
};

// The host mode string for minizip's mode bits: "w" when they ask to create
// the file, "r" otherwise. The writer creates its archive (bits 11) and never
// appends to one; bits that would append open the file for reading, so that
// their writes fail instead of "w" truncating the archive.
const char* host_mode(int minizip_mode) noexcept;

// Opens path; null when the host opens nothing. The report, if any, stays in
// *report for its text; with a null report it is disposed of at once.
DnfsHandle host_open(const char* path, const char* mode, HostReport* report) noexcept;

// Reads up to narrow_count(count) bytes and returns how many arrived;
// *reported (when not null) says whether the host reported a failure.
uint32_t host_read(DnfsHandle file, void* buffer, uint64_t count, bool* reported) noexcept;

// Writes narrow_count(count) bytes and returns how many the host took;
// *reported as for host_read.
uint32_t host_write(DnfsHandle file, const void* buffer, uint64_t count, bool* reported) noexcept;

// The position, or kLostPosition when the host reports a failure or tells a
// position of kLostPosition or more.
uint32_t host_tell(DnfsHandle file) noexcept;

// Moves the position; true when the host reports nothing, with the position
// it gives in *position (when not null). false without a host call where
// seek_allowed refuses the seek. The host's DNFS_SEEK_* origins are minizip's.
bool host_seek(DnfsHandle file, uint64_t offset, int origin, uint32_t* position) noexcept;

// Closes the file (the handle is gone also after a failure) and returns the
// host's result; *reported as for host_read.
int host_close(DnfsHandle file, bool* reported) noexcept;

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_HOST_FILE_HPP
