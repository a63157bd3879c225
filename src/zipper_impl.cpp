#include "zipper_impl.hpp"

#include <zlib.h>

#include "write_coalescing_io.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

// The fixed messages of the writer's failures.
const char* const kArchiveCreateError = messages::kCannotCreateFile;
const char* const kCreateError = messages::kCannotCreateEntry;
const char* const kWriteError = messages::kCannotWriteEntry;
const char* const kCloseError = messages::kCannotCloseEntry;
const char* const kFinishError = messages::kCannotFinishArchive;
const char* const kFinishedError = messages::kArchiveFinished;
const char* const kFailedError = messages::kWriterFailed;

const unsigned long kMaxEntries = 65535;

// A raw Deflate stream (no zlib header or trailer), as ZIP stores it.
const int kRawWindowBits = -MAX_WBITS;
const int kMemoryLevel = 8;

}  // namespace

boost::shared_ptr<Zipper> Zipper::CreateZipFile(const std::string& archivePath,
                                                const std::string& reserved) {
    return boost::shared_ptr<Zipper>(new ZipperImpl(archivePath, reserved));
}

ZipperImpl::ZipperImpl(const std::string& archivePath, const std::string&)
    : state_(kWriting), handle_(0), entries_(0) {
    fill_write_coalescing_filefunc(&table_, &file_);
    handle_ = zipOpen2(archivePath.c_str(), APPEND_STATUS_CREATE, 0, &table_);
    if (handle_ == 0) throw ZipException(kArchiveCreateError);
    // minizip asks where the new file starts and never uses the answer.
    file_.Forget();
}

ZipperImpl::~ZipperImpl() {
    if (state_ != kFinished) zipClose(handle_, "");
}

void ZipperImpl::CheckUsable() const {
    if (state_ == kFinished) throw ZipException(kFinishedError);
    if (state_ == kFailed) throw ZipException(kFailedError);
}

void ZipperImpl::Fail(const char* message) {
    state_ = kFailed;
    throw ZipException(message);
}

void ZipperImpl::AddData(const char* data, unsigned int size, const std::string& entryName,
                         bool store) {
    CheckUsable();
    // Refused before anything is written: the writer stays as it was.
    if (entries_ >= kMaxEntries || size == kZip64MarkerSize) throw ZipException(kCreateError);
    const int method = store ? 0 : Z_DEFLATED;
    const int level = store ? 0 : Z_DEFAULT_COMPRESSION;
    if (zipOpenNewFileInZip3(handle_, entryName.c_str(), 0, 0, 0, 0, 0, "", method, level, 0,
                             kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY, 0, 0) != ZIP_OK) {
        // minizip's own refusals (a long name, its memory) write nothing.
        if (file_.Failed()) Fail(kCreateError);
        throw ZipException(kCreateError);
    }
    ++entries_;
    if (zipWriteInFileInZip(handle_, data, size) != ZIP_OK) Fail(kWriteError);
    // minizip loses a failed write while it finishes the Deflate stream; the
    // file remembers it.
    if (zipCloseFileInZip(handle_) != ZIP_OK || file_.Failed()) Fail(kCloseError);
}

void ZipperImpl::AddFrom(EntrySource&, const std::string&, bool) {
    CheckUsable();
    throw ZipException(messages::kUnknownError);  // not yet
}

void ZipperImpl::Finish() {
    if (state_ == kFinished) throw ZipException(kFinishedError);
    // A failed writer still writes the central directory, so that the entries
    // before the failure stay readable; it reports the failure all the same.
    const bool failed = state_ == kFailed;
    state_ = kFinished;
    const int result = zipClose(handle_, "");
    handle_ = 0;
    if (result != ZIP_OK || failed || file_.Failed()) throw ZipException(kFinishError);
}

}  // namespace pakton_ns
}  // namespace qarv
