/*
 * Finds an entry's real sizes when its central record's 32-bit fields hold only the Zip64
 * placeholder. Read and ReadSizes both go through Fetch, which takes the current record's position
 * from minizip, shifts it by the bias and reads the raw bytes from the archive file. zip64_field
 * then walks the extra field inside those bytes. handle must still be on the entry that info
 * describes, since Fetch compares the two. The bias is kept between calls.
 */
#include "zip64_size.hpp"

#include <initializer_list>
#include <memory>

#include "end_records.hpp"
#include "zip_format.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

using namespace zip_format;

const uint16_t kZip64Field = 1;

// The data of the first Zip64 field in a record's extra field, and its
// length; null when there is none, or when a field's length runs past the
// extra field's end in front of it.
const unsigned char* zip64_field(const unsigned char* extra, uint32_t extra_size,
                                 uint32_t* length) {
    // With a 5-byte field in front of a 16-byte Zip64 one, i goes 0, 4, 9, 13, and the result is
    // extra + 13 with *length 16.
    for (uint32_t i = 0; i + 4 <= extra_size;) {
        const uint16_t id = u16(extra + i);
        const uint32_t data = u16(extra + i + 2);
        i += 4;
        // The loop condition keeps i at or below extra_size here, so the unsigned subtraction
        // cannot wrap.
        if (data > extra_size - i) return 0;
        if (id == kZip64Field) {
            *length = data;
            return extra + i;
        }
        i += data;
    }
    return 0;
}

}  // namespace

bool Zip64Sizes::Bias() {
    if (bias_known_) return true;
    ArchiveShape shape;
    if (!read_shape(file_, &shape)) return false;
    bias_ = shape.bias;
    // Set only on success, so a failed shape read is tried again at the next call.
    bias_known_ = true;
    return true;
}

bool Zip64Sizes::Fetch(unzFile handle, const unz_file_info64& info,
                       std::unique_ptr<unsigned char[]>* record) {
    unz64_file_pos position;
    if (unzGetFilePos64(handle, &position) != UNZ_OK || !Bias()) return false;
    // With 100 bytes in front of the archive, directory position 500 is file offset 600.
    const int64_t at = static_cast<int64_t>(position.pos_in_zip_directory) + bias_;
    const uint32_t length = kCentralSize +
                            static_cast<uint32_t>(info.size_filename + info.size_file_extra);
    if (at < 0) return false;
    record->reset(new unsigned char[length]);
    if (!file_.ReadAll(static_cast<uint64_t>(at), reinterpret_cast<char*>(record->get()), length))
        return false;
    const unsigned char* r = record->get();
    // Not the record minizip read: the end records were read wrong.
    return u32(r) == kCentralSignature && u32(r + 16) == info.crc &&
           u16(r + 28) == info.size_filename && u16(r + 30) == info.size_file_extra;
}

Zip64Sizes::Result Zip64Sizes::Read(unzFile handle, const unz_file_info64& info, uint64_t* size) {
    if (info.size_file_extra == 0) return kNone;
    std::unique_ptr<unsigned char[]> record;
    // A 32-bit size other than the placeholder gives kUnreadable here, not kNone.
    if (!Fetch(handle, info, &record) || u32(record.get() + 24) != kPlaceholder) return kUnreadable;
    uint32_t length = 0;
    const unsigned char* field = zip64_field(record.get() + kCentralSize + info.size_filename,
                                             static_cast<uint32_t>(info.size_file_extra), &length);
    // The uncompressed size comes first: its 32-bit field holds the
    // placeholder.
    if (field == 0 || length < 8) return kNone;
    *size = u64(field);
    return kFound;
}

Zip64Sizes::Result Zip64Sizes::ReadSizes(unzFile handle, const unz_file_info64& info,
                                         uint64_t* size, uint64_t* compressed) {
    if (info.size_file_extra == 0) return kNone;
    std::unique_ptr<unsigned char[]> record;
    if (!Fetch(handle, info, &record)) return kUnreadable;
    const unsigned char* r = record.get();
    *size = u32(r + 24);
    *compressed = u32(r + 20);
    uint32_t length = 0;
    const unsigned char* field = zip64_field(r + kCentralSize + info.size_filename,
                                             static_cast<uint32_t>(info.size_file_extra), &length);
    if (field == 0) return kNone;
    uint32_t at = 0;
    // With both placeholders and a length of 8, size is replaced and compressed stays; with only
    // compressed a placeholder, its value is read at offset 0.
    for (uint64_t* value : {size, compressed}) {
        if (*value != kPlaceholder) continue;
        if (length - at < 8) break;
        *value = u64(field + at);
        at += 8;
    }
    return kFound;
}

}  // namespace pakton_ns
}  // namespace qarv
