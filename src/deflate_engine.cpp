#include "deflate_engine.hpp"

#include <new>

#if PAKTON_LIBDEFLATE
#  include <libdeflate.h>
#else
#  include <zlib.h>
#endif

namespace qarv {
namespace pakton_ns {

namespace {

// zlib's default level, which the writer has always used.
const int kLevel = 6;

// zlib's rule for text (trees.c, detect_data_type): the block list of bytes
// that make data binary, and the allow list, one of which must be there.
struct TextRule {
    bool blocked[256];
    bool allowed[256];
    TextRule() {
        for (int b = 0; b < 256; ++b) {
            blocked[b] = b <= 6 || (b >= 14 && b <= 25) || (b >= 28 && b <= 31);
            allowed[b] = b == 9 || b == 10 || b == 13 || b >= 32;
        }
    }
};

}  // namespace

uint32_t crc32_of(uint32_t crc, const void* data, size_t size) {
#if PAKTON_LIBDEFLATE
    return libdeflate_crc32(crc, data, size);
#else
    // zlib counts in uInt: in pieces it holds, with nothing ever cut short.
    const Bytef* at = static_cast<const Bytef*>(data);
    while (size > 0) {
        const uInt piece = size < (1u << 30) ? static_cast<uInt>(size) : (1u << 30);
        crc = static_cast<uint32_t>(crc32(crc, at, piece));
        at += piece;
        size -= piece;
    }
    return crc;
#endif
}

bool looks_like_text(const char* data, size_t size) {
    static const TextRule rule;
    bool allowed = false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (rule.blocked[b]) return false;
        allowed = allowed || rule.allowed[b];
    }
    return allowed;
}

WholeDeflater::WholeDeflater() : compressor_(0) {}

WholeDeflater::~WholeDeflater() {
#if PAKTON_LIBDEFLATE
    libdeflate_free_compressor(compressor_);
#endif
}

bool WholeDeflater::Compress(const char* data, size_t size, std::unique_ptr<char[]>* out,
                             size_t* out_size) {
    out->reset();
#if PAKTON_LIBDEFLATE
    if (compressor_ == 0) compressor_ = libdeflate_alloc_compressor(kLevel);
    if (compressor_ == 0) return false;
    const size_t bound = libdeflate_deflate_compress_bound(compressor_, size);
    std::unique_ptr<char[]> block(new (std::nothrow) char[bound]);
    if (!block) return false;
    // Within the bound the output always fits; 0 would say it did not.
    const size_t written = libdeflate_deflate_compress(compressor_, data, size, block.get(), bound);
    if (written == 0) return false;
    *out = std::move(block);
    *out_size = written;
    return true;
#else
    (void)kLevel;
    (void)data;
    (void)size;
    (void)out_size;
    return false;
#endif
}

WholeInflater::WholeInflater() : decompressor_(0) {}

WholeInflater::~WholeInflater() {
#if PAKTON_LIBDEFLATE
    libdeflate_free_decompressor(decompressor_);
#endif
}

bool WholeInflater::Decompress(const char* in, size_t in_size, char* out, size_t out_size,
                               uint32_t crc) {
#if PAKTON_LIBDEFLATE
    if (decompressor_ == 0) decompressor_ = libdeflate_alloc_decompressor();
    if (decompressor_ == 0) return false;
    // Without a count to fill in, anything but exactly out_size bytes fails.
    return libdeflate_deflate_decompress(decompressor_, in, in_size, out, out_size, 0) ==
               LIBDEFLATE_SUCCESS &&
           libdeflate_crc32(0, out, out_size) == crc;
#else
    (void)in;
    (void)in_size;
    (void)out;
    (void)out_size;
    (void)crc;
    return false;
#endif
}

}  // namespace pakton_ns
}  // namespace qarv
