#include "unzipper_impl.hpp"

#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

#include <memory>
#include <new>
#include <system_error>

#include "end_records.hpp"
#include "zip_format.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

using namespace messages;

// unzReadCurrentFile returns its count as an int: requests are kept well
// below 2 GiB so that a count never comes back negative.
const unsigned int kMaxRequest = 1u << 30;

// The Zip64 placeholder: the real size is in an extra field, which minizip
// reads where uLong has 32 bits only. Also the size of an entry whose real
// size is unknown or 4 GiB or more.
using zip_format::kPlaceholder;

using zip_format::kEndSignature;
using zip_format::kEndSize;
using zip_format::kLongestComment;
using zip_format::u16;
using zip_format::u32;

// The chunk ExtractFile moves through; one fwrite per chunk. On the heap: a
// thread of a 32-bit Windows host may have a small stack.
const unsigned int kChunk = 64 * 1024;

// Whether the file at path, read through table, is one end record with no
// entries and nothing else, its comment aside: what minizip 1.1 refuses to
// open, since it takes an end record at offset 0 for none. Any failure to
// read it is a no.
bool is_empty_archive(zlib_filefunc_def* table, const char* path) {
    void* const opaque = table->opaque;
    voidpf stream =
        table->zopen_file(opaque, path, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    if (stream == 0) return false;
    unsigned char end[kEndSize];
    bool empty = false;
    if (table->zseek_file(opaque, stream, 0, ZLIB_FILEFUNC_SEEK_END) == 0) {
        const long size = table->ztell_file(opaque, stream);
        if (size >= static_cast<long>(kEndSize) &&
            size <= static_cast<long>(kEndSize + kLongestComment) &&
            table->zseek_file(opaque, stream, 0, ZLIB_FILEFUNC_SEEK_SET) == 0 &&
            table->zread_file(opaque, stream, end, kEndSize) == kEndSize) {
            // Signature, this disk and the directory's disk 0, no entries on
            // either count, a directory of 0 bytes at offset 0, and a comment
            // that ends the file.
            empty = u32(end) == kEndSignature && u16(end + 4) == 0 && u16(end + 6) == 0 &&
                    u16(end + 8) == 0 && u16(end + 10) == 0 && u32(end + 12) == 0 &&
                    u32(end + 16) == 0 &&
                    kEndSize + u16(end + 20) == static_cast<unsigned long>(size);
        }
    }
    table->zclose_file(opaque, stream);
    return empty;
}

// crc carried on over size more bytes.
uLong crc_of(uLong crc, const char* data, unsigned int size) {
    return crc32(crc, reinterpret_cast<const Bytef*>(data), size);
}

uint64_t smaller(uint64_t a, uint64_t b) { return a < b ? a : b; }

// The CRC-32 of size bytes, in pieces that zlib's count holds.
uLong crc_over(const char* data, uint64_t size) {
    uLong crc = crc32(0, Z_NULL, 0);
    while (size > 0) {
        const unsigned int piece = static_cast<unsigned int>(smaller(size, kMaxRequest));
        crc = crc_of(crc, data, piece);
        data += piece;
        size -= piece;
    }
    return crc;
}

// minizip reads an entry's data from the archive in blocks of this size
// (UNZ_BUFSIZE in unzip.c), from the data's first byte on.
const uint64_t kMinizipBlock = 16384;

// How much of the archive minizip reads to hand out `wanted` bytes of a
// stored entry: whole blocks, but never past its compressed size.
uint64_t minizip_reads(uint64_t wanted, uint64_t compressed) {
    const uint64_t blocks = (wanted + kMinizipBlock - 1) / kMinizipBlock;
    return smaller(blocks * kMinizipBlock, compressed);
}

}  // namespace

boost::shared_ptr<Unzipper> Unzipper::OpenFile(const std::string& archivePath,
                                               const std::string& reserved) {
    return boost::shared_ptr<Unzipper>(new UnzipperImpl(archivePath, reserved));
}

UnzipperImpl::UnzipperImpl(const std::string& archivePath, const std::string&)
    : handle_(0), index_(&file_), archive_(archivePath) {
    fill_read_ahead_filefunc(&table_, &file_);
    handle_ = unzOpen2(archivePath.c_str(), &table_);
    if (handle_ == 0 && !is_empty_archive(&table_, archivePath.c_str()))
        throw ZipException(kCannotOpenFile);
    archive_.Identify(archivePath);
    // unzOpen2's last seek from the beginning went to the first central
    // record: lookups then read the directory from memory, however many.
    if (handle_ != 0) file_.HoldDirectory();
}

UnzipperImpl::~UnzipperImpl() {
    if (handle_ != 0) unzClose(handle_);
}

void UnzipperImpl::Locate(const std::string& entryName, EntryRecord* record) {
    // minizip's case-insensitive walk from the first record, answered from
    // what earlier lookups read where it can. A failed host read changes the
    // outcome of the lookup it happens in, and of no later one.
    if (handle_ == 0) throw ZipException(kFileNotFound);
    const int found = index_.Locate(handle_, entryName.c_str(), record);
    if (found == NameIndex::kOutOfMemory) throw std::bad_alloc();
    if (found != UNZ_OK) throw ZipException(kFileNotFound);
}

