#include "end_records.hpp"

#include <memory>

#include "host_file.hpp"
#include "zip_format.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

using namespace zip_format;

// minizip looks for each end record's signature in the file's last 64 KiB
// less one byte, at any position but the file's first byte where its four
// bytes fit, and takes the last one found.
const uint32_t kWindow = 0xFFFF;

bool read_at(ArchiveFile& file, uint64_t at, unsigned char* into, uint32_t length) {
    return file.ReadAll(at, reinterpret_cast<char*>(into), length);
}

// The offset of the last `signature` in tail[0, size), not at the file's
// first byte (the tail starts at tail_at), or -1.
long last_signature(const unsigned char* tail, uint32_t size, uint64_t tail_at,
                    uint32_t signature) {
    if (size < 4) return -1;
    // The first byte first: the tail is searched whole where there is none.
    const unsigned char first = static_cast<unsigned char>(signature & 0xFF);
    for (long i = static_cast<long>(size - 4); i >= 0; --i)
        if (tail[i] == first && u32(tail + i) == signature)
            return tail_at + static_cast<uint64_t>(i) != 0 ? i : -1;
    return -1;
}

// Signature, this disk and the directory's disk 0, no entries on either
// count, a directory of 0 bytes at offset 0, and a comment that ends the
// file.
bool empty_end(const unsigned char* end, uint64_t size) {
    return u32(end) == kEndSignature && u16(end + 4) == 0 && u16(end + 6) == 0 &&
           u16(end + 8) == 0 && u16(end + 10) == 0 && u32(end + 12) == 0 && u32(end + 16) == 0 &&
           kEndSize + u16(end + 20) == size;
}

}  // namespace

bool read_shape(ArchiveFile& file, ArchiveShape* shape) {
    shape->empty = shape->zip64 = false;
    uint32_t at_end = 0;
    // A failed tell answers a position no archive below 4 GiB ends at.
    if (!file.SeekHost(0, DNFS_SEEK_END, &at_end) || at_end < kEndSize || at_end >= kLostPosition)
        return false;
    const uint64_t size = at_end;
    shape->size = size;
    const uint32_t tail_size = size < kWindow ? static_cast<uint32_t>(size) : kWindow;
    const uint64_t tail_at = size - tail_size;
    const std::unique_ptr<unsigned char[]> tail(new unsigned char[tail_size]);
    if (!read_at(file, tail_at, tail.get(), tail_size)) return false;
    if (size <= kEndSize + kLongestComment) {
        unsigned char first[kEndSize];
        const unsigned char* end = tail_at == 0 ? tail.get() : first;
        shape->empty = (end == tail.get() || read_at(file, 0, first, kEndSize)) &&
                       empty_end(end, size);
    }
    // The last locator decides: minizip looks for no other.
    const long locator = last_signature(tail.get(), tail_size, tail_at, kLocatorSignature);
    if (locator >= 0 && tail_size - static_cast<uint32_t>(locator) >= kLocatorSize) {
        const unsigned char* l = tail.get() + locator;
        const uint64_t at = u64(l + 8);
        unsigned char record[kZip64EndSize];
        if (u32(l + 4) == 0 && u32(l + 16) == 1 && read_at(file, at, record, 4) &&
            u32(record) == kZip64EndSignature) {
            // minizip reads the whole record to open the archive.
            if (!read_at(file, at, record, kZip64EndSize)) return false;
            shape->zip64 = true;
            shape->directory_start = u64(record + 48);
            shape->directory_end = shape->directory_start + u64(record + 40);
            shape->bias = static_cast<int64_t>(at - shape->directory_end);
            return true;
        }
    }
    const long end = last_signature(tail.get(), tail_size, tail_at, kEndSignature);
    if (end < 0 || tail_size - static_cast<uint32_t>(end) < kEndSize) return false;
    const unsigned char* e = tail.get() + end;
    shape->directory_start = u32(e + 16);
    shape->directory_end = static_cast<uint64_t>(u32(e + 12)) + u32(e + 16);
    shape->bias = static_cast<int64_t>(tail_at + static_cast<uint64_t>(end) - shape->directory_end);
    return true;
}

}  // namespace pakton_ns
}  // namespace qarv
