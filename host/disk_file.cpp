#include "disk_file.hpp"

#include <errno.h>
#include <string.h>

#include "report.hpp"

namespace dorane {
namespace {

// Positions the stream for a transfer. C requires a seek between a read and
// a following write (and back) on the same stream, so a change of direction
// always seeks, even to where the stream already stands.
bool disk_seek(DiskFile& f, uint64_t to, bool writing) {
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

}  // namespace

const char* reason_of_errno(int saved) {
    return saved != 0 ? strerror(saved) : "input/output error";
}

size_t disk_write(DiskFile& f, const std::string& path, uint64_t at, const char* src, size_t n,
                  ErrorReport** r) {
    errno = 0;
    size_t put = 0;
    if (disk_seek(f, at, true)) put = fwrite(src, 1, n, f.stream);
    if (put != n) {
        fail(r, "write", path, reason_of_errno(errno));
        clearerr(f.stream);
        f.disk_pos = kUnknown;
    } else {
        f.disk_pos += put;
    }
    return put;
}

size_t disk_read(DiskFile& f, const std::string& path, uint64_t at, char* dst, size_t n,
                 ErrorReport** r) {
    errno = 0;
    // An end met before need not be the end now: the file may have grown.
    // Some C libraries keep answering from the end they met until a seek.
    if (feof(f.stream)) f.disk_pos = kUnknown;
    if (!disk_seek(f, at, false)) {
        fail(r, "read", path, reason_of_errno(errno));
        return 0;
    }
    size_t got = fread(dst, 1, n, f.stream);
    f.disk_pos += got;
    if (got != n && ferror(f.stream)) {
        fail(r, "read", path, reason_of_errno(errno));
        clearerr(f.stream);
        f.disk_pos = kUnknown;
    }
    return got;
}

}  // namespace dorane
