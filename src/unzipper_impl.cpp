#include "unzipper_impl.hpp"

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <new>
#include <utility>

#include "end_records.hpp"
#include "zip_format.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

using namespace messages;

using zip_format::kEndSignature;
using zip_format::kEndSize;
using zip_format::kLongestComment;
using zip_format::u16;
using zip_format::u32;

// Whether the file at path, read through table, is one end record with no
// entries and nothing else, its comment aside: what minizip 1.1 refuses to
// open, since it takes an end record at offset 0 for none. Any failure to
// read it is a no.
bool is_empty_archive(zlib_filefunc_def* table, const char* path) {
    void* const opaque = table->opaque;
    voidpf stream =
        table->zopen_file(opaque, path, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    if (stream == 0) return false;
    unsigned char end[kEndSize];
    bool empty = false;
    if (table->zseek_file(opaque, stream, 0, ZLIB_FILEFUNC_SEEK_END) == 0) {
        const long size = table->ztell_file(opaque, stream);
        if (size >= static_cast<long>(kEndSize) &&
            size <= static_cast<long>(kEndSize + kLongestComment) &&
            table->zseek_file(opaque, stream, 0, ZLIB_FILEFUNC_SEEK_SET) == 0 &&
            table->zread_file(opaque, stream, end, kEndSize) == kEndSize) {
            // Signature, this disk and the directory's disk 0, no entries on
            // either count, a directory of 0 bytes at offset 0, and a comment
            // that ends the file.
            empty = u32(end) == kEndSignature && u16(end + 4) == 0 && u16(end + 6) == 0 &&
                    u16(end + 8) == 0 && u16(end + 10) == 0 && u32(end + 12) == 0 &&
                    u32(end + 16) == 0 &&
                    kEndSize + u16(end + 20) == static_cast<unsigned long>(size);
        }
    }
    table->zclose_file(opaque, stream);
    return empty;
}

// ExtractFile's output: created once the entry is open, one fwrite per
// piece, closed on every way out and before any error is thrown.
class FileSink : public PieceSink {
public:
    FileSink(const std::string& path, const OpenedFile& archive)
        : path_(path), archive_(archive), out_(0) {}
    ~FileSink() {
        if (out_ != 0) fclose(out_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void Begin() override {
        // Opening the archive itself for writing would truncate it before
        // the entry is read: both would be lost.
        if (archive_.IsNamedBy(path_)) throw ZipException(kCannotCreateOutput);
        // Binary mode: a text-mode stream would rewrite line feeds on Windows.
        out_ = fopen(path_.c_str(), "wb");
        if (out_ == 0) throw ZipException(kCannotCreateOutput);
    }
    void Take(const char* data, uint32_t size) override {
        if (fwrite(data, 1, size, out_) != size) {
            Close();
            throw ZipException(kWriteOutputError);
        }
    }
    void End() override {
        if (Close() != 0) throw ZipException(kWriteOutputError);
    }

private:
    int Close() {
        FILE* const out = out_;
        out_ = 0;
        return fclose(out);
    }

    const std::string& path_;
    const OpenedFile& archive_;
    FILE* out_;
};

// ExtractTo's sink, as the entry reader sees it.
class CallersSink : public PieceSink {
public:
    explicit CallersSink(EntrySink& sink) : sink_(sink) {}
    void Take(const char* data, uint32_t size) override { sink_.Write(data, size); }

private:
    EntrySink& sink_;
};

// Entries' walk: each record as an EntryInfo, after those before it.
class InfoList : public RecordVisitor {
public:
    InfoList(unzFile handle, EntryReader& reader, std::vector<EntryInfo>* infos)
        : handle_(handle), reader_(reader), infos_(*infos), unreadable_(false) {}
    bool Visit(const char* name, size_t length, const EntryRecord& fields) override {
        EntryInfo info;
        info.name.assign(name, length);
        if (!reader_.Sizes(handle_, fields, &info.size, &info.compressedSize)) {
            unreadable_ = true;
            return false;
        }
        info.crc32 = fields.crc;
        info.method = fields.compression_method;
        info.isFolder = length > 0 && name[length - 1] == '/';
        infos_.push_back(std::move(info));
        return true;
    }
    // A Zip64 field could not be read.
    bool unreadable() const { return unreadable_; }

private:
    unzFile handle_;
    EntryReader& reader_;
    std::vector<EntryInfo>& infos_;
    bool unreadable_;
};

}  // namespace

boost::shared_ptr<Unzipper> Unzipper::OpenFile(const std::string& archivePath,
                                               const std::string& reserved) {
    return boost::shared_ptr<Unzipper>(new UnzipperImpl(archivePath, reserved));
}

UnzipperImpl::UnzipperImpl(const std::string& archivePath, const std::string&)
    : handle_(0), index_(&file_), reader_(&file_), archive_(archivePath) {
    fill_read_ahead_filefunc(&table_, &file_);
    handle_ = unzOpen2(archivePath.c_str(), &table_);
    if (handle_ == 0 && !is_empty_archive(&table_, archivePath.c_str()))
        throw ZipException(kCannotOpenFile);
    archive_.Identify(archivePath);
    // unzOpen2's last seek from the beginning went to the first central
    // record: lookups then read the directory from memory, however many.
    if (handle_ != 0) file_.HoldDirectory();
}

UnzipperImpl::~UnzipperImpl() {
    if (handle_ != 0) unzClose(handle_);
}

void UnzipperImpl::Locate(const std::string& entryName, EntryRecord* record) {
    // minizip's case-insensitive walk from the first record, answered from
    // what earlier lookups read where it can. A failed host read changes the
    // outcome of the lookup it happens in, and of no later one.
    if (handle_ == 0) throw ZipException(kFileNotFound);
    const int found = index_.Locate(handle_, entryName.c_str(), record);
    if (found == NameIndex::kOutOfMemory) throw std::bad_alloc();
    if (found != UNZ_OK) throw ZipException(kFileNotFound);
}

void UnzipperImpl::LocateAt(unsigned int index, EntryRecord* record) {
    if (handle_ == 0) throw ZipException(kNoSuchEntryIndex);
    FindDirectoryEnd();
    const int found = index_.LocateAt(handle_, index, record);
    if (found == UNZ_END_OF_LIST_OF_FILE) throw ZipException(kNoSuchEntryIndex);
    if (found != UNZ_OK) throw ZipException(kReadError);
}

void UnzipperImpl::FindDirectoryEnd() {
    unz_global_info64 info;
    DirectoryPlace place;
    if (!index_.end_known() && unzGetGlobalInfo64(handle_, &info) == UNZ_OK &&
        info.number_entry == 0xFFFF && find_directory(file_, &place))
        index_.EndAt(place.end);
}

std::vector<std::string> UnzipperImpl::EntryNames() {
    std::vector<std::string> names;
    if (handle_ == 0) return names;
    FindDirectoryEnd();
    if (index_.List(handle_, &names) != UNZ_OK) throw ZipException(kReadError);
    return names;
}

unsigned int UnzipperImpl::EntrySize(const std::string& entryName) {
    EntryRecord record;
    Locate(entryName, &record);
    Recorded recorded;
    if (!reader_.Record(handle_, record, &recorded)) throw ZipException(kReadError);
    return recorded.size;
}

unsigned int UnzipperImpl::ExtractData(const std::string& entryName, char* buffer,
                                       unsigned int capacity) {
    EntryRecord record;
    Locate(entryName, &record);
    return reader_.ExtractData(handle_, record, buffer, capacity);
}

void UnzipperImpl::ExtractFile(const std::string& entryName, const std::string& outputPath) {
    const std::unique_ptr<char[]> chunk = EntryReader::NewChunk(EntryReader::kFileChunk);
    EntryRecord record;
    Locate(entryName, &record);
    FileSink out(outputPath, archive_);
    reader_.ExtractTo(handle_, record, chunk.get(), EntryReader::kFileChunk, out,
                      EntryReader::kWhole);
}

void UnzipperImpl::ExtractTo(const std::string& entryName, EntrySink& sink) {
    const std::unique_ptr<char[]> chunk = EntryReader::NewChunk(EntryReader::kSinkChunk);
    EntryRecord record;
    Locate(entryName, &record);
    CallersSink to(sink);
    reader_.ExtractTo(handle_, record, chunk.get(), EntryReader::kSinkChunk, to,
                      EntryReader::kRecordedSize);
}

std::vector<EntryInfo> UnzipperImpl::Entries() {
    std::vector<EntryInfo> infos;
    if (handle_ == 0) return infos;
    FindDirectoryEnd();
    // Room for what the end record counts, up to the most it can say
    // without Zip64.
    unz_global_info64 global;
    if (unzGetGlobalInfo64(handle_, &global) == UNZ_OK)
        infos.reserve(static_cast<size_t>(global.number_entry < 0xFFFF ? global.number_entry
                                                                       : 0xFFFF));
    InfoList list(handle_, reader_, &infos);
    if (index_.ListRecords(handle_, list) != UNZ_OK || list.unreadable())
        throw ZipException(kReadError);
    return infos;
}

void UnzipperImpl::ExtractEntryTo(unsigned int index, EntrySink& sink) {
    const std::unique_ptr<char[]> chunk = EntryReader::NewChunk(EntryReader::kSinkChunk);
    EntryRecord record;
    LocateAt(index, &record);
    CallersSink to(sink);
    reader_.ExtractTo(handle_, record, chunk.get(), EntryReader::kSinkChunk, to,
                      EntryReader::kRecordedSize);
}

}  // namespace pakton_ns
}  // namespace qarv
