#include "zip64_size.hpp"

#include <memory>

#include "zip_format.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

using namespace zip_format;

// minizip looks for each end record's signature in the file's last 64 KiB
// less one byte, at any position but the first byte of the file where its
// four bytes fit, and takes the last one found.
const uint32_t kWindow = 0xFFFF;
const unsigned long kLostTell = 0xFFFFFFFEul;
const uint16_t kZip64Field = 1;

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

bool Zip64Sizes::Bias(ReadAheadFile& file) {
    if (bias_known_) return true;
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
    // The directory as the Zip64 end record gives it where minizip takes the
    // last locator: one that fits in the file, says disk 0 of one disk and
    // points at a Zip64 end record's signature. Otherwise, the last locator
    // not being one, as the end record gives it; minizip looks no further.
    const long locator = last_signature(tail.get(), tail_size, tail_at, kLocatorSignature);
    if (locator >= 0 && tail_size - static_cast<uint32_t>(locator) >= kLocatorSize) {
        const unsigned char* l = tail.get() + locator;
        const uint64_t at = u64(l + 8);
        unsigned char record[kZip64EndSize];
        if (u32(l + 4) == 0 && u32(l + 16) == 1 && read_at(file, at, record, 4) &&
            u32(record) == kZip64EndSignature) {
            // minizip has read the whole record to open the archive.
            if (!read_at(file, at, record, kZip64EndSize)) return false;
            bias_ = static_cast<int64_t>(at - u64(record + 40) - u64(record + 48));
            bias_known_ = true;
            return true;
        }
    }
    const long end = last_signature(tail.get(), tail_size, tail_at, kEndSignature);
    if (end < 0 || tail_size - static_cast<uint32_t>(end) < kEndSize) return false;
    const unsigned char* e = tail.get() + end;
    bias_ = static_cast<int64_t>(tail_at + static_cast<uint64_t>(end) - u32(e + 12) - u32(e + 16));
    bias_known_ = true;
    return true;
}

Zip64Sizes::Result Zip64Sizes::Read(unzFile handle, ReadAheadFile& file,
                                    const unz_file_info64& info, uint64_t* size) {
    if (info.size_file_extra == 0) return kNone;
    unz64_file_pos position;
    if (unzGetFilePos64(handle, &position) != UNZ_OK || !Bias(file)) return kUnreadable;
    const int64_t at = static_cast<int64_t>(position.pos_in_zip_directory) + bias_;
    const uint32_t length = kCentralSize +
                            static_cast<uint32_t>(info.size_filename + info.size_file_extra);
    if (at < 0) return kUnreadable;
    const std::unique_ptr<unsigned char[]> record(new unsigned char[length]);
    if (!read_at(file, static_cast<uint64_t>(at), record.get(), length)) return kUnreadable;
    const unsigned char* r = record.get();
    // Not the record minizip read: the end records were read wrong.
    if (u32(r) != kCentralSignature || u32(r + 16) != info.crc || u32(r + 24) != kPlaceholder ||
        u16(r + 28) != info.size_filename || u16(r + 30) != info.size_file_extra)
        return kUnreadable;
    const unsigned char* extra = r + kCentralSize + info.size_filename;
    const uint32_t extra_size = static_cast<uint32_t>(info.size_file_extra);
    for (uint32_t i = 0; i + 4 <= extra_size;) {
        const uint16_t id = u16(extra + i);
        const uint32_t data = u16(extra + i + 2);
        i += 4;
        if (data > extra_size - i) return kNone;
        // The uncompressed size comes first: its 32-bit field holds the
        // placeholder.
        if (id == kZip64Field) {
            if (data < 8) return kNone;
            *size = u64(extra + i);
            return kFound;
        }
        i += data;
    }
    return kNone;
}

}  // namespace pakton_ns
}  // namespace qarv
