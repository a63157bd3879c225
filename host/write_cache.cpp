#include "write_cache.hpp"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "report.hpp"

namespace dorane {
namespace {

// Positions the stream for a transfer. C requires a seek between a read and
// a following write (and back) on the same stream, so a change of direction
// always seeks, even to where the stream already stands.
bool disk_seek(WriteCache& c, uint64_t to, bool writing) {
    const bool turning = c.disk_writing != writing;
    c.disk_writing = writing;
    if (c.disk_pos == to && !turning) return true;
#if defined(_WIN32)
    int rc = _fseeki64(c.stream, static_cast<__int64>(to), SEEK_SET);
#else
    int rc = fseeko(c.stream, static_cast<off_t>(to), SEEK_SET);
#endif
    c.disk_pos = rc == 0 ? to : kUnknown;
    return rc == 0;
}

// Writes n bytes at `at`; returns the count written, reporting a failure.
size_t disk_write(WriteCache& c, const std::string& path, uint64_t at, const char* src, size_t n,
                  ErrorReport** r) {
    errno = 0;
    size_t put = 0;
    if (disk_seek(c, at, true)) put = fwrite(src, 1, n, c.stream);
    if (put != n) {
        fail(r, "write", path, reason_of_errno(errno));
        clearerr(c.stream);
        c.disk_pos = kUnknown;
    } else {
        c.disk_pos += put;
    }
    return put;
}

// Reads up to n bytes at `at`; a short count at the end of the file is no
// failure.
size_t disk_read(WriteCache& c, const std::string& path, uint64_t at, char* dst, size_t n,
                 ErrorReport** r) {
    errno = 0;
    // An end met before need not be the end now: the file may have grown.
    // Some C libraries keep answering from the end they met until a seek.
    if (feof(c.stream)) c.disk_pos = kUnknown;
    if (!disk_seek(c, at, false)) {
        fail(r, "read", path, reason_of_errno(errno));
        return 0;
    }
    size_t got = fread(dst, 1, n, c.stream);
    c.disk_pos += got;
    if (got != n && ferror(c.stream)) {
        fail(r, "read", path, reason_of_errno(errno));
        clearerr(c.stream);
        c.disk_pos = kUnknown;
    }
    return got;
}

}  // namespace

const char* reason_of_errno(int saved) {
    return saved != 0 ? strerror(saved) : "input/output error";
}

bool flush(WriteCache& c, const std::string& path, ErrorReport** r) {
    if (c.dirty_lo == c.dirty_hi) return true;
    size_t n = c.dirty_hi - c.dirty_lo;
    size_t put = disk_write(c, path, c.base + c.dirty_lo, c.window + c.dirty_lo, n, r);
    c.dirty_lo = c.dirty_hi = 0;
    if (put == n) return true;
    c.len = 0;
    return false;
}

size_t cached_read(WriteCache& c, const std::string& path, uint64_t at, char* dst, size_t n,
                   ErrorReport** r) {
    if (!flush(c, path, r)) return 0;
    return disk_read(c, path, at, dst, n, r);
}

size_t cached_write(WriteCache& c, const std::string& path, uint64_t at, const char* src, size_t n,
                    ErrorReport** r) {
    const bool absorbs = at >= c.base && at <= c.base + c.len && at + n - c.base <= kWindow;
    if (!absorbs) {
        if (!flush(c, path, r)) return 0;
        if (n >= kWindow) {
            c.len = 0;  // the window may cover bytes this write replaces
            return disk_write(c, path, at, src, n, r);
        }
        c.base = at;
        c.len = 0;
    }
    size_t off = at - c.base;
    memcpy(c.window + off, src, n);
    if (c.dirty_lo == c.dirty_hi) {
        c.dirty_lo = off;
        c.dirty_hi = off + n;
    } else {
        c.dirty_lo = std::min(c.dirty_lo, off);
        c.dirty_hi = std::max(c.dirty_hi, off + n);
    }
    c.len = std::max(c.len, off + n);
    return n;
}

}  // namespace dorane
