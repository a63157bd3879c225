/*
 * Turns entry descriptions held in memory into the bytes of a ZIP archive, and supplies the
 * compressed streams, checksums, extra fields and repeatable test contents that go into them.
 * Nothing is computed when an entry is added: ZipBuilder::bytes() resolves each one through
 * lay_out(), which fills unset values from the content and data. It then grows two strings side by
 * side, one of local headers with their data and one of central records, and joins them behind the
 * prefix and in front of the end record. Overrides are applied as a field is written, so one
 * damaged value leaves its neighbours consistent.
 */
#include "zip_builder.hpp"

#include <zlib.h>

#if PAKTON_LIBDEFLATE
#  include <libdeflate.h>
#endif

#include <fstream>
#include <new>
#include <stdexcept>

namespace pakton_test {

namespace {

const uint32_t kLocalSignature = 0x04034b50u;
const uint32_t kCentralSignature = 0x02014b50u;
const uint32_t kDescriptorSignature = 0x08074b50u;
const uint32_t kEndSignature = 0x06054b50u;
const uint16_t kZip64Version = 45;

// Little-endian, whatever the host's byte order. Bits above the low 16 are dropped, so a length of
// 65,536 is recorded as 0.
void put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first: 0x04034b50 becomes the bytes 50 4B 03 04, which begin with "PK".
void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put64(std::string& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

// What one entry looks like on disk once its defaults are resolved.
struct Laid {
    std::string data;
    uint32_t crc;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t version_needed;
    std::string local_extra;
    std::string central_extra;
};

Laid lay_out(const ZipEntry& e) {
    Laid laid;
    // Explicit data wins over the method. The CRC-32 and uncompressed size below still come from
    // the content, so six damaged bytes set for a 12-byte content record sizes 6 and 12.
    if (e.data) laid.data = *e.data;
    else if (e.method == kZipDeflated) laid.data = raw_deflate(e.content);
    else laid.data = e.content;
    laid.crc = e.crc.value_or(crc32_of(e.content));
    laid.compressed_size = e.compressed_size.value_or(static_cast<uint32_t>(laid.data.size()));
    laid.uncompressed_size = e.uncompressed_size.value_or(static_cast<uint32_t>(e.content.size()));
    laid.version_needed = e.version_needed;
    laid.local_extra = e.local_extra;
    laid.central_extra = e.central_extra;
    // Must come after the sizes are resolved, because the extra fields carry them, overridden
    // values included. The local field takes 4 + 16 = 20 bytes, the central one 4 + 8 = 12.
    if (e.zip64_sizes) {
        laid.version_needed = kZip64Version;
        laid.local_extra = zip64_extra({laid.uncompressed_size, laid.compressed_size}) +
                           laid.local_extra;
        laid.central_extra = zip64_extra({laid.uncompressed_size}) + laid.central_extra;
    }
    return laid;
}

}  // namespace

// The macro needs a value even in a build without libdeflate: #if reads an undefined name as 0,
// but this expression would not compile.
bool writer_deflates_whole() { return PAKTON_LIBDEFLATE != 0; }

std::string written_deflate(const std::string& content, bool whole) {
#if PAKTON_LIBDEFLATE
    if (whole && !content.empty()) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        if (c == nullptr) throw std::bad_alloc();
        // Room for the worst case means the compressor cannot run out of space, which it would
        // report as length 0. The string is then cut to the length returned.
        std::string out(libdeflate_deflate_compress_bound(c, content.size()), '\0');
        out.resize(libdeflate_deflate_compress(c, content.data(), content.size(), &out[0],
                                               out.size()));
        libdeflate_free_compressor(c);
        return out;
    }
#endif
    (void)whole;
    return raw_deflate(content);
}

std::string raw_deflate(const std::string& content, int level) {
    z_stream stream = z_stream();
    // Negative window bits make zlib leave out its header and trailer, as ZIP data require.
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound depends on the parameters set by deflateInit2, so it is asked for afterwards. It
    // lets a single Z_FINISH call complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Released before the status is tested, so that the throw does not leak zlib's state.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

std::string deflate_stored_block(const std::string& data, bool final) {
    std::string out(1, final ? '\1' : '\0');  // BFINAL, BTYPE 00, padded to a byte
    const uint32_t length = static_cast<uint32_t>(data.size()) & 0xFFFF;
    put16(out, length);
    // NLEN, the complement of LEN, at bytes 3 and 4 of the block. For 50,000 bytes LEN is 0xC350
    // and NLEN 0x3CAF; flipping a bit in either makes inflate reject the block.
    put16(out, ~length & 0xFFFF);
    return out + data;
}

uint32_t crc32_of(const std::string& content) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(content.data()),
                                       static_cast<uInt>(content.size())));
}

std::string zip64_extra(std::initializer_list<uint64_t> values) {
    std::string data;
    for (uint64_t v : values) put64(data, v);
    return extra_field(0x0001, data);
}

std::string extra_field(uint16_t id, const std::string& data) {
    std::string out;
    put16(out, id);
    // Counts the data alone, without the four bytes of ID and length.
    put16(out, static_cast<uint32_t>(data.size()));
    return out + data;
}

