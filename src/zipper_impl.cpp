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
const char* const kFinishError = messages::kCannotFinishArchive;
const char* const kFinishedError = messages::kArchiveFinished;
const char* const kFailedError = messages::kWriterFailed;

// The most AddFrom asks its source for at a time.
const unsigned int kPieceSize = 64 * 1024;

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
    if (state_ != kFinished) CloseArchive();
}

int ZipperImpl::CloseArchive() {
    // zipClose's writes are the central directory, which gets the sizes
    // of the entries whose data went straight to the host.
    file_.BeginDirectory();
    return zipClose(handle_, "");
}

void ZipperImpl::CheckUsable() const {
    if (state_ == kFinished) throw ZipException(kFinishedError);
    if (state_ == kFailed || file_.Failed()) throw ZipException(kFailedError);
}

void ZipperImpl::Fail(const char* message) {
    state_ = kFailed;
    throw ZipException(message);
}

void ZipperImpl::AddData(const char* data, unsigned int size, const std::string& entryName,
                         bool store) {
    CheckUsable();
    // Refused before anything is written: the writer stays as it was.
    if (size == kZip64MarkerSize) throw ZipException(kCreateError);
    WriteEntry([&] {
        EntryWriter entry(handle_, file_, entryName, store, entries_, deflater_);
        entry.AddWhole(data, size);
        entry.Finish();
    });
}

void ZipperImpl::AddFrom(EntrySource& source, const std::string& entryName, bool store) {
    CheckUsable();
    WriteEntry([&] {
        EntryWriter entry(handle_, file_, entryName, store, entries_, deflater_);
        std::unique_ptr<char[]> piece(new char[kPieceSize]);
        for (;;) {
            const unsigned int got = source.Read(piece.get(), kPieceSize);
            if (got == 0) break;
            if (got > kPieceSize) throw ZipException(kWriteError);  // bytes past the buffer
            entry.Add(piece.get(), got);
        }
        entry.Finish();
    });
}

void ZipperImpl::Finish() {
    if (state_ == kFinished) throw ZipException(kFinishedError);
    // A failed writer still writes the central directory, so that the entries
    // before the failure stay readable; it reports the failure all the same.
    const bool failed = state_ == kFailed || file_.Failed();
    state_ = kFinished;
    const int result = CloseArchive();
    handle_ = 0;
    if (result != ZIP_OK || failed || file_.Failed()) throw ZipException(kFinishError);
}

}  // namespace pakton_ns
}  // namespace qarv
