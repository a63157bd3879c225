#include "whole_entry_inflate.hpp"

#include <memory>
#include <new>

namespace qarv {
namespace pakton_ns {

namespace {

// The most one read asks of the file: its counts are 32 bits.
const uint32_t kMaxRead = 1u << 30;

}  // namespace

bool inflate_whole_entry(ReadAheadFile& file, uint64_t at, uint32_t compressed, char* out,
                         uint32_t size, uint32_t crc, WholeInflater& inflater) noexcept {
    if (!whole_deflate_built_in()) return false;
    std::unique_ptr<char[]> in(new (std::nothrow) char[compressed == 0 ? 1 : compressed]);
    if (!in) return false;
    // A seek to where the host stands, or into a window, costs no host call.
    if (file.Seek(static_cast<uLong>(at), ZLIB_FILEFUNC_SEEK_SET) != 0) return false;
    for (uint32_t done = 0; done < compressed;) {
        const uint32_t piece = compressed - done < kMaxRead ? compressed - done : kMaxRead;
        if (file.Read(in.get() + done, piece) != piece) return false;
        done += piece;
    }
    return inflater.Decompress(in.get(), compressed, out, size, crc);
}

}  // namespace pakton_ns
}  // namespace qarv
