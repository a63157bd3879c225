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
    : handle_(0), entries_(0) {
    fill_write_coalescing_filefunc(&table_, &file_);
    handle_ = zipOpen2(archivePath.c_str(), APPEND_STATUS_CREATE, 0, &table_);
    if (handle_ == 0) throw ZipException(kArchiveCreateError);
}

ZipperImpl::~ZipperImpl() { zipClose(handle_, ""); }

void ZipperImpl::AddData(const char* data, unsigned int size, const std::string& entryName,
                         bool store) {
    if (entries_ >= kMaxEntries || size == kZip64MarkerSize) throw ZipException(kCreateError);
    const int method = store ? 0 : Z_DEFLATED;
    const int level = store ? 0 : Z_DEFAULT_COMPRESSION;
    if (zipOpenNewFileInZip3(handle_, entryName.c_str(), 0, 0, 0, 0, 0, "", method, level, 0,
                             kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY, 0, 0) != ZIP_OK)
        throw ZipException(kCreateError);
    ++entries_;
    if (zipWriteInFileInZip(handle_, data, size) != ZIP_OK) throw ZipException(kWriteError);
    if (zipCloseFileInZip(handle_) != ZIP_OK) throw ZipException(kCloseError);
}

void ZipperImpl::AddFrom(EntrySource&, const std::string&, bool) {
    throw ZipException(messages::kUnknownError);  // not yet
}

void ZipperImpl::Finish() { throw ZipException(messages::kUnknownError); }  // not yet

}  // namespace pakton_ns
}  // namespace qarv
