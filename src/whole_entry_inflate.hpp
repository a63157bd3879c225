// A deflated entry that fits in memory read whole: its compressed bytes
// from the archive with one read, decompressed in one go by the reader's
// WholeInflater. minizip reads the same bytes 16 KiB at a time and inflates
// them with zlib; on any failure here the reader does just that, so that
// a damaged entry fails with minizip's message.
#ifndef PAKTON_WHOLE_ENTRY_INFLATE_HPP
#define PAKTON_WHOLE_ENTRY_INFLATE_HPP

#include <stdint.h>

#include "archive_file.hpp"
#include "deflate_engine.hpp"

namespace qarv {
namespace pakton_ns {

// Reads the compressed bytes [at, at + compressed) of the archive from
// file and decompresses them into out, which must come out exactly size
// bytes long with the CRC-32 crc. False, with out's bytes undefined, when
// the build has no libdeflate, the memory for the compressed bytes cannot
// be had, the archive gives fewer, or the stream does not give the entry.
// Never throws.
bool inflate_whole_entry(ArchiveFile& file, uint64_t at, uint32_t compressed, char* out,
                         uint32_t size, uint32_t crc, WholeInflater& inflater) noexcept;

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_WHOLE_ENTRY_INFLATE_HPP
