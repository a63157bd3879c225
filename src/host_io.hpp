// minizip's input/output table with one host call per request, as the writer
// used it before it coalesced its small writes (write_coalescing_io.hpp): not
// built into the library, but into the tests that hold the writer's table to
// what this one leaves.
#ifndef PAKTON_HOST_IO_HPP
#define PAKTON_HOST_IO_HPP

#include <minizip/ioapi.h>

namespace qarv {
namespace pakton_ns {

// Stores the seven host callbacks and the opaque value into *table and
// returns table. Cannot fail.
zlib_filefunc_def* fill_host_filefunc(zlib_filefunc_def* table);

// The callbacks, visible here so that they can be tested one by one.
voidpf ZCALLBACK host_open_file_func(voidpf opaque, const char* filename, int mode);
uLong ZCALLBACK host_read_file_func(voidpf opaque, voidpf stream, void* buf, uLong size);
uLong ZCALLBACK host_write_file_func(voidpf opaque, voidpf stream, const void* buf, uLong size);
long ZCALLBACK host_tell_file_func(voidpf opaque, voidpf stream);
long ZCALLBACK host_seek_file_func(voidpf opaque, voidpf stream, uLong offset, int origin);
int ZCALLBACK host_close_file_func(voidpf opaque, voidpf stream);
int ZCALLBACK host_error_file_func(voidpf opaque, voidpf stream);

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_HOST_IO_HPP
