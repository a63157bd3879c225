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
    : shape_(), shaped_(false), handle_(0), index_(&file_.archive()), reader_(&file_.archive()),
      archive_(archivePath) {
    // The file is opened once: minizip's open takes it as it is.
    ArchiveFile& file = file_.archive();
    if (!file.Open(archivePath.c_str())) throw ZipException(kCannotOpenFile);
    // The end records, read before minizip reads them, stay in a window
    // for its search. A small directory is held: lookups in random order
    // then read only their entry from the host.
    shaped_ = read_shape(file, &shape_);
    // A record takes 46 bytes at least: a count the span cannot hold gets
    // no room made for it.
    if (shaped_ && shape_.directory_end >= shape_.directory_start)
        index_.BoundRecords((shape_.directory_end - shape_.directory_start) / 46 + 1);
    const uint64_t first = shaped_ ? shape_.first_record() : 0;
    if (shaped_ && first < shape_.size && shape_.size - first <= ArchiveFile::kHoldCap)
        file.Hold(first, static_cast<uint32_t>(shape_.size - first));
    handle_ = unzOpen2(archivePath.c_str(), fill_read_ahead_filefunc(&table_, &file_));
    if (handle_ == 0) {
        // minizip leaves its file open when its own allocation fails.
        file_.Close();
        if (!shape_.empty) throw ZipException(kCannotOpenFile);
    }
    archive_.Identify(archivePath);
    // The shape holds where minizip's open read the first central record.
    if (handle_ != 0 && shaped_ && file_.last_set() == first) {
        index_.PeekAt(shape_.bias);
        reader_.KnowBias(shape_.bias);
    }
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
    if (index_.end_known() || unzGetGlobalInfo64(handle_, &info) != UNZ_OK ||
        info.number_entry != 0xFFFF)
        return;
    // Read again when the open could not read it.
    if (!shaped_) shaped_ = read_shape(file_.archive(), &shape_);
    if (shaped_) index_.EndAt(shape_.directory_end);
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

template <class Locating>
void UnzipperImpl::ExtractLocatedTo(Locating locate, EntrySink& sink) {
    const std::unique_ptr<char[]> chunk = EntryReader::NewChunk(EntryReader::kSinkChunk);
    EntryRecord record;
    locate(&record);
    CallersSink to(sink);
    reader_.ExtractTo(handle_, record, chunk.get(), EntryReader::kSinkChunk, to,
                      EntryReader::kRecordedSize);
}

void UnzipperImpl::ExtractTo(const std::string& entryName, EntrySink& sink) {
    ExtractLocatedTo([&](EntryRecord* record) { Locate(entryName, record); }, sink);
}

std::vector<EntryInfo> UnzipperImpl::Entries() {
    std::vector<EntryInfo> infos;
    if (handle_ == 0) return infos;
    FindDirectoryEnd();
    // Room for what the end record counts, as far as the directory holds it.
    unz_global_info64 global;
    if (unzGetGlobalInfo64(handle_, &global) == UNZ_OK)
        infos.reserve(index_.Room(global.number_entry));
    InfoList list(handle_, reader_, &infos);
    if (index_.ListRecords(handle_, list) != UNZ_OK || list.unreadable())
        throw ZipException(kReadError);
    return infos;
}

void UnzipperImpl::ExtractEntryTo(unsigned int index, EntrySink& sink) {
    ExtractLocatedTo([&](EntryRecord* record) { LocateAt(index, record); }, sink);
}

}  // namespace pakton_ns
}  // namespace qarv
