// minizip's input/output table bound to the host file service.
#ifndef PAKTON_HOST_IO_HPP
#define PAKTON_HOST_IO_HPP

#include <minizip/ioapi.h>

#include <stdint.h>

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

// The host mode string for minizip's mode bits.
const char* host_mode_string(int mode);

// What the tell callback gives minizip for a position it cannot have: the
// last two 32-bit positions. Seeks from the beginning to it or past it fail.
const uLong kLostPosition = 0xFFFFFFFEul;

// A request above 32 bits asks for less; minizip sees a short count.
inline uint32_t narrow_count(uLong size) {
    const uLong max32 = 0xFFFFFFFFul;
    return size > max32 ? static_cast<uint32_t>(max32) : static_cast<uint32_t>(size);
}

// dnfs_ReadSeq with the report disposed of; *reported says whether there was
// one. The read callback is this with the count narrowed to 32 bits.
uint32_t read_from_host(voidpf stream, void* buf, uint32_t count, bool* reported);

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_HOST_IO_HPP
