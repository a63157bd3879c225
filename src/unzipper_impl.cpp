#include "unzipper_impl.hpp"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <stdint.h>

#include <memory>
#include <new>
#include <system_error>

namespace qarv {
namespace pakton_ns {

namespace {

// The fixed messages of the reader's failures.
const char kOpenError[] = "Cannot open file.";
const char kNotFound[] = "File not found in archive";
const char kEntryOpenError[] = "Found file in archive, but could not open it.";
const char kReadError[] = "Error while reading file from archive.";
const char kCrcError[] = "CRC error reading file from archive.";
const char kUnknownError[] = "Unknown error";
const char kOutputCreateError[] = "Cannot create output file.";
const char kWriteError[] = "Error writing output file.";

// unzReadCurrentFile returns its count as an int: requests are kept well
// below 2 GiB so that a count never comes back negative.
const unsigned int kMaxRequest = 1u << 30;

// Requests this long or longer are not looked up.
const size_t kRefusedNameLength = 256;

// The Zip64 placeholder: the real size is in an extra field that minizip on
// LP64 platforms does not read, so the recorded size is unknown.
const uLong kSizeUnknown = 0xFFFFFFFFul;

// The chunk ExtractFile moves through; one fwrite per chunk. On the heap: a
// thread of a 32-bit Windows host may have a small stack.
const unsigned int kChunk = 64 * 1024;

// minizip reads an entry's data from the archive in blocks of this size
// (UNZ_BUFSIZE in unzip.c), from the data's first byte on.
const uint64_t kMinizipBlock = 16384;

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
    : handle_(0), archive_(archivePath) {
    fill_read_ahead_filefunc(&table_, &file_);
    handle_ = unzOpen2(archivePath.c_str(), &table_);
    if (handle_ == 0) throw ZipException(kOpenError);
    archive_.Identify(archivePath);
    // unzOpen2's last seek from the beginning went to the first central
    // record: lookups then read the directory from memory, however many.
    file_.HoldDirectory();
}

UnzipperImpl::~UnzipperImpl() { unzClose(handle_); }

UnzipperImpl::Recorded UnzipperImpl::OpenEntry(const std::string& entryName) {
    // minizip's case-insensitive walk from the first record, answered from
    // what earlier lookups read where it can. A failed host read changes the
    // outcome of the lookup it happens in, and of no later one.
    // The header still promises that names of 256 bytes or more are never
    // found, although the index finds names of every length.
    if (strlen(entryName.c_str()) >= kRefusedNameLength) throw ZipException(kNotFound);
    EntryRecord record;
    const int found = index_.Locate(handle_, entryName.c_str(), &record);
    if (found == NameIndex::kOutOfMemory) throw std::bad_alloc();
    if (found != UNZ_OK) throw ZipException(kNotFound);
    // minizip would hand out the ciphertext of an encrypted entry, and the raw
    // bytes of one compressed by a method it cannot inflate, as content.
    const bool encrypted = (record.flag & 1u) != 0;
    if (encrypted || (record.compression_method != 0 && record.compression_method != Z_DEFLATED)) {
        unzCloseCurrentFile(handle_);  // an entry an earlier failure left open
        throw ZipException(kEntryOpenError);
    }
    if (unzOpenCurrentFile(handle_) != UNZ_OK) throw ZipException(kEntryOpenError);
    // As unzGetCurrentFileInfo gives them.
    return Recorded{static_cast<uLong>(record.uncompressed_size), static_cast<uLong>(record.crc),
                    static_cast<uLong>(record.compressed_size), record.compression_method == 0};
}

void UnzipperImpl::CloseEntry() {
    const int status = unzCloseCurrentFile(handle_);
    if (status == UNZ_CRCERROR) throw ZipException(kCrcError);
    if (status != UNZ_OK) throw ZipException(kUnknownError);
}

bool UnzipperImpl::ReadsStraight(const Recorded& recorded) {
    // The Zip64 placeholder leaves a size unknown; such entries take
    // minizip's own path, whose outcomes depend on it.
    return recorded.stored && recorded.size != kSizeUnknown && recorded.compressed != kSizeUnknown;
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

unsigned int UnzipperImpl::ExtractData(const std::string& entryName, char* buffer,
                                       unsigned int capacity) {
    const Recorded recorded = OpenEntry(entryName);
    // A stored entry goes from the archive straight into the buffer, where
    // minizip would copy it a byte at a time through its own; the bytes
    // handed out and the bytes read from the archive are minizip's.
    const uint64_t wanted = smaller(capacity, recorded.size);
    const uint64_t delivered = smaller(wanted, recorded.compressed);
    const uint64_t tail = minizip_reads(wanted, recorded.compressed) - delivered;
    std::unique_ptr<char[]> scratch;
    if (ReadsStraight(recorded) && tail > 0) scratch.reset(new (std::nothrow) char[tail]);
    // Without memory for the rest of minizip's block, minizip does the work.
    const bool straight = ReadsStraight(recorded) && (tail == 0 || scratch);
    unsigned int total = 0;
    if (straight) {
        if (!ReadStored(recorded, 0, buffer, delivered, wanted, scratch.get()))
            throw ZipException(kReadError);
        total = static_cast<unsigned int>(delivered);
    } else {
        for (;;) {
            unsigned int request = capacity - total;
            if (request > kMaxRequest) request = kMaxRequest;
            const int got = unzReadCurrentFile(handle_, buffer + total, request);
            if (got < 0) throw ZipException(kReadError);
            if (got == 0) break;
            total += static_cast<unsigned int>(got);
        }
    }
    // minizip checks the CRC-32 only when every recorded byte arrived: a
    // Deflate stream that ends early would otherwise pass as success.
    if (recorded.size != kSizeUnknown && total < capacity && total < recorded.size)
        throw ZipException(kReadError);
    CloseEntry();
    // minizip compares the CRC-32 of what it copied itself, once the whole
    // entry was handed out.
    if (straight && total == recorded.size && crc_over(buffer, total) != recorded.crc)
        throw ZipException(kCrcError);
    // minizip counts down from the placeholder and never reaches the end of
    // such an entry, so it compares no CRC-32. When the loop ended before the
    // buffer was full the whole entry is there to check.
    if (recorded.size == kSizeUnknown && total < capacity &&
        crc_of(crc32(0, Z_NULL, 0), buffer, total) != recorded.crc)
        throw ZipException(kCrcError);
    return total;
}

void UnzipperImpl::ExtractFile(const std::string& entryName, const std::string& outputPath) {
    const std::unique_ptr<char[]> chunk(new char[kChunk]);
    const Recorded recorded = OpenEntry(entryName);
    // Opening the archive itself for writing would truncate it before the
    // entry is read: both would be lost.
    if (archive_.IsNamedBy(outputPath)) throw ZipException(kOutputCreateError);
    // Binary mode: a text-mode stream would rewrite line feeds on Windows.
    FILE* out = fopen(outputPath.c_str(), "wb");
    if (out == 0) throw ZipException(kOutputCreateError);
    // A stored entry is read straight into the chunk, as minizip would hand
    // it out 64 KiB at a time. The rest of minizip's last block fits behind
    // the last piece: every piece but the last is a whole chunk.
    const bool straight = ReadsStraight(recorded);
    const uint64_t delivered = smaller(recorded.size, recorded.compressed);
    unsigned long long total = 0;
    uLong crc = crc32(0, Z_NULL, 0);  // checked here where minizip does not
    for (;;) {
        int got;
        if (straight) {
            const uint64_t piece = smaller(kChunk, delivered - total);
            got = piece == 0 || ReadStored(recorded, total, chunk.get(), piece, recorded.size,
                                           chunk.get() + piece)
                      ? static_cast<int>(piece)
                      : -1;
        } else {
            got = unzReadCurrentFile(handle_, chunk.get(), kChunk);
        }
        if (got < 0) {
            fclose(out);
            throw ZipException(kReadError);
        }
        if (got == 0) break;
        if (fwrite(chunk.get(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
            fclose(out);
            throw ZipException(kWriteError);
        }
        total += static_cast<unsigned int>(got);
        if (straight || recorded.size == kSizeUnknown)
            crc = crc_of(crc, chunk.get(), static_cast<unsigned int>(got));
    }
    if (fclose(out) != 0) throw ZipException(kWriteError);
    if (recorded.size != kSizeUnknown && total < recorded.size) throw ZipException(kReadError);
    CloseEntry();
    if ((straight || recorded.size == kSizeUnknown) && crc != recorded.crc)
        throw ZipException(kCrcError);
}

}  // namespace pakton_ns
}  // namespace qarv
