// The archive writer: minizip's zip functions over the host file service.
#ifndef PAKTON_ZIPPER_IMPL_HPP
#define PAKTON_ZIPPER_IMPL_HPP

#include <minizip/zip.h>

#include <string>

#include "pakton.hpp"
#include "write_coalescing_io.hpp"

namespace qarv {
namespace pakton_ns {

// minizip writes a 32-bit size of 0xFFFFFFFF as the Zip64 marker, with the
// real size in an extra field and the local header's sizes left at 0, which
// readers refuse: an entry of exactly this many bytes cannot be written.
const unsigned int kZip64MarkerSize = 0xFFFFFFFFu;

class ZipperImpl : public Zipper {
public:
    // Creates the archive at archivePath; throws "Cannot create file.".
    ZipperImpl(const std::string& archivePath, const std::string& reserved);
    // Writes the central directory and closes the archive unless Finish did;
    // never throws.
    ~ZipperImpl() override;

    void AddData(const char* data, unsigned int size, const std::string& entryName,
                 bool store) override;
    void AddFile(const std::string& diskPath, const std::string& entryName) override;
    void AddFrom(EntrySource& source, const std::string& entryName, bool store) override;
    void Finish() override;

private:
    // What the writer may still do.
    enum State {
        kWriting,   // it takes entries
        kFailed,    // a write failed: the archive may disagree with its records
        kFinished,  // Finish has closed the archive
    };

    // The check every adding call makes first: throws "Archive already
    // finished." or "Archive damaged by an earlier failed write." unless the
    // writer takes entries.
    void CheckUsable() const;
    // Marks the writer failed and throws message.
    [[noreturn]] void Fail(const char* message);

    State state_;
    CoalescingWriteFile file_;  // the archive's file, from handle_'s open to its close
    zlib_filefunc_def table_;
    zipFile handle_;
    // Entries started so far: minizip writes no Zip64 records, so an archive
    // must stay within 65,535 entries to be read by other tools.
    unsigned long entries_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ZIPPER_IMPL_HPP