std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    // Zero is a fixed point of xorshift and would give only zero bytes, so seed 0 yields the same
    // sequence as seed 1.
    uint32_t x = seed != 0 ? seed : 1;
    for (char& c : out) {  // xorshift32
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string words(size_t size, uint32_t seed) {
    static const char* const vocabulary[] = {"archive ", "entry ",      "deflate ", "stored ",
                                             "central ", "directory\n", "header ",  "crc "};
    std::string out;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 18, since the low three bits of this generator repeat every 8 steps.
        // Seed 0 steps to 12345, whose upper half is 0, and so starts with "archive ".
        out += vocabulary[(seed >> 16) % 8];
    }
    // The loop may overshoot by part of a word; the last one is cut to give the exact size.
    out.resize(size);
    return out;
}

ZipEntry& ZipBuilder::add(const std::string& name, const std::string& content, uint16_t method) {
    entries_.emplace_back();
    ZipEntry& e = entries_.back();
    e.name = name;
    e.content = content;
    e.method = method;
    return e;
}

ZipBuilder& ZipBuilder::prefix(const std::string& bytes) {
    prefix_ = bytes;
    return *this;
}

ZipBuilder& ZipBuilder::comment(const std::string& bytes) {
    comment_ = bytes;
    return *this;
}

ZipBuilder& ZipBuilder::entry_count(uint16_t count) {
    end_.entries_on_disk = count;
    end_.entries_total = count;
    return *this;
}

std::string ZipBuilder::bytes() const {
    std::string body;     // local headers, data and descriptors
    std::string central;  // the central directory
    for (const ZipEntry& e : entries_) {
        const Laid laid = lay_out(e);
        // Taken before this entry's header is appended, and without the prefix, which is joined
        // only at the end.
        const uint32_t offset = static_cast<uint32_t>(body.size());
        const bool descriptor = (e.flags & kZipFlagDataDescriptor) != 0;
        const uint32_t central_usize = e.zip64_sizes ? kZip64Placeholder : laid.uncompressed_size;

        // Local header.
        const std::string& local_name = e.local.name ? *e.local.name : e.name;
        uint32_t local_crc = descriptor ? 0 : laid.crc;
        uint32_t local_csize = descriptor ? 0 : laid.compressed_size;
        uint32_t local_usize = descriptor ? 0 : laid.uncompressed_size;
        // Comes after the descriptor's zeros so that the placeholder wins: with both options the
        // local CRC-32 is 0 and the sizes are 0xFFFFFFFF. Values set in e.local override either.
        if (e.zip64_sizes) local_csize = local_usize = kZip64Placeholder;
        put32(body, e.local.signature.value_or(kLocalSignature));
        put16(body, e.local.version_needed.value_or(laid.version_needed));
        put16(body, e.local.flags.value_or(e.flags));
        put16(body, e.local.method.value_or(e.method));
        put16(body, e.dos_time);
        put16(body, e.dos_date);
        put32(body, e.local.crc.value_or(local_crc));
        put32(body, e.local.compressed_size.value_or(local_csize));
        put32(body, e.local.uncompressed_size.value_or(local_usize));
        put16(body, static_cast<uint32_t>(local_name.size()));
        put16(body, static_cast<uint32_t>(laid.local_extra.size()));
        body += local_name;
        body += laid.local_extra;
        body += laid.data;
        // Follows the entry's own flags. Changing only e.local.flags alters the recorded bit but
        // neither adds nor removes a descriptor.
        if (descriptor) {
            if (e.descriptor_signature) put32(body, kDescriptorSignature);
            put32(body, laid.crc);
            put32(body, laid.compressed_size);
            put32(body, laid.uncompressed_size);
        }

        // Central record.
        put32(central, kCentralSignature);
        put16(central, e.version_made_by);
        put16(central, laid.version_needed);
        put16(central, e.flags);
        put16(central, e.method);
        put16(central, e.dos_time);
        put16(central, e.dos_date);
        put32(central, laid.crc);
        // Stays the real size even with zip64_sizes, matching the central extra field, which holds
        // only the uncompressed size.
        put32(central, laid.compressed_size);
        put32(central, central_usize);
        put16(central, static_cast<uint32_t>(e.name.size()));
        put16(central, static_cast<uint32_t>(laid.central_extra.size()));
        put16(central, static_cast<uint32_t>(e.comment.size()));
        put16(central, e.disk_start);
        put16(central, e.internal_attributes);
        put32(central, e.external_attributes);
        put32(central, e.local_header_offset.value_or(offset));
        central += e.name;
        central += laid.central_extra;
        central += e.comment;
    }

    const uint16_t count = static_cast<uint16_t>(entries_.size());
    std::string end;
    put32(end, end_.signature.value_or(kEndSignature));
    put16(end, end_.disk_number.value_or(0));
    put16(end, end_.central_directory_disk.value_or(0));
    put16(end, end_.entries_on_disk.value_or(count));
    put16(end, end_.entries_total.value_or(count));
    put32(end, end_.central_directory_size.value_or(static_cast<uint32_t>(central.size())));
    // The directory begins where the body ends. This too leaves out the prefix, so a reader has to
    // work out the shift from where it finds the end record.
    put32(end, end_.central_directory_offset.value_or(static_cast<uint32_t>(body.size())));
    put16(end, end_.comment_length.value_or(static_cast<uint16_t>(comment_.size())));
    end += comment_;

    return prefix_ + body + central + end;
}

bool ZipBuilder::write(const std::string& path) const {
    const std::string content = bytes();
    // Binary mode keeps Windows from expanding each newline byte, which would shift the recorded
    // offsets.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

}  // namespace pakton_test
