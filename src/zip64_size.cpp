#include "zip64_size.hpp"

#include <memory>

#include "end_records.hpp"
#include "zip_format.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

using namespace zip_format;

const uint16_t kZip64Field = 1;

// length bytes at `at`, all of them.
bool read_at(ReadAheadFile& file, uint64_t at, unsigned char* into, uint32_t length) {
    if (at > 0xFFFFFFFFu || file.Seek(static_cast<uLong>(at), ZLIB_FILEFUNC_SEEK_SET) != 0)
        return false;
    return file.Read(reinterpret_cast<char*>(into), length) == length;
}

}  // namespace

bool Zip64Sizes::Bias(ReadAheadFile& file) {
    if (bias_known_) return true;
    DirectoryPlace place;
    if (!find_directory(file, &place)) return false;
    bias_ = place.bias;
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
