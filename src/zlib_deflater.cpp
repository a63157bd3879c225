#include "zlib_deflater.hpp"

#include <stddef.h>
#include <stdint.h>

#include <new>

namespace qarv {
namespace pakton_ns {

namespace {

// A raw Deflate stream (no zlib header or trailer), as ZIP stores it, with
// minizip's memory level.
const int kRawWindowBits = -MAX_WBITS;
const int kMemoryLevel = 8;
const uInt kOutSize = 64 * 1024;

// zlib's allocations through operator new, so that they count as the
// library's own and fail as the tests' allocator makes them fail.
voidpf allocate(voidpf, uInt items, uInt size) {
    if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
    return ::operator new(static_cast<size_t>(items) * size, std::nothrow);
}

void release(voidpf, voidpf block) { ::operator delete(block); }

}  // namespace

ZlibDeflater::ZlibDeflater() : out_(new char[kOutSize]), stream_() {
    stream_.zalloc = allocate;
    stream_.zfree = release;
    stream_.opaque = Z_NULL;
    // The parameters are fixed and valid: only memory can be missing.
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
}

ZlibDeflater::~ZlibDeflater() { deflateEnd(&stream_); }

bool ZlibDeflater::Run(int flush, CompressedSink& sink) noexcept {
    // With output room left over, deflate has taken all the input and, for
    // Z_FINISH, ended the stream.
    do {
        stream_.next_out = reinterpret_cast<Bytef*>(out_.get());
        stream_.avail_out = kOutSize;
        if (deflate(&stream_, flush) == Z_STREAM_ERROR) return false;
        const uint32_t produced = kOutSize - stream_.avail_out;
        if (produced > 0 && !sink.Put(out_.get(), produced)) return false;
    } while (stream_.avail_out == 0);
    return true;
}

bool ZlibDeflater::Add(const char* data, uint32_t size, CompressedSink& sink) noexcept {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = size;
    return Run(Z_NO_FLUSH, sink);
}

bool ZlibDeflater::Finish(CompressedSink& sink) noexcept {
    stream_.next_in = Z_NULL;
    stream_.avail_in = 0;
    return Run(Z_FINISH, sink);
}

// deflate judges the content when it ends its first block, before that
// block's first byte comes out.
bool ZlibDeflater::Text() const noexcept { return stream_.data_type == Z_TEXT; }

}  // namespace pakton_ns
}  // namespace qarv
