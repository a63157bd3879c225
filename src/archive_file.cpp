// minizip reads header fields a byte at a time and seeks before each record,
// so that on a host whose cost per call is unknown most of a lookup's time
// would go to calls. Two windows, because the central directory and the
// entries' data are read in turns and one window would be refilled at every
// change.
#include "archive_file.hpp"

#include <string.h>

#include <new>

#include "host_file.hpp"

namespace qarv {
namespace pakton_ns {

ArchiveFile::ArchiveFile() noexcept
    : host_(0), memory_(0), windows_(), recent_(0), recent_data_(0), end_shown_(false), eof_(0),
      eof_holds_(false), host_position_(0), host_known_(false) {}

ArchiveFile::~ArchiveFile() { Close(); }

bool ArchiveFile::Open(const char* path) noexcept {
    if (host_ != 0) return false;
    host_ = host_open(path, "r", 0);
    if (host_ == 0) return false;
    memory_ = new (std::nothrow) char[2 * kWindowSize];
    for (int i = 0; i < 2; ++i) {
        windows_[i].data = memory_ != 0 ? memory_ + i * kWindowSize : 0;
        windows_[i].length = 0;
    }
    end_shown_ = eof_holds_ = false;
    // Where the host opens a file is its own business.
    host_known_ = false;
    return true;
}

int ArchiveFile::Close() noexcept {
    if (host_ == 0) return 0;
    const int result = host_close(host_, 0);
    host_ = 0;
    delete[] memory_;
    memory_ = 0;
    delete[] windows_[kHeld].data;
    for (Window& w : windows_) {
        w.data = 0;
        w.length = 0;
    }
    recent_ = recent_data_ = 0;
    end_shown_ = eof_holds_ = host_known_ = false;
    return result;
}

int ArchiveFile::WindowAt(uint64_t at) const noexcept {
    for (int i = 0; i < 3; ++i) {
        const Window& w = windows_[i];
        if (at >= w.base && at - w.base < w.length) return i;
    }
    return -1;
}

bool ArchiveFile::Reaches(uint64_t at) const noexcept {
    return WindowAt(at) >= 0 || (host_known_ && host_position_ == at);
}

const char* ArchiveFile::Peek(uint64_t at, uint32_t length) const noexcept {
    const int i = WindowAt(at);
    if (i < 0) return 0;
    const Window& w = windows_[i];
    return w.length - (at - w.base) >= length ? w.data + (at - w.base) : 0;
}

uint64_t ArchiveFile::RefillBase(uint64_t at, uint32_t rest) const noexcept {
    // minizip looks for the end records in steps of 1 KiB backward from the
    // end of the file, each step reaching 4 bytes into the one before: a
    // request that reaches into a window from in front of it gets a window
    // that ends where the request ends, which serves the steps after it too.
    // A read just in front of a window that stops short of it (an entry
    // looked up at random) takes a spot read instead.
    for (int i = 0; i < 2; ++i) {
        const Window& w = windows_[i];
        if (w.length != 0 && w.base > at && at + rest >= w.base) {
            const uint64_t end = at + rest;
            return end > kWindowSize ? end - kWindowSize : 0;
        }
    }
    return at;
}

int ArchiveFile::WindowEndingAt(uint64_t at) const noexcept {
    for (int i = 0; i < 2; ++i)
        if (windows_[i].length != 0 && windows_[i].base + windows_[i].length == at) return i;
    return -1;
}

uint32_t ArchiveFile::FromHost(uint64_t at, char* dst, uint32_t count, bool* failed) noexcept {
    *failed = false;
    if ((!host_known_ || host_position_ != at) && !host_seek(host_, at, DNFS_SEEK_SET, 0)) {
        *failed = true;
        host_known_ = false;
        return 0;
    }
    bool reported = false;
    const uint32_t got = host_read(host_, dst, count, &reported);
    if (reported) {
        *failed = true;
        host_known_ = false;
        return got;
    }
    host_position_ = at + got;
    host_known_ = true;
    // A short read that reaches the end, or finds nothing behind it, shows
    // it again (or where it has moved to); a whole one that goes past it
    // shows that the file has grown. One that stops in front of it (a host
    // that delivers less than it could) shows nothing.
    if (end_shown_ && got > 0 && at + got > eof_) {
        eof_ = at + got;
        eof_holds_ = got < count;
    } else if (end_shown_ && got < count && at + got >= eof_) {
        eof_holds_ = true;
    }
    return got;
}

uint32_t ArchiveFile::Read(uint64_t at, char* dst, uint32_t count, bool* reported) noexcept {
    // Inside the window served last.
    const Window& last = windows_[recent_];
    const uint64_t offset = at - last.base;
    if (offset < last.length && last.length - offset >= count) {
        memcpy(dst, last.data + offset, count);
        *reported = false;
        return count;
    }
    return ReadAround(at, dst, count, reported);
}

uint32_t ArchiveFile::ReadAround(uint64_t at, char* dst, uint32_t count, bool* reported) noexcept {
    // A failure returns at once, so what the last host call says is what the
    // read says.
    bool& failed = *reported;
    failed = false;
    if (eof_holds_ && at >= eof_) return 0;  // nothing there, as the host said
    if (memory_ == 0) return FromHost(at, dst, count, &failed);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t rest = count - done;
        const int i = WindowAt(at);
        if (i >= 0) {
            const Window& w = windows_[i];
            // The window not used last is the one a refill takes.
            recent_ = i;
            if (i != kHeld) recent_data_ = i;
            const uint64_t available = w.base + w.length - at;
            const uint32_t n = available < rest ? static_cast<uint32_t>(available) : rest;
            memcpy(dst + done, w.data + (at - w.base), n);
            at += n;
            done += n;
            continue;
        }
        if (rest >= kWindowSize)  // a copy through a window would gain nothing
            return done + FromHost(at, dst + done, rest, &failed);
        const uint64_t base = RefillBase(at, rest);
        // A read that goes on from where a window ends fills that window
        // again, so that the directory and the entries' data each go on in a
        // window of their own, with the window's last kSpotSize bytes
        // carried to its front: a record that began there and runs on past
        // the old end stays in one window, where minizip seeks back to it.
        // One that steps backward fills the window not used last, whole;
        // one elsewhere (an entry looked up at random) takes only a little
        // of it, as its header and a small entry's data need.
        const int followed = base == at ? WindowEndingAt(at) : -1;
        uint32_t size = kWindowSize;  // what the host is asked for
        uint32_t kept = 0;            // bytes carried in front of them
        if (followed >= 0) {
            Window& f = windows_[followed];
            kept = f.length < kSpotSize ? f.length : kSpotSize;
            memmove(f.data, f.data + (f.length - kept), kept);
            size = kWindowSize - kept;
        } else if (base == at) {
            size = rest > kSpotSize ? rest : kSpotSize;
        }
        recent_ = recent_data_ = followed >= 0 ? followed : 1 - recent_data_;
        Window& w = windows_[recent_];
        w.length = 0;
        const uint32_t got = FromHost(base, w.data + kept, size, &failed);
        // What the host delivered from the wanted position on.
        const uint64_t skip = at - base;
        const uint32_t from_at = got > skip ? static_cast<uint32_t>(got - skip) : 0;
        const uint32_t n = from_at < rest ? from_at : rest;
        memcpy(dst + done, w.data + kept + skip, n);
        done += n;
        at += n;
        if (failed) return done;  // keeps nothing the host failed to fill
        w.base = base - kept;
        w.length = kept + got;
        if (got < size) break;  // the end of the file, or a short host read
    }
    return done;
}

bool ArchiveFile::ReadAll(uint64_t at, char* dst, uint64_t count) noexcept {
    // As a seek there and a read: the file may have grown.
    Recheck(at);
    while (count > 0) {
        const uint32_t piece = count < (1u << 30) ? static_cast<uint32_t>(count) : 1u << 30;
        bool reported = false;
        if (Read(at, dst, piece, &reported) != piece || reported) return false;
        at += piece;
        dst += piece;
        count -= piece;
    }
    return true;
}

bool ArchiveFile::Hold(uint64_t at, uint32_t length) noexcept {
    Window& held = windows_[kHeld];
    if (length == 0 || length > kHoldCap || held.length != 0) return false;
    char* data = new (std::nothrow) char[length];
    if (data == 0) return false;
    if (!ReadAll(at, data, length)) {
        delete[] data;
        return false;
    }
    held.data = data;
    held.base = at;
    held.length = length;
    return true;
}

bool ArchiveFile::SeekHost(uint64_t offset, int origin, uint32_t* at) noexcept {
    uint32_t position = 0;
    const bool moved = host_seek(host_, offset, origin, &position);
    host_known_ = moved;
    host_position_ = position;
    if (moved && origin == DNFS_SEEK_END && offset == 0) {
        eof_ = position;
        end_shown_ = eof_holds_ = true;
    }
    if (at != 0) *at = position;
    return moved;
}

uint32_t ArchiveFile::TellHost() noexcept {
    const uint32_t told = host_tell(host_);
    host_known_ = told != kLostPosition;
    host_position_ = told;
    return told;
}

uint32_t ArchiveFile::ReadHost(char* dst, uint32_t count, bool* reported) noexcept {
    host_known_ = false;
    return host_read(host_, dst, count, reported);
}

}  // namespace pakton_ns
}  // namespace qarv
