/*
 * Inflates one entry through a temporary buffer of its compressed bytes, giving up at the first
 * step that fails.
 */
#include "whole_entry_inflate.hpp"

#include <memory>
#include <new>

namespace qarv {
namespace pakton_ns {

bool inflate_whole_entry(ArchiveFile& file, uint64_t at, uint32_t compressed, char* out,
                         uint32_t size, uint32_t crc, WholeInflater& inflater) noexcept {
    // Asked before any memory or archive read is spent.
    if (!whole_deflate_built_in()) return false;
    // A throwing new that failed would end the program, since this function is noexcept.
    std::unique_ptr<char[]> in(new (std::nothrow) char[compressed == 0 ? 1 : compressed]);
    if (!in) return false;
    if (!file.ReadAll(at, in.get(), compressed)) return false;
    return inflater.Decompress(in.get(), compressed, out, size, crc);
}

}  // namespace pakton_ns
}  // namespace qarv
