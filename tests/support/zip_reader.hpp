// A small reader of the ZIP structures, independent of minizip and of
// pakton, for checking what the writer wrote byte by byte and for finding
// the headers of an archive to damage. Free of GoogleTest: the fuzz targets
// use it too.
//
//   const pakton_test::ParsedZip zip = pakton_test::parse_zip(bytes);
//   for (const pakton_test::CentralRecord& c : zip.central)
//       pakton_test::LocalHeader l = pakton_test::parse_local(bytes, c.local_offset);
//
// parse_zip expects the end record in the file's last 22 bytes (no archive
// comment, as this library writes) and the central directory right before
// it. Anything cut short or out of place throws std::runtime_error naming the
// offset.
#ifndef PAKTON_TEST_ZIP_READER_HPP
#define PAKTON_TEST_ZIP_READER_HPP

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace pakton_test {

// Record sizes before their variable parts.
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralRecordSize = 46;
inline constexpr size_t kEndRecordSize = 22;

// Little-endian fields; throw std::runtime_error when the field runs past the end.
uint16_t zip_u16(const std::string& bytes, size_t at);
uint32_t zip_u32(const std::string& bytes, size_t at);

struct EndRecord {
    size_t offset;
    uint16_t disk, cd_disk, entries_here, entries;
    uint32_t cd_size, cd_offset;
    uint16_t comment_len;
};

struct CentralRecord {
    size_t offset;  // of the record itself
    uint16_t version_made, version_needed, flags, method, time, date;
    uint32_t crc, csize, usize;
    uint16_t extra_len, comment_len, disk_start, internal_attr;
    uint32_t external_attr, local_offset;
    std::string name;
};

struct LocalHeader {
    uint16_t version_needed, flags, method, time, date;
    uint32_t crc, csize, usize;
    uint16_t extra_len;
    std::string name;
    size_t data_offset;
    std::string data;  // csize bytes, as the local header counts them
};

struct ParsedZip {
    EndRecord end;
    std::vector<CentralRecord> central;
};

ParsedZip parse_zip(const std::string& bytes);
// The local header at `at`, with the data that follow it.
LocalHeader parse_local(const std::string& bytes, size_t at);
// The central directory's names, in order.
std::vector<std::string> central_names(const ParsedZip& zip);
// The central record at `at` alone, without checking what follows it.
CentralRecord parse_central(const std::string& bytes, size_t at);

}  // namespace pakton_test

#endif  // PAKTON_TEST_ZIP_READER_HPP
