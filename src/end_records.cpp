#include "end_records.hpp"

#include <memory>

#include "zip_format.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

using namespace zip_format;

// minizip looks for each end record's signature in the file's last 64 KiB
// less one byte, at any position but the file's first byte where its four
// bytes fit, and takes the last one found.
const uint32_t kWindow = 0xFFFF;
const unsigned long kLostTell = 0xFFFFFFFEul;

// length bytes at `at`, all of them.
bool read_at(ReadAheadFile& file, uint64_t at, unsigned char* into, uint32_t length) {
    if (at > 0xFFFFFFFFu || file.Seek(static_cast<uLong>(at), ZLIB_FILEFUNC_SEEK_SET) != 0)
        return false;
    return file.Read(reinterpret_cast<char*>(into), length) == length;
}

// The offset of the last `signature` in tail[0, size), not at the file's
// first byte (the tail starts at tail_at), or -1.
long last_signature(const unsigned char* tail, uint32_t size, uint64_t tail_at,
                    uint32_t signature) {
    if (size < 4) return -1;
    for (long i = static_cast<long>(size - 4); i >= 0; --i)
        if (u32(tail + i) == signature) return tail_at + static_cast<uint64_t>(i) != 0 ? i : -1;
    return -1;
}

}  // namespace

bool find_directory(ReadAheadFile& file, DirectoryPlace* place) {
    if (file.Seek(0, ZLIB_FILEFUNC_SEEK_END) != 0) return false;
    const long size = file.Tell();
    // A failed tell answers a position no archive below 4 GiB ends at.
    if (size < static_cast<long>(kEndSize) || static_cast<unsigned long>(size) >= kLostTell)
        return false;
    const uint32_t tail_size =
        static_cast<unsigned long>(size) < kWindow ? static_cast<uint32_t>(size) : kWindow;
    const uint64_t tail_at = static_cast<uint64_t>(size) - tail_size;
    const std::unique_ptr<unsigned char[]> tail(new unsigned char[tail_size]);
    if (!read_at(file, tail_at, tail.get(), tail_size)) return false;
    // The last locator decides: minizip looks for no other.
    const long locator = last_signature(tail.get(), tail_size, tail_at, kLocatorSignature);
    if (locator >= 0 && tail_size - static_cast<uint32_t>(locator) >= kLocatorSize) {
        const unsigned char* l = tail.get() + locator;
        const uint64_t at = u64(l + 8);
        unsigned char record[kZip64EndSize];
        if (u32(l + 4) == 0 && u32(l + 16) == 1 && read_at(file, at, record, 4) &&
            u32(record) == kZip64EndSignature) {
            // minizip has read the whole record to open the archive.
            if (!read_at(file, at, record, kZip64EndSize)) return false;
            place->end = u64(record + 40) + u64(record + 48);
            place->bias = static_cast<int64_t>(at - place->end);
            return true;
        }
    }
    const long end = last_signature(tail.get(), tail_size, tail_at, kEndSignature);
    if (end < 0 || tail_size - static_cast<uint32_t>(end) < kEndSize) return false;
    const unsigned char* e = tail.get() + end;
    place->end = static_cast<uint64_t>(u32(e + 12)) + u32(e + 16);
    place->bias = static_cast<int64_t>(tail_at + static_cast<uint64_t>(end) - place->end);
    return true;
}

}  // namespace pakton_ns
}  // namespace qarv
