// Whole-buffer Deflate and the CRC-32 of a buffer: libdeflate where the
// build has it (PAKTON_LIBDEFLATE), zlib's crc32 and nothing else without.
// The compressor and the decompressor only ever say whether they did the
// work: on any failure the caller does it with zlib, so that an outcome
// never depends on which engine ran.
#ifndef PAKTON_DEFLATE_ENGINE_HPP
#define PAKTON_DEFLATE_ENGINE_HPP

#include <stddef.h>
#include <stdint.h>

#include <memory>

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace qarv {
namespace pakton_ns {

// The CRC-32 of size bytes at data, carried on from crc (0 for a new one):
// the values of zlib's crc32, for any size.
uint32_t crc32_of(uint32_t crc, const void* data, size_t size);

// Whether zlib's deflate, at the writer's level, would mark size bytes at
// data as text (ZIP's internal "text" attribute, which minizip takes from
// it): no byte of its block list (0-6, 14-25, 28-31) and at least one of its
// allow list (9, 10, 13, 32-255) among the bytes of its first block. Decided
// from the bytes where the first block's end cannot change the answer, and
// by running zlib up to that end where it can. Never throws.
bool judged_text(const char* data, size_t size);

// Whether the build has libdeflate: without it WholeDeflater and
// WholeInflater never do the work, and need not be asked.
bool whole_deflate_built_in();

// A raw Deflate compressor (no zlib header or trailer) for whole buffers,
// at level 6 as zlib's default. The compressor is made at the first call and
// kept for the next ones.
class WholeDeflater {
public:
    WholeDeflater();
    ~WholeDeflater();
    WholeDeflater(const WholeDeflater&) = delete;
    WholeDeflater& operator=(const WholeDeflater&) = delete;

    // Compresses size bytes at data into a new block, set into *out with its
    // length in *out_size. False, with *out left empty, when the build has
    // no libdeflate or the memory for the compressor or for the output
    // could not be had: the caller compresses with zlib then. Never throws.
    bool Compress(const char* data, size_t size, std::unique_ptr<char[]>* out, size_t* out_size);

private:
    libdeflate_compressor* compressor_;
};

// A raw Deflate decompressor for whole buffers; made at the first call and
// kept for the next ones.
class WholeInflater {
public:
    WholeInflater();
    ~WholeInflater();
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;

    // Decompresses the Deflate stream at the start of in[0, in_size) into
    // out, which must come out exactly out_size bytes long with the CRC-32
    // crc. True when it did; false for everything else (a damaged stream,
    // one of another length or CRC-32, no memory for the decompressor, a
    // build without libdeflate), with out's bytes undefined: the caller
    // reads the entry with zlib then, which gives the failure its own
    // message. libdeflate takes a few streams that zlib refuses (distance
    // codes 30 and 31, a code-length code of one symbol): the CRC-32 keeps
    // their bytes from passing for the entry. Never throws.
    bool Decompress(const char* in, size_t in_size, char* out, size_t out_size, uint32_t crc);

private:
    libdeflate_decompressor* decompressor_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_DEFLATE_ENGINE_HPP
