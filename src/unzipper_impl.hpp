// The archive reader: minizip's unzip functions over the host file service.
#ifndef PAKTON_UNZIPPER_IMPL_HPP
#define PAKTON_UNZIPPER_IMPL_HPP

#include <minizip/unzip.h>

#include <stdint.h>

#include <string>

#include "file_identity.hpp"
#include "name_index.hpp"
#include "pakton.hpp"
#include "read_ahead_io.hpp"

namespace qarv {
namespace pakton_ns {

class UnzipperImpl : public Unzipper {
public:
    // Opens the archive at archivePath; throws "Cannot open file.".
    UnzipperImpl(const std::string& archivePath, const std::string& reserved);
    ~UnzipperImpl() override;

    unsigned int ExtractData(const std::string& entryName, char* buffer,
                             unsigned int capacity) override;
    void ExtractFile(const std::string& entryName, const std::string& outputPath) override;

private:
    // What the central directory records of the entry OpenEntry opened.
    struct Recorded {
        uLong size;  // uncompressed
        uLong crc;
        uLong compressed;
        bool stored;
    };

    // Finds and opens entryName.
    Recorded OpenEntry(const std::string& entryName);
    // Closes the open entry, turning its status into the CRC or unknown error.
    void CloseEntry();
    // Whether the open entry is read straight from the archive file: stored,
    // with both sizes known.
    static bool ReadsStraight(const Recorded& recorded);
    // Reads count bytes of the archive at `at` into dst through file_;
    // false when fewer arrived or the seek failed.
    bool ReadArchive(uint64_t at, char* dst, uint64_t count);
    // Reads the bytes [done, done + count) of the open stored entry into dst,
    // of `wanted` bytes handed out in all; with the last of them, also the
    // rest of the block minizip would have read, into scratch. False when
    // the archive gave fewer.
    bool ReadStored(const Recorded& recorded, uint64_t done, char* dst, uint64_t count,
                    uint64_t wanted, char* scratch);

    ReadAheadFile file_;  // the archive's file, from handle_'s open to its close
    unzFile handle_;
    zlib_filefunc_def table_;
    NameIndex index_;  // of handle_'s central directory
    // The archive's file, which ExtractFile never writes by any of its names.
    OpenedFile archive_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_UNZIPPER_IMPL_HPP