bool UnzipperImpl::Record(const EntryRecord& record, Recorded* recorded) {
    recorded->crc = record.crc;
    recorded->crc_ours = false;
    if (record.uncompressed_size < kPlaceholder) {
        recorded->size = static_cast<uint32_t>(record.uncompressed_size);
        return true;
    }
    // The placeholder as it stands in the record (minizip has not read the
    // Zip64 field), or a size of 4 GiB or more from that field: minizip does
    // not reach the end of such an entry, and compares no CRC-32.
    recorded->size = kPlaceholder;
    recorded->crc_ours = true;
    if (record.uncompressed_size > kPlaceholder) return true;
    // The record's lengths, to find its Zip64 field; the entry is current.
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(handle_, &info, 0, 0, 0, 0, 0, 0) != UNZ_OK) return false;
    uint64_t size = 0;
    switch (zip64_.Read(handle_, file_, info, &size)) {
    case Zip64Sizes::kUnreadable: return false;
    case Zip64Sizes::kNone: return true;
    case Zip64Sizes::kFound: break;
    }
    if (size < kPlaceholder) recorded->size = static_cast<uint32_t>(size);
    return true;
}

UnzipperImpl::Recorded UnzipperImpl::OpenEntry(const std::string& entryName) {
    EntryRecord record;
    Locate(entryName, &record);
    // minizip would hand out the ciphertext of an encrypted entry, and the raw
    // bytes of one compressed by a method it cannot inflate, as content.
    const bool encrypted = (record.flag & 1u) != 0;
    const bool known_method = record.compression_method == 0 ||
                              record.compression_method == Z_DEFLATED;
    Recorded recorded;
    if (encrypted || !known_method || !Record(record, &recorded)) {
        unzCloseCurrentFile(handle_);  // an entry an earlier failure left open
        throw ZipException(kCannotOpenEntry);
    }
    if (unzOpenCurrentFile(handle_) != UNZ_OK) throw ZipException(kCannotOpenEntry);
    // A stored entry whose sizes are known is read from the archive file
    // straight into the caller's memory, where minizip would copy it a byte
    // at a time through its own buffer.
    recorded.straight = record.compression_method == 0 && !recorded.crc_ours &&
                        record.compressed_size < kPlaceholder;
    recorded.compressed = static_cast<uint32_t>(smaller(record.compressed_size, kPlaceholder));
    return recorded;
}

bool UnzipperImpl::ReadArchive(uint64_t at, char* dst, uint64_t count) {
    if (count == 0) return true;
    // A seek to where the host stands, or into a window, costs no host call.
    if (file_.Seek(static_cast<uLong>(at), ZLIB_FILEFUNC_SEEK_SET) != 0) return false;
    while (count > 0) {
        const uint32_t piece = static_cast<uint32_t>(smaller(count, kMaxRequest));
        if (file_.Read(dst, piece) != piece) return false;
        dst += piece;
        count -= piece;
    }
    return true;
}

bool UnzipperImpl::ReadStored(const Recorded& recorded, uint64_t done, char* dst, uint64_t count,
                              uint64_t wanted, char* scratch) {
    const uint64_t start = unzGetCurrentFileZStreamPos64(handle_);
    if (!ReadArchive(start + done, dst, count)) return false;
    // When these are the last bytes handed out, the rest of minizip's last
    // block is read too: an archive that ends inside it fails as with
    // minizip.
    const uint64_t end = done + count;
    if (end < smaller(wanted, recorded.compressed)) return true;
    return ReadArchive(start + end, scratch, minizip_reads(wanted, recorded.compressed) - end);
}

void UnzipperImpl::FindDirectoryEnd() {
    unz_global_info64 info;
    DirectoryPlace place;
    if (!index_.end_known() && unzGetGlobalInfo64(handle_, &info) == UNZ_OK &&
        info.number_entry == 0xFFFF && find_directory(file_, &place))
        index_.EndAt(place.end);
}

std::vector<std::string> UnzipperImpl::EntryNames() {
    std::vector<std::string> names;
    if (handle_ == 0) return names;
    FindDirectoryEnd();
    if (index_.List(handle_, &names) != UNZ_OK) throw ZipException(kReadError);
    return names;
}

unsigned int UnzipperImpl::EntrySize(const std::string& entryName) {
    EntryRecord record;
    Locate(entryName, &record);
    Recorded recorded;
    if (!Record(record, &recorded)) throw ZipException(kReadError);
    return recorded.size;
}

void UnzipperImpl::CloseEntry() {
    const int status = unzCloseCurrentFile(handle_);
    if (status == UNZ_CRCERROR) throw ZipException(kCrcError);
    if (status != UNZ_OK) throw ZipException(kUnknownError);
}

