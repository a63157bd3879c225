// Adding a whole disk file, read through the host file service piece by piece.
#include <memory>
#include <string>

#include "entry_writer.hpp"
#include "file_kind.hpp"
#include "host_file.hpp"
#include "zipper_impl.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

// The fixed messages of AddFile's own failures; the open error carries the
// host's report between the two parts.
const char* const kOpenErrorStart = messages::kAddFileOpenStart;
const char* const kOpenErrorEnd = messages::kAddFileOpenEnd;
const char* const kSeekEndError = messages::kCannotSeekEnd;
const char* const kSeekStartError = messages::kCannotSeekBeginning;
const char* const kDiskReadError = messages::kDiskReadError;
const char* const kDiskCloseError = messages::kCannotCloseFile;
const char* const kNotRegularFile = messages::kNotRegularFile;

// The most read from the disk file at a time.
const uint32_t kPieceSize = 64 * 1024;

// Closes the disk file on the ways out that throw; a failing close there is
// ignored, so that the caller sees the first error.
class OpenDiskFile {
public:
    explicit OpenDiskFile(DnfsHandle file) : file_(file) {}
    ~OpenDiskFile() {
        if (file_ != 0) host_close(file_, 0);
    }
    OpenDiskFile(const OpenDiskFile&) = delete;
    OpenDiskFile& operator=(const OpenDiskFile&) = delete;
    // Hands the file over for its ordinary close.
    DnfsHandle release() {
        DnfsHandle file = file_;
        file_ = 0;
        return file;
    }

private:
    DnfsHandle file_;
};

}  // namespace

void ZipperImpl::AddFile(const std::string& diskPath, const std::string& entryName) {
    CheckUsable();
    // Refused before the host opens it: the open or a read could wait for
    // ever (a pipe), or a read go on for ever (a device).
    if (names_other_than_a_file(diskPath)) throw ZipException(kNotRegularFile);
    DnfsHandle file;
    {
        HostReport report;  // disposed of also when composing the message throws
        file = host_open(diskPath.c_str(), "r", &report);
        if (report.Failed()) {
            std::string message = kOpenErrorStart;
            message += report.Text();
            message += kOpenErrorEnd;
            report.Clear();
            throw ZipException(message);
        }
    }
    OpenDiskFile open(file);

    // The host refuses a seek whose position does not fit in 32 bits, so a
    // file of 4 GiB or more fails here instead of being cut short; one of
    // 4 GiB - 1 would be an entry of the Zip64 marker's size.
    uint32_t size = 0;
    if (!host_seek(file, 0, DNFS_SEEK_END, &size) || size == kZip64MarkerSize)
        throw ZipException(kSeekEndError);
    if (!host_seek(file, 0, DNFS_SEEK_SET, 0)) throw ZipException(kSeekStartError);

    // The file goes into the entry piece by piece as it is read; a read
    // that fails or comes up short gives the entry up (entry_writer.hpp).
    std::unique_ptr<char[]> piece(new char[kPieceSize]);
    bool reported = false;
    WriteEntry([&] {
        EntryWriter entry(handle_, entryName, false, entries_);
        for (uint32_t left = size; left > 0;) {
            const uint32_t asked = left < kPieceSize ? left : kPieceSize;
            if (host_read(file, piece.get(), asked, &reported) != asked || reported)
                throw ZipException(kDiskReadError);
            entry.Add(piece.get(), asked);
            left -= asked;
        }
        // The size came from a seek to the end, which says 0 or too little
        // for files such as /proc's, devices and pipes, and a file may grow
        // while it is read: one byte more that arrives means the file goes
        // on, and an entry cut at the size would pass for it.
        char beyond;
        if (host_read(file, &beyond, 1, &reported) != 0 || reported)
            throw ZipException(kDiskReadError);
        entry.Finish();
    });

    host_close(open.release(), &reported);
    if (reported) throw ZipException(kDiskCloseError);
}

}  // namespace pakton_ns
}  // namespace qarv
