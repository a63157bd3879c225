// The reader's table: minizip reads header fields a byte at a time and seeks
// before each record, so that on a host whose cost per call is unknown most
// of a lookup's time would go to calls. Two windows, because the central
// directory and the entries' data are read in turns and one window would be
// refilled at every change.
#include "read_ahead_io.hpp"

#include <string.h>

#include <new>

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

ReadAheadFile::ReadAheadFile() noexcept
    : host_(0), memory_(0), windows_(), recent_(0), recent_data_(0), last_set_(0), end_(0),
      end_known_(false), eof_(0), eof_holds_(false), position_(0), host_position_(0),
      position_known_(false), host_known_(false), read_failed_(false) {}

ReadAheadFile::~ReadAheadFile() {
    if (host_ != 0) Close();
}

voidpf ReadAheadFile::Open(const char* filename, int) noexcept {
    if (host_ != 0) return 0;
    // minizip's reader asks for reading an existing file, and this file
    // never writes.
    host_ = host_open(filename, "r", 0);
    if (host_ == 0) return 0;
    memory_ = new (std::nothrow) char[2 * kWindowSize];
    for (int i = 0; i < 2; ++i) {
        windows_[i].data = memory_ != 0 ? memory_ + i * kWindowSize : 0;
        windows_[i].length = 0;
    }
    windows_[kDirectory].data = 0;
    windows_[kDirectory].length = 0;
    end_known_ = eof_holds_ = false;
    // Where the host opens a file is its own business: the first seek or
    // tell tells.
    position_known_ = host_known_ = false;
    read_failed_ = false;
    return this;
}

ReadAheadFile::Window* ReadAheadFile::WindowAt(uint64_t position) noexcept {
    for (int i = 0; i < 3; ++i) {
        Window& w = windows_[i];
        if (position >= w.base && position - w.base < w.length) {
            recent_ = i;
            if (i != kDirectory) recent_data_ = i;
            return &w;
        }
    }
    return 0;
}

uint64_t ReadAheadFile::RefillBase(uint32_t rest) const noexcept {
    // minizip looks for the end records in steps of 1 KiB backward from the
    // end of the file, each step reaching 4 bytes into the one before: a
    // request that reaches into a window from in front of it gets a window
    // that ends where the request ends, which serves the steps after it too.
    // A read just in front of a window that stops short of it (an entry
    // looked up at random) takes a spot read instead.
    for (int i = 0; i < 2; ++i) {
        const Window& w = windows_[i];
        if (w.length != 0 && w.base > position_ && position_ + rest >= w.base) {
            const uint64_t end = position_ + rest;
            return end > kWindowSize ? end - kWindowSize : 0;
        }
    }
    return position_;
}

bool ReadAheadFile::FollowsAWindow(uint64_t position) const noexcept {
    for (int i = 0; i < 2; ++i)
        if (windows_[i].length != 0 && windows_[i].base + windows_[i].length == position)
            return true;
    return false;
}

void ReadAheadFile::Forget() noexcept {
    windows_[0].length = windows_[1].length = 0;
    delete[] windows_[kDirectory].data;
    windows_[kDirectory].data = 0;
    windows_[kDirectory].length = 0;
    position_known_ = host_known_ = eof_holds_ = false;
}

bool ReadAheadFile::HoldDirectory() noexcept {
    if (memory_ == 0 || !end_known_ || last_set_ >= end_ || end_ - last_set_ > kDirectoryCap ||
        windows_[kDirectory].length != 0)
        return false;
    const uint32_t size = static_cast<uint32_t>(end_ - last_set_);
    char* data = new (std::nothrow) char[size];
    if (data == 0) return false;
    bool failed = false;
    if (FromHost(last_set_, data, size, &failed) != size || failed) {
        delete[] data;
        return false;
    }
    Window& d = windows_[kDirectory];
    d.data = data;
    d.base = last_set_;
    d.length = size;
    return true;
}

uint32_t ReadAheadFile::FromHost(uint64_t at, char* dst, uint32_t count, bool* failed) noexcept {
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
    if (end_known_ && got > 0 && at + got > eof_) {
        eof_ = at + got;
        eof_holds_ = got < count;
    } else if (end_known_ && got < count && at + got >= eof_) {
        eof_holds_ = true;
    }
    return got;
}

uint32_t ReadAheadFile::Read(char* buf, uint32_t count) noexcept {
    // The most common case first: one of minizip's one-byte reads of a header
    // field, inside the window used last. (A position before the window wraps
    // to a large offset and fails the test.)
    const Window& last = windows_[recent_];
    const uint64_t offset = position_ - last.base;
    if (count == 1 && position_known_ && offset < last.length) {
        *buf = last.data[offset];
        ++position_;
        read_failed_ = false;
        return 1;
    }
    return ReadSlowly(buf, count);
}

// Out of line, so that the one-byte case above needs no stack frame.
READ_AHEAD_NOINLINE uint32_t ReadAheadFile::ReadSlowly(char* buf, uint32_t count) noexcept {
    // Next, a longer read inside the window used last.
    const Window& last = windows_[recent_];
    const uint64_t offset = position_ - last.base;
    if (position_known_ && offset < last.length && last.length - offset >= count) {
        memcpy(buf, last.data + offset, count);
        position_ += count;
        read_failed_ = false;
        return count;
    }
    bool reported = false;
    const uint32_t done = ReadAround(buf, count, &reported);
    read_failed_ = reported || done < count;
    return done;
}

