// A stand-in for the host toolkit's file service, on the C standard I/O
// functions. Each handle keeps a window of written bytes in memory, so that
// the many small writes, tells and seeks that minizip makes while writing are
// answered without a system call; writes of a window's size or more go
// straight to the file. Reads go to the file each time (after the window's
// unwritten bytes): the reader keeps its own read-ahead windows. Positions are
// 32 bits wide: a seek, read or write that would take the position past
// 0xFFFFFFFF fails.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "host_file_service.h"
#include "instrumentation.hpp"
#include "report.hpp"

namespace dorane {
namespace {

const size_t kWindow = 64 * 1024;
const uint64_t kUnknown = ~static_cast<uint64_t>(0);

struct File {
    FILE* stream = 0;
    std::string path;
    bool readable = false;
    bool writable = false;
    uint64_t size = 0;          // logical size, buffered bytes included
    uint64_t pos = 0;           // logical position
    uint64_t disk_pos = 0;      // where the stream stands, or kUnknown
    bool disk_writing = false;  // the stream's last transfer was a write
    uint64_t base = 0;          // the window holds the file at [base, base + len)
    size_t len = 0;
    size_t dirty_lo = 0;        // window[dirty_lo, dirty_hi) is not on disk yet
    size_t dirty_hi = 0;
    char window[kWindow];
};

// Positions the stream for a transfer. C requires a seek between a read and
// a following write (and back) on the same stream, so a change of direction
// always seeks, even to where the stream already stands.
bool disk_seek(File& f, uint64_t to, bool writing) {
    const bool turning = f.disk_writing != writing;
    f.disk_writing = writing;
    if (f.disk_pos == to && !turning) return true;
#if defined(_WIN32)
    int rc = _fseeki64(f.stream, static_cast<__int64>(to), SEEK_SET);
#else
    int rc = fseeko(f.stream, static_cast<off_t>(to), SEEK_SET);
#endif
    f.disk_pos = rc == 0 ? to : kUnknown;
    return rc == 0;
}

const char* reason_of_errno(int saved) {
    return saved != 0 ? strerror(saved) : "input/output error";
}

// Writes n bytes at `at`; returns the count written, reporting a failure.
size_t disk_write(File& f, uint64_t at, const char* src, size_t n, ErrorReport** r) {
    errno = 0;
    size_t put = 0;
    if (disk_seek(f, at, true)) put = fwrite(src, 1, n, f.stream);
    if (put != n) {
        fail(r, "write", f.path, reason_of_errno(errno));
        clearerr(f.stream);
        f.disk_pos = kUnknown;
    } else {
        f.disk_pos += put;
    }
    return put;
}

// Reads up to n bytes at `at`; a short count at the end of the file is no
// failure.
size_t disk_read(File& f, uint64_t at, char* dst, size_t n, ErrorReport** r) {
    errno = 0;
    // An end met before need not be the end now: the file may have grown.
    // Some C libraries keep answering from the end they met until a seek.
    if (feof(f.stream)) f.disk_pos = kUnknown;
    if (!disk_seek(f, at, false)) {
        fail(r, "read", f.path, reason_of_errno(errno));
        return 0;
    }
    size_t got = fread(dst, 1, n, f.stream);
    f.disk_pos += got;
    if (got != n && ferror(f.stream)) {
        fail(r, "read", f.path, reason_of_errno(errno));
        clearerr(f.stream);
        f.disk_pos = kUnknown;
    }
    return got;
}

// Puts the window's unwritten bytes on disk. On failure they are dropped:
// the failure is reported by the call that needed the flush.
bool flush(File& f, ErrorReport** r) {
    if (f.dirty_lo == f.dirty_hi) return true;
    size_t n = f.dirty_hi - f.dirty_lo;
    size_t put = disk_write(f, f.base + f.dirty_lo, f.window + f.dirty_lo, n, r);
    f.dirty_lo = f.dirty_hi = 0;
    if (put == n) return true;
    f.len = 0;
    return false;
}

File* as_file(DnfsHandle handle) { return static_cast<File*>(handle); }

const char* mode_words(const std::string& mode) {
    if (mode == "r") return " for reading";
    if (mode == "w") return " for writing";
    return " for reading and writing";
}

bool file_size(FILE* stream, uint64_t* size, bool* is_directory) {
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(_fileno(stream), &st) != 0) return false;
    *is_directory = (st.st_mode & _S_IFDIR) != 0;
#else
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return false;
    *is_directory = S_ISDIR(st.st_mode);
#endif
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

void bad_handle(ErrorReport** r, const char* action) {
    fail(r, action, "(no file)", "invalid handle");
}

DnfsHandle open_file(const char* path, const char* mode, ErrorReport** r) {
    const std::string name = path != 0 ? path : "(null)";
    const std::string how = mode != 0 ? mode : "";
    if (dorane::announce(DORANE_OP_OPEN) >= 0) {
        dorane::fail(r, "open", name, "injected fault");
        return 0;
    }
    const char* stdio_mode = how == "r" ? "rb" : how == "w" ? "wb" : how == "r+" ? "r+b" : 0;
    if (path == 0 || stdio_mode == 0) {
        dorane::fail(r, "open", name, path == 0 ? "no path given" : "invalid mode");
        return 0;
    }
    File* f = new (std::nothrow) File;
    if (f == 0) {
        dorane::fail(r, "open", name, "out of memory");
        return 0;
    }
    std::unique_ptr<File> owner(f);
    f->path = name;
    errno = 0;
    f->stream = fopen(path, stdio_mode);
    bool is_directory = false;
    int saved = errno;
    if (f->stream != 0 && !dorane::file_size(f->stream, &f->size, &is_directory)) {
        saved = errno;
        fclose(f->stream);
        f->stream = 0;
    }
#if defined(_WIN32)
    // Windows refuses to open a folder as a file, with a reason that does
    // not say so; the report names it as on POSIX.
    struct _stat64 folder;
    if (f->stream == 0 && _stat64(path, &folder) == 0 && (folder.st_mode & _S_IFDIR) != 0)
        saved = EISDIR;
#endif
    if (f->stream != 0 && is_directory) {
        saved = EISDIR;
        fclose(f->stream);
        f->stream = 0;
    }
    if (f->stream == 0) {
        dorane::fail(r, "open", name, dorane::reason_of_errno(saved), dorane::mode_words(how));
        return 0;
    }
    setvbuf(f->stream, 0, _IONBF, 0);
    f->readable = how != "w";
    f->writable = how != "r";
    dorane::handle_opened();
    return owner.release();
}

}  // namespace
}  // namespace dorane

