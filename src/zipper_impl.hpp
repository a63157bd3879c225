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
    // Writes the central directory and closes the archive; never throws.
    ~ZipperImpl() override;

    void AddData(const char* data, unsigned int size, const std::string& entryName,
                 bool store) override;
    void AddFile(const std::string& diskPath, const std::string& entryName) override;
    void AddFrom(EntrySource& source, const std::string& entryName, bool store) override;
    void Finish() override;

private:
    // Throws when the writer takes no more entries.
    void CheckUsable();

    CoalescingWriteFile file_;  // the archive's file, from handle_'s open to its close
    zlib_filefunc_def table_;
    zipFile handle_;
    unsigned long entries_;  // started so far (entry_writer.hpp keeps the limit)
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ZIPPER_IMPL_HPP
