// A stand-in for the host toolkit's file service, on the C standard I/O
// functions: the service's rules. Modes decide what a handle may do, every
// failure leaves a report, and positions are 32 bits wide: a seek, read or
// write that would take the position past 0xFFFFFFFF fails. Each transfer is
// carried out on the disk before the call returns (disk_file.hpp).
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#  include <fcntl.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "disk_file.hpp"
#include "hooks.hpp"
#include "host_file_service.h"
#include "report.hpp"

namespace dorane {
namespace {

const uint32_t kNoPosition = 0xFFFFFFFFu;  // what a failed tell gives

struct File {
    std::string path;
    bool readable = false;
    bool writable = false;
    uint64_t size = 0;
    uint64_t pos = 0;
    DiskFile disk;
    // A write whose bytes were dropped without a report (a late fault of the
    // test hooks), and which call reports it.
    bool late_failure = false;
    bool late_at_close = false;
};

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

// fopen, except that the open itself never waits: open(2) of a FIFO waits
// for the other end (for reading, a writer; for writing, a reader, and with
// none it fails). Reads and writes then wait as usual.
FILE* open_stream(const char* path, const std::string& how, const char* stdio_mode) {
#if defined(_WIN32)
    (void)how;
    return fopen(path, stdio_mode);
#else
    const int flags = how == "r" ? O_RDONLY : how == "w" ? O_WRONLY | O_CREAT | O_TRUNC : O_RDWR;
    const int fd = open(path, flags | O_NONBLOCK, 0666);
    if (fd < 0) return 0;
    const int status = fcntl(fd, F_GETFL);
    FILE* stream =
        status != -1 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != -1 ? fdopen(fd, stdio_mode) : 0;
    if (stream == 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
#endif
}

void bad_handle(ErrorReport** r, const char* action) {
    fail(r, action, "(no file)", "invalid handle");
}

DnfsHandle open_file(const char* path, const char* mode, ErrorReport** r) {
    const std::string name = path != 0 ? path : "(null)";
    const std::string how = mode != 0 ? mode : "";
    if (announce(DORANE_OP_OPEN) >= 0) {
        fail(r, "open", name, "injected fault");
        return 0;
    }
    const char* stdio_mode = how == "r" ? "rb" : how == "w" ? "wb" : how == "r+" ? "r+b" : 0;
    if (path == 0 || stdio_mode == 0) {
        fail(r, "open", name, path == 0 ? "no path given" : "invalid mode");
        return 0;
    }
    File* f = new (std::nothrow) File;
    if (f == 0) {
        fail(r, "open", name, "out of memory");
        return 0;
    }
    std::unique_ptr<File> owner(f);
    f->path = name;
    errno = 0;
    FILE*& stream = f->disk.stream;
    stream = open_stream(path, how, stdio_mode);
    bool is_directory = false;
    int saved = errno;
    if (stream != 0 && !file_size(stream, &f->size, &is_directory)) {
        saved = errno;
        fclose(stream);
        stream = 0;
    }
#if defined(_WIN32)
    // Windows refuses to open a folder as a file, with a reason that does
    // not say so; the report names it as on POSIX.
    struct _stat64 folder;
    if (stream == 0 && _stat64(path, &folder) == 0 && (folder.st_mode & _S_IFDIR) != 0)
        saved = EISDIR;
#endif
    if (stream != 0 && is_directory) {
        saved = EISDIR;
        fclose(stream);
        stream = 0;
    }
    if (stream == 0) {
        fail(r, "open", name, reason_of_errno(saved), mode_words(how));
        return 0;
    }
    setvbuf(stream, 0, _IONBF, 0);
    f->readable = how != "w";
    f->writable = how != "r";
    handle_opened();
    return owner.release();
}

uint32_t read_file(File* f, int fault, void* buffer, uint32_t count, ErrorReport** r) {
    if (f == 0) {
        bad_handle(r, "read");
        return 0;
    }
    if (fault == DORANE_FAULT_SHORT) count /= 2;
    if ((fault >= 0 && fault != DORANE_FAULT_SHORT) || !f->readable) {
        fail(r, "read", f->path, fault >= 0 ? "injected fault" : "not open for reading");
        return 0;
    }
    const uint64_t limit = position_limit();
    bool clipped = false;
    if (f->pos + count > limit) {
        count = f->pos >= limit ? 0 : static_cast<uint32_t>(limit - f->pos);
        clipped = true;
    }
    size_t done = 0;
    // A file open only for reading is read on past the size it had at the
    // open, as the disk gives it: files in /proc, devices and pipes say 0 and
    // hold more, and a file may grow.
    if (count > 0 && (f->pos < f->size || !f->writable)) {
        done = disk_read(f->disk, f->path, f->pos, static_cast<char*>(buffer), count, r);
        f->pos += done;
        // Only bytes read make the file longer: a read that finds nothing
        // where a seek past the end left the position leaves the size.
        if (!f->writable && done > 0) f->size = std::max(f->size, f->pos);
    }
    // Only a file that goes on past the limit makes the clipped read a
    // failure; otherwise it is an ordinary end of file.
    if (clipped && f->size > limit && *r == 0) fail(r, "read", f->path, "position beyond 4 GiB");
    return static_cast<uint32_t>(done);
}

uint32_t write_file(File* f, int fault, const void* buffer, uint32_t count, ErrorReport** r) {
    if (f == 0) {
        bad_handle(r, "write");
        return 0;
    }
    if (f->late_failure && !f->late_at_close) {
        f->late_failure = false;
        fail(r, "write", f->path, "injected fault, reported late");
        return 0;
    }
    if ((fault == DORANE_FAULT_LATE || fault == DORANE_FAULT_AT_CLOSE) && f->writable &&
        f->pos + count <= position_limit()) {
        f->late_failure = true;
        f->late_at_close = fault == DORANE_FAULT_AT_CLOSE;
        f->pos += count;
        f->size = std::max(f->size, f->pos);
        return count;
    }
    if (fault == DORANE_FAULT_SHORT) count /= 2;
    if ((fault >= 0 && fault != DORANE_FAULT_SHORT) || !f->writable) {
        fail(r, "write", f->path, fault >= 0 ? "injected fault" : "not open for writing");
        return 0;
    }
    if (f->pos + count > position_limit()) {
        fail(r, "write", f->path, "position beyond 4 GiB");
        return 0;
    }
    if (count == 0) return 0;
    size_t put = disk_write(f->disk, f->path, f->pos, static_cast<const char*>(buffer), count, r);
    f->pos += put;
    f->size = std::max(f->size, f->pos);
    return static_cast<uint32_t>(put);
}

uint32_t tell_file(File* f, int fault, ErrorReport** r) {
    if (f == 0 || fault >= 0) {
        if (f == 0) bad_handle(r, "tell");
        else fail(r, "tell", f->path, "injected fault");
        return kNoPosition;
    }
    return static_cast<uint32_t>(f->pos);
}

uint32_t seek_file(File* f, int fault, uint32_t offset, int origin, ErrorReport** r) {
    if (f == 0) {
        bad_handle(r, "seek in");
        return kNoPosition;
    }
    if (fault >= 0) {
        fail(r, "seek in", f->path, "injected fault");
        return static_cast<uint32_t>(f->pos);
    }
    int64_t target;
    switch (origin) {
    case DNFS_SEEK_SET: target = offset; break;
    case DNFS_SEEK_CUR: target = static_cast<int64_t>(f->pos) + static_cast<int32_t>(offset); break;
    case DNFS_SEEK_END:
        target = static_cast<int64_t>(f->size) + static_cast<int32_t>(offset);
        break;
    default: fail(r, "seek in", f->path, "invalid origin"); return static_cast<uint32_t>(f->pos);
    }
    if (target < 0 || static_cast<uint64_t>(target) > position_limit()) {
        fail(r, "seek in", f->path,
             target < 0 ? "position before the start" : "position beyond 4 GiB");
        return static_cast<uint32_t>(f->pos);
    }
    f->pos = static_cast<uint64_t>(target);
    return static_cast<uint32_t>(f->pos);
}

int close_file(File* f, int fault, ErrorReport** r) {
    if (f == 0) {
        bad_handle(r, "close");
        return -1;
    }
    bool ok = true;
    if (f->late_failure) {
        fail(r, "close", f->path, "injected fault, reported late");
        ok = false;
    }
    errno = 0;
    if (fclose(f->disk.stream) != 0 && ok) {
        fail(r, "close", f->path, reason_of_errno(errno));
        ok = false;
    }
    if (fault >= 0 && ok) {
        fail(r, "close", f->path, "injected fault");
        ok = false;
    }
    delete f;
    handle_closed();
    return ok ? 0 : -1;
}

}  // namespace
}  // namespace dorane

// Each operation announces itself to the test hooks first, before it looks
// at its arguments, so that a call counts whatever it is given.
extern "C" {

DnfsHandle dnfs_Open(const char* path, const char* mode, ErrorReport** r) {
    try {
        return dorane::open_file(path, mode, r);
    } catch (...) {  // the strings above; no file is open when they throw
        dorane::fail(r, "open", "", "out of memory");
        return 0;
    }
}

uint32_t dnfs_ReadSeq(DnfsHandle handle, void* buffer, uint32_t count, ErrorReport** r) {
    int fault = dorane::announce(DORANE_OP_READ);
    return dorane::read_file(dorane::as_file(handle), fault, buffer, count, r);
}

uint32_t dnfs_WriteSeq(DnfsHandle handle, const void* buffer, uint32_t count, ErrorReport** r) {
    int fault = dorane::announce(DORANE_OP_WRITE);
    return dorane::write_file(dorane::as_file(handle), fault, buffer, count, r);
}

uint32_t dnfs_Tell(DnfsHandle handle, ErrorReport** r) {
    int fault = dorane::announce(DORANE_OP_TELL);
    return dorane::tell_file(dorane::as_file(handle), fault, r);
}

uint32_t dnfs_Seek(DnfsHandle handle, uint32_t offset, int origin, ErrorReport** r) {
    int fault = dorane::announce(DORANE_OP_SEEK);
    return dorane::seek_file(dorane::as_file(handle), fault, offset, origin, r);
}

int dnfs_Close(DnfsHandle handle, ErrorReport** r) {
    int fault = dorane::announce(DORANE_OP_CLOSE);
    return dorane::close_file(dorane::as_file(handle), fault, r);
}

void dnrp_DisposeReport(ErrorReport** report) { dorane::dispose_report(report); }

}  // extern "C"
