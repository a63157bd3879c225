// minizip's input/output table over one file object: the seven callbacks,
// each handing its request to the file's member of the same job, and the
// filler. The file is the table's opaque value, which the open callback
// opens, and minizip's stream from then on: one file per table.
#ifndef PAKTON_MINIZIP_TABLE_HPP
#define PAKTON_MINIZIP_TABLE_HPP

#include <minizip/ioapi.h>

#include <stdint.h>

#include "host_file.hpp"

namespace qarv {
namespace pakton_ns {

// What File has, none of it throwing:
//   voidpf Open(const char* filename, int mode)  the stream (the file), or null
//   uint32_t Read(char* buf, uint32_t count)
//   uint32_t Write(const void* buf, uint32_t count)
//   long Tell()
//   long Seek(uLong offset, int origin)          0, or -1
//   int Close()
//   bool LastReadFailed() const                  the error callback's answer
// Counts come narrowed to the host's 32 bits (narrow_count): a request above
// them asks for less and sees a short count. Offsets stay as minizip gives
// them, for the file's seek rule to judge.
template <typename File>
class MinizipTable {
public:
    static zlib_filefunc_def* Fill(zlib_filefunc_def* table, File* file) {
        table->zopen_file = OpenFile;
        table->zread_file = ReadFile;
        table->zwrite_file = WriteFile;
        table->ztell_file = TellFile;
        table->zseek_file = SeekFile;
        table->zclose_file = CloseFile;
        table->zerror_file = ErrorFile;
        table->opaque = file;
        return table;
    }

private:
    static File* Of(voidpf stream) { return static_cast<File*>(stream); }

    static voidpf ZCALLBACK OpenFile(voidpf opaque, const char* filename, int mode) {
        return Of(opaque)->Open(filename, mode);
    }
    static uLong ZCALLBACK ReadFile(voidpf, voidpf stream, void* buf, uLong size) {
        return Of(stream)->Read(static_cast<char*>(buf), narrow_count(size));
    }
    static uLong ZCALLBACK WriteFile(voidpf, voidpf stream, const void* buf, uLong size) {
        return Of(stream)->Write(buf, narrow_count(size));
    }
    static long ZCALLBACK TellFile(voidpf, voidpf stream) { return Of(stream)->Tell(); }
    static long ZCALLBACK SeekFile(voidpf, voidpf stream, uLong offset, int origin) {
        return Of(stream)->Seek(offset, origin);
    }
    static int ZCALLBACK CloseFile(voidpf, voidpf stream) { return Of(stream)->Close(); }
    static int ZCALLBACK ErrorFile(voidpf, voidpf stream) {
        return Of(stream)->LastReadFailed() ? 1 : 0;
    }
};

// Stores File's callbacks into *table, with file as the opaque value, and
// returns table.
template <typename File>
zlib_filefunc_def* fill_filefunc(zlib_filefunc_def* table, File* file) {
    return MinizipTable<File>::Fill(table, file);
}

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_MINIZIP_TABLE_HPP
