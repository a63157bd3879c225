// A plain host file service: the same operations, report protocol and 32-bit
// position rule as the stand-in, but every operation is one system call on a
// file descriptor, with nothing buffered and no test hooks. It stands for a
// host whose cost per call is that of the system, and lets the benchmark
// show what pakton does on such a host.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "host_file_service.h"

namespace {

const uint64_t kLimit = 0xFFFFFFFFull;  // positions are 32 bits

// Handed out when not even a report can be allocated; never freed.
const ErrorReport kOutOfMemory = {"cannot report a failure: out of memory"};

// What a DnfsHandle points to: made by dnfs_Open, deleted by dnfs_Close, and holding an open
// descriptor for the whole time between.
struct PlainFile {
    int fd;
    uint64_t position;  // kept for the 32-bit rule, not to save a call
    std::string path;
};

#ifdef PLAIN_HOST_COUNT_CALLS
// Each dnfs_ function adds one on entry, even when it then refuses the call; dnrp_DisposeReport
// adds none.
unsigned long g_calls = 0;
inline void count_call() { ++g_calls; }
#else
inline void count_call() {}
#endif

// Puts the record and its text in one malloc block, so that a single free releases both. A report
// already at *out is kept, so the first failure wins; a null out means that the caller wants no
// report.
void fail(ErrorReport** out, const char* action, const std::string& path, const char* reason) {
    if (out == 0 || *out != 0) return;
    std::string text;
    // An exception from building the string stops here; the cleared text then leads to the
    // constant report below.
    try {
        text = std::string("cannot ") + action + " '" + path + "': " + reason;
    } catch (...) {
        text.clear();
    }
    void* block = text.empty() ? 0 : malloc(sizeof(ErrorReport) + text.size() + 1);
    if (block == 0) {
        *out = const_cast<ErrorReport*>(&kOutOfMemory);
        return;
    }
    char* chars = static_cast<char*>(block) + sizeof(ErrorReport);
    memcpy(chars, text.c_str(), text.size() + 1);
    static_cast<ErrorReport*>(block)->message = chars;
    *out = static_cast<ErrorReport*>(block);
}

const char* reason_of_errno(int saved) {
    return saved != 0 ? strerror(saved) : "input/output error";
}

PlainFile* as_file(DnfsHandle handle) { return static_cast<PlainFile*>(handle); }

// Takes the place of the path when there is no PlainFile to ask, as in "cannot read '(no file)':
// invalid handle".
const char* kNoFile = "(no file)";

}  // namespace

#ifdef PLAIN_HOST_COUNT_CALLS
// The benchmark's copy counts its calls; the library itself does not.
extern "C" unsigned long plain_host_calls(void) { return g_calls; }
#endif

