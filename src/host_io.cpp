// Each minizip request becomes one host call of host_file.hpp, which holds
// the 32-bit rules and disposes of the reports; the stream is the host
// handle itself.
#include "host_io.hpp"

#include "host_file.hpp"

namespace qarv {
namespace pakton_ns {

voidpf ZCALLBACK host_open_file_func(voidpf, const char* filename, int mode) {
    return host_open(filename, host_mode(mode), 0);
}

uLong ZCALLBACK host_read_file_func(voidpf, voidpf stream, void* buf, uLong size) {
    return host_read(stream, buf, size, 0);
}

uLong ZCALLBACK host_write_file_func(voidpf, voidpf stream, const void* buf, uLong size) {
    return host_write(stream, buf, size, 0);
}

long ZCALLBACK host_tell_file_func(voidpf, voidpf stream) {
    return static_cast<long>(host_tell(stream));
}

long ZCALLBACK host_seek_file_func(voidpf, voidpf stream, uLong offset, int origin) {
    return host_seek(stream, offset, origin, 0) ? 0 : -1;
}

int ZCALLBACK host_close_file_func(voidpf, voidpf stream) { return host_close(stream, 0); }

// minizip asks the error callback only after a failed one-byte read, and
// makes those only when it reads an archive; the writer creates archives and
// never appends to one, so the answer is never asked for.
int ZCALLBACK host_error_file_func(voidpf, voidpf) { return 0; }

zlib_filefunc_def* fill_host_filefunc(zlib_filefunc_def* table) {
    table->zopen_file = host_open_file_func;
    table->zread_file = host_read_file_func;
    table->zwrite_file = host_write_file_func;
    table->ztell_file = host_tell_file_func;
    table->zseek_file = host_seek_file_func;
    table->zclose_file = host_close_file_func;
    table->zerror_file = host_error_file_func;
    // Never read by any callback; a fixed value keeps tables comparable.
    table->opaque = 0;
    return table;
}

}  // namespace pakton_ns
}  // namespace qarv