unsigned int UnzipperImpl::ExtractData(const std::string& entryName, char* buffer,
                                       unsigned int capacity) {
    const Recorded recorded = OpenEntry(entryName);
    const bool known = recorded.size != kPlaceholder;
    // Where minizip counts down from the placeholder it would read on past
    // the entry's size: no further than that, as where it knows the size.
    const unsigned int limit =
        recorded.crc_ours && known && recorded.size < capacity ? recorded.size : capacity;
    // A stored entry goes from the archive straight into the buffer; the
    // bytes handed out and the bytes read from the archive are minizip's.
    const uint64_t wanted = smaller(capacity, recorded.size);
    const uint64_t delivered = smaller(wanted, recorded.compressed);
    const uint64_t tail = minizip_reads(wanted, recorded.compressed) - delivered;
    std::unique_ptr<char[]> scratch;
    if (recorded.straight && tail > 0) scratch.reset(new (std::nothrow) char[tail]);
    // Without memory for the rest of minizip's block, minizip does the work.
    const bool straight = recorded.straight && (tail == 0 || scratch);
    unsigned int total = 0;
    if (straight) {
        if (!ReadStored(recorded, 0, buffer, delivered, wanted, scratch.get()))
            throw ZipException(kReadError);
        total = static_cast<unsigned int>(delivered);
    }
    while (!straight) {
        unsigned int request = limit - total;
        if (request > kMaxRequest) request = kMaxRequest;
        const int got = unzReadCurrentFile(handle_, buffer + total, request);
        if (got < 0) throw ZipException(kReadError);
        if (got == 0) break;
        total += static_cast<unsigned int>(got);
    }
    // minizip checks the CRC-32 only when every recorded byte arrived: a
    // Deflate stream that ends early would otherwise pass as success.
    if (known && total < capacity && total < recorded.size) throw ZipException(kReadError);
    CloseEntry();
    // Where minizip compares no CRC-32 the reader does, once the whole entry
    // is in the buffer: all its known size, or, when the size is unknown, what
    // came before the stream ended short of a full buffer.
    const bool whole = known ? total == recorded.size : total < capacity;
    if ((recorded.crc_ours || straight) && whole && crc_over(buffer, total) != recorded.crc)
        throw ZipException(kCrcError);
    return total;
}

void UnzipperImpl::ExtractFile(const std::string& entryName, const std::string& outputPath) {
    const std::unique_ptr<char[]> chunk(new char[kChunk]);
    const Recorded recorded = OpenEntry(entryName);
    const bool known = recorded.size != kPlaceholder;
    // Opening the archive itself for writing would truncate it before the
    // entry is read: both would be lost.
    if (archive_.IsNamedBy(outputPath)) throw ZipException(kCannotCreateOutput);
    // Binary mode: a text-mode stream would rewrite line feeds on Windows.
    FILE* out = fopen(outputPath.c_str(), "wb");
    if (out == 0) throw ZipException(kCannotCreateOutput);
    // A stored entry is read straight into the chunk, as minizip would hand
    // it out 64 KiB at a time. The rest of minizip's last block fits behind
    // the last piece: every piece but the last is a whole chunk.
    const uint64_t delivered = smaller(recorded.size, recorded.compressed);
    unsigned long long total = 0;
    uLong crc = crc32(0, Z_NULL, 0);  // checked here where minizip does not
    for (;;) {
        unsigned int request = kChunk;
        // No further than the known size, as in ExtractData.
        if (recorded.crc_ours && known && recorded.size - total < request)
            request = static_cast<unsigned int>(recorded.size - total);
        int got;
        if (recorded.straight) {
            const uint64_t piece = smaller(kChunk, delivered - total);
            got = piece == 0 || ReadStored(recorded, total, chunk.get(), piece, recorded.size,
                                           chunk.get() + piece)
                      ? static_cast<int>(piece)
                      : -1;
        } else {
            got = unzReadCurrentFile(handle_, chunk.get(), request);
        }
        if (got < 0) {
            fclose(out);
            throw ZipException(kReadError);
        }
        if (got == 0) break;
        if (fwrite(chunk.get(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
            fclose(out);
            throw ZipException(kWriteOutputError);
        }
        total += static_cast<unsigned int>(got);
        if (recorded.crc_ours || recorded.straight)
            crc = crc_of(crc, chunk.get(), static_cast<unsigned int>(got));
    }
    if (fclose(out) != 0) throw ZipException(kWriteOutputError);
    if (known && total < recorded.size) throw ZipException(kReadError);
    CloseEntry();
    if ((recorded.crc_ours || recorded.straight) && crc != recorded.crc)
        throw ZipException(kCrcError);
}

void UnzipperImpl::ExtractTo(const std::string&, EntrySink&) {
    throw ZipException(kUnknownError);  // not yet
}

std::vector<EntryInfo> UnzipperImpl::Entries() { throw ZipException(kUnknownError); }  // not yet

void UnzipperImpl::ExtractEntryTo(unsigned int, EntrySink&) {
    throw ZipException(kUnknownError);  // not yet
}

}  // namespace pakton_ns
}  // namespace qarv