uint32_t ReadAheadFile::ReadAround(char* buf, uint32_t count, bool* reported) noexcept {
    // A failure returns at once, so what the last host call says is what the
    // read says.
    bool& failed = *reported;
    if (memory_ == 0 || !position_known_) return host_read(host_, buf, count, &failed);
    if (eof_holds_ && position_ >= eof_) return 0;  // nothing there, as the host said
    uint32_t done = 0;
    while (done < count) {
        const uint32_t rest = count - done;
        if (const Window* w = WindowAt(position_)) {
            const uint64_t available = w->base + w->length - position_;
            const uint32_t n = available < rest ? static_cast<uint32_t>(available) : rest;
            memcpy(buf + done, w->data + (position_ - w->base), n);
            position_ += n;
            done += n;
            continue;
        }
        if (rest >= kWindowSize) {  // a copy through a window would gain nothing
            const uint32_t got = FromHost(position_, buf + done, rest, &failed);
            position_ += got;
            return done + got;
        }
        const uint64_t base = RefillBase(rest);
        // A read that goes on from where a window ends, or steps backward,
        // fills a whole window; one elsewhere (an entry looked up at random)
        // takes only a little, as its header and a small entry's data need.
        uint32_t size = kWindowSize;
        if (base == position_ && !FollowsAWindow(position_))
            size = rest > kSpotSize ? rest : kSpotSize;
        recent_ = recent_data_ = 1 - recent_data_;
        Window& w = windows_[recent_];
        w.length = 0;
        const uint32_t got = FromHost(base, w.data, size, &failed);
        // What the host delivered from the wanted position on.
        const uint64_t skip = position_ - base;
        const uint32_t from_position = got > skip ? static_cast<uint32_t>(got - skip) : 0;
        const uint32_t n = from_position < rest ? from_position : rest;
        memcpy(buf + done, w.data + skip, n);
        done += n;
        position_ += n;
        if (failed) return done;  // keeps nothing the host failed to fill
        w.base = base;
        w.length = got;
        if (n < rest) break;  // the end of the file, or a short host read
    }
    return done;
}

long ReadAheadFile::Tell() noexcept {
    if (memory_ != 0 && position_known_) return static_cast<long>(told_position(position_));
    const uint32_t told = host_tell(host_);
    if (memory_ != 0 && told != kLostPosition) {
        position_ = host_position_ = told;
        position_known_ = host_known_ = true;
    }
    return static_cast<long>(told);
}

long ReadAheadFile::Seek(uLong offset, int origin) noexcept {
    if (memory_ == 0) return host_seek(host_, offset, origin, 0) ? 0 : -1;
    if (!seek_allowed(offset, origin)) return -1;  // nothing moves
    const bool relative = origin == ZLIB_FILEFUNC_SEEK_CUR && position_known_;
    if (origin != ZLIB_FILEFUNC_SEEK_SET && !relative) {
        // From the end, or from a position only the host knows: the host
        // decides where that is, and tells when asked.
        uint32_t at = 0;
        const bool moved = host_seek(host_, offset, origin, &at);
        host_known_ = false;
        if (moved) position_known_ = false;
        if (moved && origin == ZLIB_FILEFUNC_SEEK_END && offset == 0) {
            end_ = eof_ = at;
            end_known_ = eof_holds_ = true;
        }
        return moved ? 0 : -1;
    }
    if (origin == ZLIB_FILEFUNC_SEEK_SET) {
        last_set_ = offset;
        // The next read there asks the host whether the file has grown.
        if (offset >= eof_) eof_holds_ = false;
    }
    // The host's displacement from the current position is signed 32 bits.
    const int64_t target = relative ? static_cast<int64_t>(position_) +
                                          static_cast<int32_t>(static_cast<uint32_t>(offset))
                                    : static_cast<int64_t>(offset);
    if (target >= 0 && (WindowAt(static_cast<uint64_t>(target)) != 0 ||
                        (host_known_ && static_cast<uint64_t>(target) == host_position_))) {
        position_ = static_cast<uint64_t>(target);
        position_known_ = true;
        return 0;
    }
    bool moved;
    if (relative && host_known_ && host_position_ == position_)
        moved = host_seek(host_, offset, origin, 0);
    else if (target < 0 || static_cast<uint64_t>(target) > kMax32)
        return -1;  // a position the host's 32 bits cannot hold; nothing moves
    else moved = host_seek(host_, static_cast<uint64_t>(target), DNFS_SEEK_SET, 0);
    if (!moved) {
        // The position stays where minizip had it; the host's is unknown.
        host_known_ = false;
        return -1;
    }
    position_ = host_position_ = static_cast<uint64_t>(target);
    position_known_ = host_known_ = true;
    return 0;
}

int ReadAheadFile::Close() noexcept {
    const int result = host_close(host_, 0);
    host_ = 0;
    delete[] memory_;
    memory_ = 0;
    Forget();
    return result;
}

zlib_filefunc_def* fill_read_ahead_filefunc(zlib_filefunc_def* table, ReadAheadFile* file) {
    return fill_filefunc(table, file);
}

}  // namespace pakton_ns
}  // namespace qarv
