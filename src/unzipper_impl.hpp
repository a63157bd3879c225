// The archive reader: minizip's unzip functions over the host file service.
#ifndef PAKTON_UNZIPPER_IMPL_HPP
#define PAKTON_UNZIPPER_IMPL_HPP

#include <minizip/unzip.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "file_identity.hpp"
#include "name_index.hpp"
#include "pakton.hpp"
#include "read_ahead_io.hpp"
#include "zip64_size.hpp"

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
    std::vector<std::string> EntryNames() override;
    unsigned int EntrySize(const std::string& entryName) override;
    void ExtractTo(const std::string& entryName, EntrySink& sink) override;
    std::vector<EntryInfo> Entries() override;
    void ExtractEntryTo(unsigned int index, EntrySink& sink) override;

private:
    // What the central directory records of an entry.
    struct Recorded {
        // Uncompressed; for the Zip64 placeholder the size in the entry's
        // Zip64 extra field when that is below it, else the placeholder.
        uint32_t size;
        uint32_t crc;
        // minizip compares no CRC-32 for this entry (it counts down from the
        // placeholder): the reader does.
        bool crc_ours;
        // Read straight from the archive file: stored, with both sizes below
        // the placeholder (set by OpenEntry).
        bool straight;
        uint32_t compressed;
    };

    // Makes entryName's entry current and gives its record's fields; throws
    // "File not found in archive" (std::bad_alloc when the index cannot
    // hold the request).
    void Locate(const std::string& entryName, EntryRecord* record);
    // Of the current entry, from its record's fields; false when the archive
    // cannot be read for its Zip64 size. Throws std::bad_alloc.
    bool Record(const EntryRecord& record, Recorded* recorded);
    // Tells the index where the directory ends when the end record counts
    // 0xFFFF entries, which says only "65,535 or more", so that a walk of the
    // whole list ends there; a failed read leaves it to the next call.
    // Throws std::bad_alloc.
    void FindDirectoryEnd();
    // Finds and opens entryName.
    Recorded OpenEntry(const std::string& entryName);
    // Closes the open entry, turning its status into the CRC or unknown error.
    void CloseEntry();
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
    // Null for an archive with no entries, which minizip does not open and
    // which needs nothing kept open.
    unzFile handle_;
    zlib_filefunc_def table_;
    NameIndex index_;  // of handle_'s central directory
    Zip64Sizes zip64_;
    // The archive's file, which ExtractFile never writes by any of its names.
    OpenedFile archive_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_UNZIPPER_IMPL_HPP
