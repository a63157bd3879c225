// Adding a whole disk file, read through the host file service.
#include <memory>
#include <string>

#include "host_file_service.h"
#include "zipper_impl.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

// The fixed messages of AddFile's own failures; the open error carries the
// host's report between the two parts.
const char kOpenErrorStart[] = "qarv::pakton_ns::ZipperImpl::AddFile: Cannot open file. (";
const char kOpenErrorEnd[] = ")";
const char kSeekEndError[] = "Cannot seek end of file.";
const char kSeekStartError[] = "Cannot seek beginning of file.";
const char kDiskReadError[] = "Error reading file from disk.";
const char kDiskCloseError[] = "Error closing file.";

// Closes the disk file on the ways out that throw; a failing close there is
// disposed of and ignored, so that the caller sees the first error.
class OpenDiskFile {
public:
    explicit OpenDiskFile(DnfsHandle file) : file_(file) {}
    ~OpenDiskFile() {
        if (file_ == 0) return;
        ErrorReport* report = 0;
        dnfs_Close(file_, &report);
        dnrp_DisposeReport(&report);
    }
    // Hands the file over for its ordinary close.
    DnfsHandle release() {
        DnfsHandle file = file_;
        file_ = 0;
        return file;
    }

private:
    OpenDiskFile(const OpenDiskFile&);
    OpenDiskFile& operator=(const OpenDiskFile&);
    DnfsHandle file_;
};

// Disposes of a report on every way out, also when composing a message
// runs out of memory.
class ReportHolder {
public:
    ReportHolder() : report_(0) {}
    ~ReportHolder() { dnrp_DisposeReport(&report_); }
    ErrorReport** address() { return &report_; }
    bool failed() const { return report_ != 0; }
    const char* text() const { return report_->message; }
    void dispose() { dnrp_DisposeReport(&report_); }

private:
    ReportHolder(const ReportHolder&);
    ReportHolder& operator=(const ReportHolder&);
    ErrorReport* report_;
};

}  // namespace

void ZipperImpl::AddFile(const std::string& diskPath, const std::string& entryName) {
    ReportHolder report;
    DnfsHandle file = dnfs_Open(diskPath.c_str(), "r", report.address());
    if (report.failed()) {
        std::string message = kOpenErrorStart;
        message += report.text();
        message += kOpenErrorEnd;
        report.dispose();
        throw ZipException(message);
    }
    OpenDiskFile open(file);

    // The host refuses a seek whose position does not fit in 32 bits, so a
    // file of 4 GiB or more fails here instead of being cut short; one of
    // 4 GiB - 1 would be an entry of the Zip64 marker's size.
    const uint32_t size = dnfs_Seek(file, 0, DNFS_SEEK_END, report.address());
    if (report.failed() || size == kZip64MarkerSize) {
        report.dispose();
        throw ZipException(kSeekEndError);
    }
    dnfs_Seek(file, 0, DNFS_SEEK_SET, report.address());
    if (report.failed()) {
        report.dispose();
        throw ZipException(kSeekStartError);
    }

    std::unique_ptr<char[]> buffer(new char[size]);
    const uint32_t got = dnfs_ReadSeq(file, buffer.get(), size, report.address());
    // The size came from a seek to the end, which says 0 or too little for
    // files such as /proc's, devices and pipes: one byte more that arrives
    // means the file goes on, and an entry cut at the size would pass for it.
    char beyond;
    if (got != size || report.failed() || dnfs_ReadSeq(file, &beyond, 1, report.address()) != 0 ||
        report.failed()) {
        report.dispose();
        throw ZipException(kDiskReadError);
    }
    AddData(buffer.get(), size, entryName, false);
    buffer.reset();

    dnfs_Close(open.release(), report.address());
    if (report.failed()) {
        report.dispose();
        throw ZipException(kDiskCloseError);
    }
}

}  // namespace pakton_ns
}  // namespace qarv
