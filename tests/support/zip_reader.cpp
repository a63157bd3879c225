/*
 * Reads an archive strictly and throws std::runtime_error with the offset where the bytes do not
 * fit. parse_zip() starts from the end record, finds the central directory through it and walks
 * the records one after another. Local headers are not visited on the way: a caller passes an
 * offset, such as a record's local_offset, to parse_local(). Every read goes through a bounds
 * check, so cut-off input ends in an exception.
 */
#include "zip_reader.hpp"

#include <stdexcept>

namespace pakton_test {

namespace {

const uint32_t kLocalSignature = 0x04034b50u;
const uint32_t kCentralSignature = 0x02014b50u;
const uint32_t kEndSignature = 0x06054b50u;

[[noreturn]] void malformed(const std::string& what, size_t at) {
    throw std::runtime_error(what + " at offset " + std::to_string(at));
}

std::string bytes_at(const std::string& b, size_t at, size_t n) {
    // Testing at first keeps the unsigned subtraction from wrapping, and subtracting avoids a sum
    // at + n that could overflow.
    if (at > b.size() || n > b.size() - at) malformed("truncated", at);
    return b.substr(at, n);
}

}  // namespace

uint16_t zip_u16(const std::string& b, size_t at) {
    if (at > b.size() || b.size() - at < 2) malformed("truncated", at);
    // Through unsigned char, since a plain char may be signed and a byte such as 0x80 would then
    // spread ones over the upper bits.
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}

uint32_t zip_u32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(zip_u16(b, at)) | static_cast<uint32_t>(zip_u16(b, at + 2)) << 16;
}

CentralRecord parse_central(const std::string& b, size_t at) {
    if (zip_u32(b, at) != kCentralSignature) malformed("no central record", at);
    CentralRecord c;
    c.offset = at;
    c.version_made = zip_u16(b, at + 4);
    c.version_needed = zip_u16(b, at + 6);
    c.flags = zip_u16(b, at + 8);
    c.method = zip_u16(b, at + 10);
    c.time = zip_u16(b, at + 12);
    c.date = zip_u16(b, at + 14);
    c.crc = zip_u32(b, at + 16);
    c.csize = zip_u32(b, at + 20);
    c.usize = zip_u32(b, at + 24);
    const uint16_t name_len = zip_u16(b, at + 28);
    // Only the name is read; the extra field and comment are kept as lengths, and parse_zip()
    // checks that they fit.
    c.extra_len = zip_u16(b, at + 30);
    c.comment_len = zip_u16(b, at + 32);
    c.disk_start = zip_u16(b, at + 34);
    c.internal_attr = zip_u16(b, at + 36);
    c.external_attr = zip_u32(b, at + 38);
    c.local_offset = zip_u32(b, at + 42);
    c.name = bytes_at(b, at + kCentralRecordSize, name_len);
    return c;
}

ParsedZip parse_zip(const std::string& b) {
    ParsedZip zip;
    if (b.size() < kEndRecordSize) malformed("shorter than an end record", 0);
    EndRecord& e = zip.end;
    // Looks in the last bytes only and does not search backwards, so an archive followed by a
    // comment normally ends in "no end record".
    e.offset = b.size() - kEndRecordSize;
    if (zip_u32(b, e.offset) != kEndSignature) malformed("no end record", e.offset);
    e.disk = zip_u16(b, e.offset + 4);
    e.cd_disk = zip_u16(b, e.offset + 6);
    e.entries_here = zip_u16(b, e.offset + 8);
    e.entries = zip_u16(b, e.offset + 10);
    e.cd_size = zip_u32(b, e.offset + 12);
    e.cd_offset = zip_u32(b, e.offset + 16);
    e.comment_len = zip_u16(b, e.offset + 20);
    // Added in 64 bits, as two large 32-bit values would wrap. The directory must touch the end
    // record: 33 + 47 = 80 passes, while 10 bytes put in front of the archive move the end record
    // to 90 and fail.
    if (static_cast<uint64_t>(e.cd_offset) + e.cd_size != e.offset)
        malformed("the central directory does not end at the end record", e.offset);
    // Runs until the directory's bytes are used up, not by e.entries, which is not compared with
    // the records found. An empty directory skips the loop.
    for (size_t at = e.cd_offset; at < e.offset;) {
        CentralRecord c = parse_central(b, at);
        at += kCentralRecordSize + c.name.size() + c.extra_len + c.comment_len;
        if (at > e.offset) malformed("a central record runs into the end record", c.offset);
        zip.central.push_back(std::move(c));
    }
    return zip;
}

LocalHeader parse_local(const std::string& b, size_t at) {
    if (zip_u32(b, at) != kLocalSignature) malformed("no local header", at);
    LocalHeader l;
    l.version_needed = zip_u16(b, at + 4);
    l.flags = zip_u16(b, at + 6);
    l.method = zip_u16(b, at + 8);
    l.time = zip_u16(b, at + 10);
    l.date = zip_u16(b, at + 12);
    l.crc = zip_u32(b, at + 14);
    l.csize = zip_u32(b, at + 18);
    l.usize = zip_u32(b, at + 22);
    const uint16_t name_len = zip_u16(b, at + 26);
    l.extra_len = zip_u16(b, at + 28);
    l.name = bytes_at(b, at + kLocalHeaderSize, name_len);
    l.data_offset = at + kLocalHeaderSize + name_len + l.extra_len;
    // The length comes from the local header itself. An entry whose sizes are in a data descriptor
    // has 0 here and yields empty data.
    l.data = bytes_at(b, l.data_offset, l.csize);
    return l;
}

std::vector<std::string> central_names(const ParsedZip& zip) {
    std::vector<std::string> names;
    for (const CentralRecord& c : zip.central) names.push_back(c.name);
    return names;
}

}  // namespace pakton_test