using dorane::File;

extern "C" {

DnfsHandle dnfs_Open(const char* path, const char* mode, ErrorReport** r) {
    try {
        return dorane::open_file(path, mode, r);
    } catch (...) {  // the strings above; no file is open when they throw
        dorane::fail(r, "open", "", "out of memory");
        return 0;
    }
}

}  // extern "C"

namespace dorane {
namespace {

uint32_t read_file(File* f, int fault, void* buffer, uint32_t count, ErrorReport** r) {
    if (f == 0) {
        dorane::bad_handle(r, "read");
        return 0;
    }
    if (fault == DORANE_FAULT_SHORT) count /= 2;
    if (fault == DORANE_FAULT_REPORT || !f->readable) {
        dorane::fail(r, "read", f->path, fault >= 0 ? "injected fault" : "not open for reading");
        return 0;
    }
    const uint64_t limit = dorane::position_limit();
    bool clipped = false;
    if (f->pos + count > limit) {
        count = f->pos >= limit ? 0 : static_cast<uint32_t>(limit - f->pos);
        clipped = true;
    }
    size_t done = 0;
    // A file open only for reading is read on past the size it had at the
    // open, as the disk gives it: files in /proc, devices and pipes say 0 and
    // hold more, and a file may grow.
    if (count > 0 && (f->pos < f->size || !f->writable) && dorane::flush(*f, r)) {
        done = dorane::disk_read(*f, f->pos, static_cast<char*>(buffer), count, r);
        f->pos += done;
        if (!f->writable) f->size = std::max(f->size, f->pos);
    }
    // Only a file that goes on past the limit makes the clipped read a
    // failure; otherwise it is an ordinary end of file.
    if (clipped && f->size > limit && *r == 0)
        dorane::fail(r, "read", f->path, "position beyond 4 GiB");
    return static_cast<uint32_t>(done);
}

}  // namespace
}  // namespace dorane

