// The ZIP records' fixed parts as the reader reads them itself, past
// minizip: their signatures and sizes, the 32-bit placeholder, and
// little-endian fields taken from bytes in memory.
#ifndef PAKTON_ZIP_FORMAT_HPP
#define PAKTON_ZIP_FORMAT_HPP

#include <stdint.h>

namespace qarv {
namespace pakton_ns {
namespace zip_format {

const uint32_t kCentralSignature = 0x02014b50u;
const uint32_t kEndSignature = 0x06054b50u;
const uint32_t kZip64EndSignature = 0x06064b50u;
const uint32_t kLocatorSignature = 0x07064b50u;

// Sizes without the variable parts behind them.
const uint32_t kCentralSize = 46;
const uint32_t kEndSize = 22;
const uint32_t kZip64EndSize = 56;
const uint32_t kLocatorSize = 20;
// The longest archive comment the end record can count.
const uint32_t kLongestComment = 0xFFFF;

// A 32-bit size or offset whose real value is in a Zip64 field.
const uint32_t kPlaceholder = 0xFFFFFFFFu;

inline uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t u32(const unsigned char* p) {
    return static_cast<uint32_t>(u16(p)) | static_cast<uint32_t>(u16(p + 2)) << 16;
}
inline uint64_t u64(const unsigned char* p) {
    return static_cast<uint64_t>(u32(p)) | static_cast<uint64_t>(u32(p + 4)) << 32;
}

}  // namespace zip_format
}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ZIP_FORMAT_HPP
