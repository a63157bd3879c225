#include "unzipper_impl.hpp"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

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

// crc carried on over size more bytes.
uLong crc_of(uLong crc, const char* data, unsigned int size) {
    return crc32(crc, reinterpret_cast<const Bytef*>(data), size);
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
    return Recorded{static_cast<uLong>(record.uncompressed_size), static_cast<uLong>(record.crc)};
}

void UnzipperImpl::CloseEntry() {
    const int status = unzCloseCurrentFile(handle_);
    if (status == UNZ_CRCERROR) throw ZipException(kCrcError);
    if (status != UNZ_OK) throw ZipException(kUnknownError);
}

unsigned int UnzipperImpl::ExtractData(const std::string& entryName, char* buffer,
                                       unsigned int capacity) {
    const Recorded recorded = OpenEntry(entryName);
    unsigned int total = 0;
    for (;;) {
        unsigned int request = capacity - total;
        if (request > kMaxRequest) request = kMaxRequest;
        const int got = unzReadCurrentFile(handle_, buffer + total, request);
        if (got < 0) throw ZipException(kReadError);
        if (got == 0) break;
        total += static_cast<unsigned int>(got);
    }
    // minizip checks the CRC-32 only when every recorded byte arrived: a
    // Deflate stream that ends early would otherwise pass as success.
    if (recorded.size != kSizeUnknown && total < capacity && total < recorded.size)
        throw ZipException(kReadError);
    CloseEntry();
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
    unsigned long long total = 0;
    uLong crc = crc32(0, Z_NULL, 0);  // checked here where minizip does not
    for (;;) {
        const int got = unzReadCurrentFile(handle_, chunk.get(), kChunk);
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
        if (recorded.size == kSizeUnknown)
            crc = crc_of(crc, chunk.get(), static_cast<unsigned int>(got));
    }
    if (fclose(out) != 0) throw ZipException(kWriteError);
    if (recorded.size != kSizeUnknown && total < recorded.size) throw ZipException(kReadError);
    CloseEntry();
    if (recorded.size == kSizeUnknown && crc != recorded.crc) throw ZipException(kCrcError);
}

}  // namespace pakton_ns
}  // namespace qarv
