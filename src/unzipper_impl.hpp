// The archive reader: minizip's unzip functions over the host file service.
#ifndef PAKTON_UNZIPPER_IMPL_HPP
#define PAKTON_UNZIPPER_IMPL_HPP

#include <minizip/unzip.h>

#include <string>
#include <vector>

#include "end_records.hpp"
#include "entry_reader.hpp"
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
    std::vector<std::string> EntryNames() override;
    unsigned int EntrySize(const std::string& entryName) override;
    void ExtractTo(const std::string& entryName, EntrySink& sink) override;
    std::vector<EntryInfo> Entries() override;
    void ExtractEntryTo(unsigned int index, EntrySink& sink) override;

private:
    // Makes entryName's entry current and gives its record's fields; throws
    // "File not found in archive" (std::bad_alloc when the index cannot
    // hold the request).
    void Locate(const std::string& entryName, EntryRecord* record);
    // Tells the index where the directory ends when the end record counts
    // 0xFFFF entries, which says only "65,535 or more", so that a walk of the
    // whole list ends there; a failed read leaves it to the next call.
    // Throws std::bad_alloc.
    void FindDirectoryEnd();
    // Makes the entry at position index current and gives its record's
    // fields; throws "No entry at that index in archive.", "Error while
    // reading file from archive." when the directory cannot be read up to
    // it, std::bad_alloc.
    void LocateAt(unsigned int index, EntryRecord* record);
    // Extracts the entry that locate (Locate or LocateAt, bound to its
    // name or index) makes current into sink, in the pieces ExtractTo
    // hands out; throws as locate and ExtractTo.
    template <class Locating>
    void ExtractLocatedTo(Locating locate, EntrySink& sink);

    // minizip's stream over the archive's file, which the constructor opens
    // and reads the end records of before minizip's open, and minizip's
    // close closes.
    ReadAheadFile file_;
    ArchiveShape shape_;
    bool shaped_;  // shape_ was read
    // Null for an archive with no entries, which minizip does not open and
    // which needs nothing kept open.
    unzFile handle_;
    zlib_filefunc_def table_;
    NameIndex index_;  // of handle_'s central directory
    EntryReader reader_;
    // The archive's file, which ExtractFile never writes by any of its names.
    OpenedFile archive_;
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_UNZIPPER_IMPL_HPP