extern "C" {

uint32_t dnfs_ReadSeq(DnfsHandle handle, void* buffer, uint32_t count, ErrorReport** r) {
    File* f = dorane::as_file(handle);
    return dorane::read_file(f, dorane::announce(DORANE_OP_READ), buffer, count, r);
}

uint32_t dnfs_WriteSeq(DnfsHandle handle, const void* buffer, uint32_t count, ErrorReport** r) {
    File* f = dorane::as_file(handle);
    int fault = dorane::announce(DORANE_OP_WRITE);
    if (f == 0) {
        dorane::bad_handle(r, "write");
        return 0;
    }
    if (fault == DORANE_FAULT_SHORT) count /= 2;
    if (fault == DORANE_FAULT_REPORT || !f->writable) {
        dorane::fail(r, "write", f->path, fault >= 0 ? "injected fault" : "not open for writing");
        return 0;
    }
    if (f->pos + count > dorane::position_limit()) {
        dorane::fail(r, "write", f->path, "position beyond 4 GiB");
        return 0;
    }
    if (count == 0) return 0;
    const char* src = static_cast<const char*>(buffer);
    const bool absorbs = f->pos >= f->base && f->pos <= f->base + f->len &&
                         f->pos + count - f->base <= dorane::kWindow;
    if (!absorbs) {
        if (!dorane::flush(*f, r)) return 0;
        if (count >= dorane::kWindow) {
            f->len = 0;  // the window may cover bytes this write replaces
            size_t put = dorane::disk_write(*f, f->pos, src, count, r);
            f->pos += put;
            f->size = std::max(f->size, f->pos);
            return static_cast<uint32_t>(put);
        }
        f->base = f->pos;
        f->len = 0;
    }
    size_t off = f->pos - f->base;
    memcpy(f->window + off, src, count);
    if (f->dirty_lo == f->dirty_hi) {
        f->dirty_lo = off;
        f->dirty_hi = off + count;
    } else {
        f->dirty_lo = std::min(f->dirty_lo, off);
        f->dirty_hi = std::max(f->dirty_hi, off + count);
    }
    f->len = std::max(f->len, off + count);
    f->pos += count;
    f->size = std::max(f->size, f->pos);
    return count;
}

uint32_t dnfs_Tell(DnfsHandle handle, ErrorReport** r) {
    File* f = dorane::as_file(handle);
    int fault = dorane::announce(DORANE_OP_TELL);
    if (f == 0 || fault >= 0) {
        if (f == 0) dorane::bad_handle(r, "tell");
        else dorane::fail(r, "tell", f->path, "injected fault");
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(f->pos);
}

uint32_t dnfs_Seek(DnfsHandle handle, uint32_t offset, int origin, ErrorReport** r) {
    File* f = dorane::as_file(handle);
    int fault = dorane::announce(DORANE_OP_SEEK);
    if (f == 0) {
        dorane::bad_handle(r, "seek in");
        return 0xFFFFFFFFu;
    }
    if (fault >= 0) {
        dorane::fail(r, "seek in", f->path, "injected fault");
        return static_cast<uint32_t>(f->pos);
    }
    int64_t target;
    switch (origin) {
    case DNFS_SEEK_SET: target = offset; break;
    case DNFS_SEEK_CUR: target = static_cast<int64_t>(f->pos) + static_cast<int32_t>(offset); break;
    case DNFS_SEEK_END: target = static_cast<int64_t>(f->size) + static_cast<int32_t>(offset); break;
    default:
        dorane::fail(r, "seek in", f->path, "invalid origin");
        return static_cast<uint32_t>(f->pos);
    }
    if (target < 0 || static_cast<uint64_t>(target) > dorane::position_limit()) {
        dorane::fail(r, "seek in", f->path,
                     target < 0 ? "position before the start" : "position beyond 4 GiB");
        return static_cast<uint32_t>(f->pos);
    }
    // Written bytes go to the disk before the position moves back, so that a
    // failed write (a full disk) is reported by a call whose result the
    // writer looks at (minizip seeks back to patch each local header), not
    // only by the final close. Seeking forward keeps them for one write later.
    if (static_cast<uint64_t>(target) < f->pos && !dorane::flush(*f, r))
        return static_cast<uint32_t>(f->pos);
    f->pos = static_cast<uint64_t>(target);
    return static_cast<uint32_t>(f->pos);
}

int dnfs_Close(DnfsHandle handle, ErrorReport** r) {
    File* f = dorane::as_file(handle);
    int fault = dorane::announce(DORANE_OP_CLOSE);
    if (f == 0) {
        dorane::bad_handle(r, "close");
        return -1;
    }
    bool ok = dorane::flush(*f, r);
    errno = 0;
    if (fclose(f->stream) != 0 && ok) {
        dorane::fail(r, "close", f->path, dorane::reason_of_errno(errno));
        ok = false;
    }
    if (fault >= 0 && ok) {
        dorane::fail(r, "close", f->path, "injected fault");
        ok = false;
    }
    delete f;
    dorane::handle_closed();
    return ok ? 0 : -1;
}

}  // extern "C"
