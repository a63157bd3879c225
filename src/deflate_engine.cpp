#include "deflate_engine.hpp"

#include <new>

#include <zlib.h>

#if PAKTON_LIBDEFLATE
#  include <libdeflate.h>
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

// What the text rule finds in some bytes.
struct Found {
    bool blocked = false;
    bool allowed = false;
};

// Carries found on over size more bytes; stops at the first blocked one.
// Kept in locals: a store through found could alias the bytes.
void scan(const char* data, size_t size, Found* found) {
    static const TextRule rule;
    if (found->blocked) return;
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(data);
    bool allowed = found->allowed;
    for (size_t i = 0; i < size; ++i) {
        if (rule.blocked[bytes[i]]) {
            found->blocked = true;
            break;
        }
        allowed = allowed || rule.allowed[bytes[i]];
    }
    found->allowed = allowed;
}

// zlib's own answer: deflate at the writer's settings, its output thrown
// away, until it ends its first block, where it judges the data. Without the
// memory for it, the answer from every byte.
bool zlib_first_block_text(const char* data, size_t size, const Found& all) {
    z_stream stream = z_stream();
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return !all.blocked && all.allowed;
    unsigned char out[4096];
    const Bytef* at = reinterpret_cast<const Bytef*>(data);
    size_t left = size;
    int status = Z_OK;
    while (stream.data_type == Z_UNKNOWN && status == Z_OK) {
        if (stream.avail_in == 0) {
            const uInt piece = left < (1u << 20) ? static_cast<uInt>(left) : (1u << 20);
            stream.next_in = const_cast<Bytef*>(at);
            stream.avail_in = piece;
            at += piece;
            left -= piece;
        }
        stream.next_out = out;
        stream.avail_out = sizeof out;
        status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_BUF_ERROR) status = Z_OK;  // no progress this turn, more to come
    }
    const bool text = stream.data_type == Z_TEXT;
    deflateEnd(&stream);
    return text;
}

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

bool judged_text(const char* data, size_t size) {
    // zlib ends its first block after 16,383 symbols (literals and matches)
    // at memory level 8: it holds at least that many bytes, and at most 258
    // times as many. Every byte of a block is a literal of that block or a
    // copy of one.
    const size_t symbols = 16383;
    const size_t surely_first = size < symbols ? size : symbols;
    const size_t maybe_first = size < symbols * 258 ? size : symbols * 258;
    Found head;
    scan(data, surely_first, &head);
    if (head.blocked) return false;
    Found all = head;  // of every byte the first block may hold
    scan(data + surely_first, maybe_first - surely_first, &all);
    if (!all.blocked) {
        if (head.allowed) return true;
        if (!all.allowed) return false;
    }
    // A blocked byte or the first allowed one in the bytes that may or may
    // not be in the first block: its end decides.
    return zlib_first_block_text(data, size, all);
}

bool whole_deflate_built_in() { return PAKTON_LIBDEFLATE != 0; }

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
