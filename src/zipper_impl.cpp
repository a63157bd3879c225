#include "zipper_impl.hpp"

#include <memory>

#include "entry_writer.hpp"
#include "write_coalescing_io.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

const char* const kArchiveCreateError = messages::kCannotCreateFile;
const char* const kCreateError = messages::kCannotCreateEntry;
const char* const kWriteError = messages::kCannotWriteEntry;

// The most AddFrom asks its source for at a time.
const unsigned int kPieceSize = 64 * 1024;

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
    if (size == kZip64MarkerSize) throw ZipException(kCreateError);
    EntryWriter entry(handle_, entryName, store, entries_);
    entry.Add(data, size);
    entry.Finish();
}

void ZipperImpl::AddFrom(EntrySource& source, const std::string& entryName, bool store) {
    CheckUsable();
    EntryWriter entry(handle_, entryName, store, entries_);
    std::unique_ptr<char[]> piece(new char[kPieceSize]);
    for (;;) {
        const unsigned int got = source.Read(piece.get(), kPieceSize);
        if (got == 0) break;
        if (got > kPieceSize) throw ZipException(kWriteError);  // bytes past the buffer
        entry.Add(piece.get(), got);
    }
    entry.Finish();
}

void ZipperImpl::CheckUsable() {}

void ZipperImpl::Finish() { throw ZipException(messages::kUnknownError); }  // not yet

}  // namespace pakton_ns
}  // namespace qarv
