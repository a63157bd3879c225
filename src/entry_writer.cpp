#include "entry_writer.hpp"

#include <string.h>
#include <zlib.h>

#include "zipper_impl.hpp"
#include "zlib_deflater.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

const char* const kCreateError = messages::kCannotCreateEntry;
const char* const kWriteError = messages::kCannotWriteEntry;
const char* const kCloseError = messages::kCannotCloseEntry;

// minizip writes no Zip64 records, so an archive must stay within 65,535
// entries to be read by other tools; names and their lengths have 16 bits.
const unsigned long kMaxEntries = 65535;
const size_t kMaxName = 0xFFFF;

}  // namespace

EntryWriter::EntryWriter(zipFile archive, const std::string& name, bool store,
                         unsigned long& entries)
    : archive_(archive), name_(name.c_str()), store_(store), entries_(entries), compressor_(),
      crc_(crc32(0, Z_NULL, 0)), size_(0), started_(false), closed_(false), write_failed_(false),
      error_(kWriteError) {
    if (entries_ >= kMaxEntries || strlen(name_) > kMaxName) throw ZipException(kCreateError);
    if (!store) compressor_.reset(new ZlibDeflater());
}

EntryWriter::~EntryWriter() {
    if (!started_ || closed_) return;
    // Ending the stream lets every reader go through the data to the CRC-32
    // check, which then fails; after a failed write the data is lost anyway.
    if (compressor_ && !write_failed_) compressor_->Finish(*this);
    zipCloseFileInZipRaw(archive_, size_, ~crc_ & 0xFFFFFFFFu);
}

bool EntryWriter::Start() noexcept {
    zip_fileinfo info;
    memset(&info, 0, sizeof info);
    // minizip makes a date from tmz_date when dosDate is 0; with the month
    // as -1 it comes out as 0 too, as for an entry without file info.
    info.tmz_date.tm_mon = static_cast<uInt>(-1);
    // minizip marks a deflated entry as text when deflate judged it so.
    info.internal_fa = compressor_ && compressor_->Text() ? 1 : 0;
    const int method = store_ ? 0 : Z_DEFLATED;
    const int level = store_ ? 0 : Z_DEFAULT_COMPRESSION;  // for the flags only
    if (zipOpenNewFileInZip2(archive_, name_, &info, 0, 0, 0, 0, "", method, level, 1) != ZIP_OK) {
        error_ = kCreateError;
        return false;
    }
    started_ = true;
    ++entries_;
    return true;
}

bool EntryWriter::Put(const char* data, uint32_t size) noexcept {
    if (!started_ && !Start()) return false;
    if (zipWriteInFileInZip(archive_, data, size) != ZIP_OK) {
        error_ = kWriteError;
        write_failed_ = true;
        return false;
    }
    return true;
}

void EntryWriter::Add(const char* data, uint32_t size) {
    if (size == 0) return;
    if (static_cast<uint64_t>(size_) + size >= kZip64MarkerSize) throw ZipException(kWriteError);
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), size);
    size_ += size;
    if (!(compressor_ ? compressor_->Add(data, size, *this) : Put(data, size)))
        throw ZipException(error_);
}

void EntryWriter::Finish() {
    if (compressor_ && !compressor_->Finish(*this)) throw ZipException(error_);
    if (!started_ && !Start()) throw ZipException(error_);  // stored and empty
    closed_ = true;
    if (zipCloseFileInZipRaw(archive_, size_, crc_) != ZIP_OK) throw ZipException(kCloseError);
}

}  // namespace pakton_ns
}  // namespace qarv
