#include "entry_writer.hpp"

#include <string.h>
#include <zlib.h>

#include <new>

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

EntryWriter::EntryWriter(zipFile archive, CoalescingWriteFile& file, const std::string& name,
                         bool store, unsigned long& entries, WholeDeflater& whole)
    : archive_(archive), file_(file), name_(name.c_str()), store_(store), entries_(entries),
      compressor_(), whole_(whole), holding_(!store && whole_deflate_built_in()), held_(0),
      held_size_(0), text_(false), crc_(0), size_(0), started_(false), closed_(false),
      write_failed_(false), error_(kWriteError) {
    if (entries_ >= kMaxEntries || strlen(name_) > kMaxName) throw ZipException(kCreateError);
    if (!store && !holding_) compressor_.reset(new ZlibDeflater());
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
    info.internal_fa = (compressor_ ? compressor_->Text() : text_) ? 1 : 0;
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

bool EntryWriter::PutWhole(const char* data, uint32_t size) noexcept {
    // The CRC-32 and the sizes are known: the archive's file writes the
    // header with them and the data straight from here. Where it cannot (a
    // name longer than it collects), minizip is given the data.
    const bool announced = !started_ && file_.Announce(data, size, crc_, size_);
    if (!started_ && !Start()) {
        file_.EndAnnounce();
        return false;
    }
    if (announced && file_.HeaderAnnounced()) {
        if (file_.WriteAnnounced()) return true;
        error_ = kWriteError;
        write_failed_ = true;
        return false;
    }
    file_.EndAnnounce();
    return Put(data, size);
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

void EntryWriter::Count(const char* data, uint32_t size) {
    if (static_cast<uint64_t>(size_) + size >= kZip64MarkerSize) throw ZipException(kWriteError);
    crc_ = crc32_of(crc_, data, size);
    size_ += size;
}

void EntryWriter::ToZlib() {
    holding_ = false;
    compressor_.reset(new ZlibDeflater());
    const bool taken = held_size_ == 0 || compressor_->Add(held_, held_size_, *this);
    held_ = 0;
    held_size_ = 0;
    held_copy_.reset();
    if (!taken) throw ZipException(error_);
}

bool EntryWriter::WriteWhole() {
    // Empty content is zlib's two bytes of an empty final block, as it was.
    if (held_size_ == 0) return false;
    size_t out_size = 0;
    file_.ReserveAnnounce();
    if (!whole_.Compress(held_, held_size_, &compressed_, &out_size)) return false;
    // The output of content within kWholeDataBound keeps to 32 bits.
    holding_ = false;
    text_ = judged_text(held_, held_size_);
    held_ = 0;
    held_copy_.reset();
    if (!PutWhole(compressed_.get(), static_cast<uint32_t>(out_size))) throw ZipException(error_);
    return true;
}

void EntryWriter::Add(const char* data, uint32_t size) {
    if (size == 0) return;
    Count(data, size);
    if (holding_ && held_size_ == 0 && size <= kWholeBound) {
        // The first piece is held, in case it is the whole content.
        held_copy_.reset(new (std::nothrow) char[size]);
        if (held_copy_) {
            memcpy(held_copy_.get(), data, size);
            held_ = held_copy_.get();
            held_size_ = size;
            return;
        }
    }
    if (holding_) ToZlib();
    if (!(compressor_ ? compressor_->Add(data, size, *this) : Put(data, size)))
        throw ZipException(error_);
}

void EntryWriter::AddWhole(const char* data, uint32_t size) {
    if (store_ && size > 0 && size_ == 0) {
        file_.ReserveAnnounce();
        Count(data, size);
        if (!PutWhole(data, size)) throw ZipException(error_);
        return;
    }
    if (!holding_ || held_size_ != 0 || size > kWholeDataBound) return Add(data, size);
    Count(data, size);
    held_ = data;
    held_size_ = size;
}

void EntryWriter::Finish() {
    if (holding_ && !WriteWhole()) ToZlib();
    if (compressor_ && !compressor_->Finish(*this)) throw ZipException(error_);
    if (!started_ && !Start()) throw ZipException(error_);  // stored and empty
    closed_ = true;
    if (zipCloseFileInZipRaw(archive_, size_, crc_) != ZIP_OK) throw ZipException(kCloseError);
}

}  // namespace pakton_ns
}  // namespace qarv