extern "C" {

DnfsHandle dnfs_Open(const char* path, const char* mode, ErrorReport** r) {
    count_call();
    // A null mode becomes the empty string, which matches none of the three modes and so ends as
    // -1, an invalid mode.
    const std::string how = mode != 0 ? mode : "";
    const int flags = how == "r"    ? O_RDONLY
                      : how == "w"  ? O_WRONLY | O_CREAT | O_TRUNC
                      : how == "r+" ? O_RDWR
                                    : -1;
    if (path == 0 || flags == -1) {
        fail(r, "open", path != 0 ? path : "(null)", path == 0 ? "no path given" : "invalid mode");
        return 0;
    }
    // The nothrow form here and the try below turn a lack of memory into a report and a null
    // handle, so that no exception from them crosses the C interface.
    PlainFile* f = new (std::nothrow) PlainFile;
    if (f == 0) {
        fail(r, "open", path, "out of memory");
        return 0;
    }
    try {
        f->path = path;
    } catch (...) {
        delete f;
        fail(r, "open", path, "out of memory");
        return 0;
    }
    f->position = 0;
    f->fd = open(path, flags, 0666);
    struct stat st;
    // Taken right after open, because the calls that follow may change errno.
    int saved = errno;
    // Opening a directory with O_RDONLY succeeds, so it has to be recognised here; it is then
    // reported as EISDIR, and the descriptor is closed.
    if (f->fd >= 0 && (fstat(f->fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(f->fd);
        f->fd = -1;
    }
    if (f->fd < 0) {
        fail(r, "open", path, reason_of_errno(saved));
        delete f;
        return 0;
    }
    return f;
}

uint32_t dnfs_ReadSeq(DnfsHandle handle, void* buffer, uint32_t count, ErrorReport** r) {
    count_call();
    PlainFile* f = as_file(handle);
    if (f == 0) {
        fail(r, "read", kNoFile, "invalid handle");
        return 0;
    }
    bool clipped = false;
    // The sum is made in 64 bits and cannot wrap. At position 0xFFFFFFF0 a count of 0x20 is cut to
    // 0x0F, so that the read ends at kLimit exactly.
    if (f->position + count > kLimit) {
        count = f->position >= kLimit ? 0 : static_cast<uint32_t>(kLimit - f->position);
        clipped = true;
    }
    const ssize_t got = count == 0 ? 0 : read(f->fd, buffer, count);
    if (got < 0) {
        fail(r, "read", f->path, reason_of_errno(errno));
        return 0;
    }
    f->position += static_cast<uint64_t>(got);
    struct stat st;
    // A clipped read is a failure only when the file has bytes past the limit; otherwise it is an
    // ordinary short count at the end of the file. The bytes read are returned beside the report.
    if (clipped && fstat(f->fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kLimit)
        fail(r, "read", f->path, "position beyond 4 GiB");
    return static_cast<uint32_t>(got);
}

uint32_t dnfs_WriteSeq(DnfsHandle handle, const void* buffer, uint32_t count, ErrorReport** r) {
    count_call();
    PlainFile* f = as_file(handle);
    if (f == 0) {
        fail(r, "write", kNoFile, "invalid handle");
        return 0;
    }
    // Unlike a read, a write that would pass the limit is refused whole, before any byte goes out.
    // One that ends exactly at kLimit is allowed.
    if (f->position + count > kLimit) {
        fail(r, "write", f->path, "position beyond 4 GiB");
        return 0;
    }
    const ssize_t put = count == 0 ? 0 : write(f->fd, buffer, count);
    if (put < 0) {
        fail(r, "write", f->path, reason_of_errno(errno));
        return 0;
    }
    // After a partial write the position moves by what was taken, as the descriptor's own offset
    // did; the caller gets that count together with a report.
    f->position += static_cast<uint64_t>(put);
    if (static_cast<uint32_t>(put) != count) fail(r, "write", f->path, reason_of_errno(errno));
    return static_cast<uint32_t>(put);
}

uint32_t dnfs_Tell(DnfsHandle handle, ErrorReport** r) {
    count_call();
    PlainFile* f = as_file(handle);
    if (f == 0) {
        fail(r, "tell", kNoFile, "invalid handle");
        return 0xFFFFFFFFu;
    }
    // Asks the system instead of answering from position, then stores the result there, so that
    // the next limit check starts from the descriptor's real offset.
    const off_t at = lseek(f->fd, 0, SEEK_CUR);
    if (at < 0 || static_cast<uint64_t>(at) > kLimit) {
        fail(r, "tell", f->path, at < 0 ? reason_of_errno(errno) : "position beyond 4 GiB");
        return 0xFFFFFFFFu;
    }
    f->position = static_cast<uint64_t>(at);
    return static_cast<uint32_t>(at);
}

// Returns the new position, or the old one with a report when the seek is refused or fails. A null
// handle has no position and gives 0xFFFFFFFF.
uint32_t dnfs_Seek(DnfsHandle handle, uint32_t offset, int origin, ErrorReport** r) {
    count_call();
    PlainFile* f = as_file(handle);
    if (f == 0) {
        fail(r, "seek in", kNoFile, "invalid handle");
        return 0xFFFFFFFFu;
    }
    // The same 32 bits count as signed from the current position or the end, but as unsigned from
    // the start: 0xFFFFFFFC means 4 bytes back, or position 4294967292.
    const int32_t displacement = static_cast<int32_t>(offset);
    off_t at;
    if (origin == DNFS_SEEK_END) {
        // The result depends on the file's size, so the descriptor moves first and is put back if
        // it landed past the limit.
        at = lseek(f->fd, displacement, SEEK_END);
        if (at >= 0 && static_cast<uint64_t>(at) > kLimit) {
            lseek(f->fd, static_cast<off_t>(f->position), SEEK_SET);  // where it was
            fail(r, "seek in", f->path, "position beyond 4 GiB");
            return static_cast<uint32_t>(f->position);
        }
    } else if (origin == DNFS_SEEK_SET || origin == DNFS_SEEK_CUR) {
        const int64_t target = origin == DNFS_SEEK_SET
                                   ? static_cast<int64_t>(offset)
                                   : static_cast<int64_t>(f->position) + displacement;
        // Checked before the descriptor moves: position 10 with displacement -11 gives -1 and is
        // refused without a system call.
        if (target < 0 || static_cast<uint64_t>(target) > kLimit) {
            fail(r, "seek in", f->path,
                 target < 0 ? "position before the start" : "position beyond 4 GiB");
            return static_cast<uint32_t>(f->position);
        }
        at = lseek(f->fd, static_cast<off_t>(target), SEEK_SET);
    } else {
        fail(r, "seek in", f->path, "invalid origin");
        return static_cast<uint32_t>(f->position);
    }
    if (at < 0) {
        fail(r, "seek in", f->path, reason_of_errno(errno));
        return static_cast<uint32_t>(f->position);
    }
    f->position = static_cast<uint64_t>(at);
    return static_cast<uint32_t>(at);
}

// The handle is gone even when this returns -1, and must not be used again. The report is made
// before the delete because it needs f->path.
int dnfs_Close(DnfsHandle handle, ErrorReport** r) {
    count_call();
    PlainFile* f = as_file(handle);
    if (f == 0) {
        fail(r, "close", kNoFile, "invalid handle");
        return -1;
    }
    const int rc = close(f->fd);
    if (rc != 0) fail(r, "close", f->path, reason_of_errno(errno));
    delete f;
    return rc == 0 ? 0 : -1;
}

void dnrp_DisposeReport(ErrorReport** report) {
    if (report == 0 || *report == 0) return;
    // The constant report did not come from malloc, so it must not reach free.
    if (*report != &kOutOfMemory) free(*report);
    *report = 0;
}

}  // extern "C"
