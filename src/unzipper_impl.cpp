#include "unzipper_impl.hpp"

#include <stdio.h>
#include <zlib.h>

#include <memory>

namespace qarv {
namespace pakton_ns {

namespace {

const char kReadError[] = "Error while reading file from archive.";
const char kWriteError[] = "Error writing output file.";

// unzReadCurrentFile returns its count as an int: requests are kept well
// below 2 GiB so that a count never comes back negative.
const unsigned int kMaxRequest = 1u << 30;

// The Zip64 placeholder: the real size is in an extra field that minizip on
// LP64 platforms does not read, so the recorded size is unknown.
const uLong kSizeUnknown = 0xFFFFFFFFul;

// The chunk ExtractFile moves through; one fwrite per chunk. On the heap: a
// thread of a 32-bit Windows host may have a small stack.
const unsigned int kChunk = 64 * 1024;

bool is_readable_entry(const unz_file_info64& info) {
    const bool encrypted = (info.flag & 1u) != 0;
    const bool known_method = info.compression_method == 0 ||
                              info.compression_method == Z_DEFLATED;
    return !encrypted && known_method;
}

}  // namespace

boost::shared_ptr<Unzipper> Unzipper::OpenFile(const std::string& archivePath,
                                               const std::string& reserved) {
    return boost::shared_ptr<Unzipper>(new UnzipperImpl(archivePath, reserved));
}

UnzipperImpl::UnzipperImpl(const std::string& archivePath, const std::string&)
    : handle_(0) {
    zlib_filefunc_def table;
    fill_read_ahead_filefunc(&table, &file_);
    table_ = table;
    handle_ = unzOpen2(archivePath.c_str(), &table_);
    if (handle_ == 0) throw ZipException("Cannot open file.");
}

UnzipperImpl::~UnzipperImpl() {
    unzClose(handle_);
}

uLong UnzipperImpl::OpenEntry(const std::string& entryName) {
    // minizip's case-insensitive walk from the first record, answered from
    // what earlier lookups read where it can. A failed host read changes the
    // outcome of the lookup it happens in, and of no later one.
    if (index_.Locate(handle_, entryName.c_str()) != UNZ_OK)
        throw ZipException("File not found in archive");
    // minizip would hand out the ciphertext of an encrypted entry, and the raw
    // bytes of one compressed by a method it cannot inflate, as content. The
    // entry's record is read through the index, which takes this reading as
    // the second one a freshly walked record needs.
    unz_file_info64 info;
    if (index_.ReadCurrent(handle_, &info) != UNZ_OK ||
        !is_readable_entry(info)) {
        unzCloseCurrentFile(handle_);  // an entry an earlier failure left open
        throw ZipException("Found file in archive, but could not open it.");
    }
    if (unzOpenCurrentFile(handle_) != UNZ_OK)
        throw ZipException("Found file in archive, but could not open it.");
    return static_cast<uLong>(info.uncompressed_size);  // as unzGetCurrentFileInfo gives it
}

void UnzipperImpl::CloseEntry() {
    const int status = unzCloseCurrentFile(handle_);
    if (status == UNZ_CRCERROR) throw ZipException("CRC error reading file from archive.");
    if (status != UNZ_OK) throw ZipException("Unknown error");
}

unsigned int UnzipperImpl::ExtractData(const std::string& entryName, char* buffer,
                                       unsigned int capacity) {
    const uLong recorded = OpenEntry(entryName);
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
    if (recorded != kSizeUnknown && total < capacity && total < recorded)
        throw ZipException(kReadError);
    CloseEntry();
    return total;
}

void UnzipperImpl::ExtractFile(const std::string& entryName, const std::string& outputPath) {
    const std::unique_ptr<char[]> chunk(new char[kChunk]);
    const uLong recorded = OpenEntry(entryName);
    // Binary mode: a text-mode stream would rewrite line feeds on Windows.
    FILE* out = fopen(outputPath.c_str(), "wb");
    if (out == 0) throw ZipException("Cannot create output file.");
    unsigned long long total = 0;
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
    }
    if (fclose(out) != 0) throw ZipException(kWriteError);
    if (recorded != kSizeUnknown && total < recorded) throw ZipException(kReadError);
    CloseEntry();
}

}  // namespace pakton_ns
}  // namespace qarv
