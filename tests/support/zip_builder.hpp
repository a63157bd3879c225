// Crafted ZIP archives in memory, for tests and fuzz seeds.
//
// A ZipBuilder lays out local headers, entry data, optional data descriptors,
// the central directory and the end record exactly as its fields say. Every
// value that a reader checks can be set on its own, so an archive can be made
// to be well formed, subtly inconsistent, or plainly broken:
//
//   pakton_test::ZipBuilder zip;
//   zip.add("hello.txt", "Hello\n");                    // deflated
//   zip.add("raw.bin", "\x01\x02", 0).crc = 0;          // stored, wrong CRC-32
//   zip.add("odd.txt", "x").local.method = 0;           // headers disagree
//   std::string bytes = zip.bytes();
//
// Defaults describe a plain archive: version 2.0, no flags, no dates, no
// attributes, sizes and CRC-32 computed from the content, local headers equal
// to their central records, offsets counted from the first local header.
// The builder never refuses a value; fields wider than the format allows are
// written truncated to their width.
#ifndef PAKTON_TEST_ZIP_BUILDER_HPP
#define PAKTON_TEST_ZIP_BUILDER_HPP

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <initializer_list>
#include <optional>
#include <string>

namespace pakton_test {

// General-purpose flag bits.
const uint16_t kZipFlagEncrypted = 1u << 0;
const uint16_t kZipFlagDataDescriptor = 1u << 3;

// Compression methods by number.
const uint16_t kZipStored = 0;
const uint16_t kZipDeflated = 8;
const uint16_t kZipBzip2 = 12;

// The value a 32-bit size or offset holds when the real one is in a Zip64
// extra field.
const uint32_t kZip64Placeholder = 0xFFFFFFFFu;

// Raw Deflate (no zlib header or trailer, window bits -15) of `content`, one
// stream ended with Z_FINISH.
std::string raw_deflate(const std::string& content, int level = -1 /* Z_DEFAULT_COMPRESSION */);

// The Deflate stream the writer writes for `content`: where it had the
// content whole in memory (`whole`) and the build has libdeflate,
// libdeflate's at level 6 (empty content aside); otherwise raw_deflate's.
std::string written_deflate(const std::string& content, bool whole = true);
// Whether the writer compresses content whole with libdeflate, where it has
// it whole in memory.
bool writer_deflates_whole();

// One stored (uncompressed) Deflate block holding `data` (at most 65,535
// bytes), with the final-block bit as given. Concatenated blocks make a raw
// Deflate stream; a damaged length in a later block makes one that fails
// after delivering the earlier ones.
std::string deflate_stored_block(const std::string& data, bool final);

// CRC-32 of `content`, as ZIP records it.
uint32_t crc32_of(const std::string& content);

// A Zip64 extended-information extra field (header ID 0x0001) holding
// `values` as 64-bit numbers, in the order the format gives: uncompressed
// size, compressed size, local-header offset, each present only where the
// header holds kZip64Placeholder (a local header holds both sizes).
std::string zip64_extra(std::initializer_list<uint64_t> values);

// A generic extra field: 16-bit ID, 16-bit length, then `data`.
std::string extra_field(uint16_t id, const std::string& data);

// Bytes that do not compress: a fixed pseudo-random sequence from `seed`.
std::string noise(size_t size, uint32_t seed = 1);

// Text that Deflate shrinks, but not to nothing: words from a small
// vocabulary in a fixed pseudo-random order from `seed`.
std::string words(size_t size, uint32_t seed);

struct ZipEntry {
    // Name bytes, written unchanged into both headers (NUL bytes included).
    std::string name;
    // The uncompressed content: source of the data unless `data` is set, and
    // of the default CRC-32 and uncompressed size.
    std::string content;
    // Method field of both headers. 8 deflates `content` with raw_deflate;
    // every other value stores `content` as it is.
    uint16_t method = kZipDeflated;
    // Flags of both headers. With kZipFlagDataDescriptor set, the local header
    // holds zeros for CRC-32 and sizes (unless `local` says otherwise) and a
    // data descriptor follows the data.
    uint16_t flags = 0;
    // Whether the data descriptor begins with its signature PK\7\8.
    bool descriptor_signature = true;

    // The bytes that follow the local header, instead of those made from
    // `content` (damaged streams, pre-encrypted data, foreign methods).
    std::optional<std::string> data;

    // Recorded values, used by the central record, the local header and the
    // data descriptor alike. Unset: computed from `content` and the data.
    std::optional<uint32_t> crc;
    std::optional<uint32_t> compressed_size;
    std::optional<uint32_t> uncompressed_size;

    // Local header values that differ from the central record. Unset fields
    // follow the central record (or hold zeros, for CRC-32 and sizes, with a
    // data descriptor).
    struct Local {
        std::optional<uint32_t> signature;
        std::optional<uint16_t> version_needed;
        std::optional<uint16_t> flags;
        std::optional<uint16_t> method;
        std::optional<uint32_t> crc;
        std::optional<uint32_t> compressed_size;
        std::optional<uint32_t> uncompressed_size;
        std::optional<std::string> name;
    } local;

    std::string local_extra;
    std::string central_extra;
    std::string comment;  // the entry's comment in the central record

    uint16_t version_made_by = 20;
    uint16_t version_needed = 20;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint16_t disk_start = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    // The local-header offset recorded in the central record, instead of the
    // real one.
    std::optional<uint32_t> local_header_offset;

    // Lays the sizes out as `zip -fz` does: the local header holds
    // kZip64Placeholder for both sizes and a Zip64 extra field with both real
    // ones; the central record holds the placeholder for the uncompressed size
    // only, with a Zip64 extra field giving it. The version needed becomes 45.
    // The extra fields go in front of local_extra and central_extra.
    bool zip64_sizes = false;
};

// Values of the end-of-central-directory record that differ from the real
// ones.
struct ZipEndRecord {
    std::optional<uint32_t> signature;
    std::optional<uint16_t> disk_number;
    std::optional<uint16_t> central_directory_disk;
    std::optional<uint16_t> entries_on_disk;
    std::optional<uint16_t> entries_total;
    std::optional<uint32_t> central_directory_size;
    std::optional<uint32_t> central_directory_offset;
    std::optional<uint16_t> comment_length;
};

class ZipBuilder {
public:
    // Appends an entry and returns it for further changes. The reference
    // stays valid as long as the builder lives.
    ZipEntry& add(const std::string& name, const std::string& content,
                  uint16_t method = kZipDeflated);
    ZipEntry& entry(size_t index) { return entries_[index]; }
    size_t size() const { return entries_.size(); }

    // Bytes in front of the archive (a self-extractor stub, say). Offsets stay
    // counted from the first local header, as when the stub and an archive
    // are simply concatenated.
    ZipBuilder& prefix(const std::string& bytes);
    // The archive comment at the end of the file.
    ZipBuilder& comment(const std::string& bytes);
    // Both entry counts of the end record.
    ZipBuilder& entry_count(uint16_t count);
    // Any other end-record value.
    ZipEndRecord& end() { return end_; }

    // The whole archive.
    std::string bytes() const;
    // Writes bytes() to `path`, replacing the file; false when it cannot.
    bool write(const std::string& path) const;

private:
    std::deque<ZipEntry> entries_;  // a deque keeps add()'s references valid
    std::string prefix_;
    std::string comment_;
    ZipEndRecord end_;
};

}  // namespace pakton_test

#endif  // PAKTON_TEST_ZIP_BUILDER_HPP
