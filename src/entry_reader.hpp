// The one way an entry's bytes come out of the archive: the entry minizip
// has current is opened, read in pieces (stored data straight from the
// archive file, anything else through minizip), held to its recorded size
// and CRC-32, and closed on every way out. ExtractData reads into the
// caller's buffer; ExtractFile and ExtractTo through a chunk into a sink.
#ifndef PAKTON_ENTRY_READER_HPP
#define PAKTON_ENTRY_READER_HPP

#include <minizip/unzip.h>

#include <stdint.h>

#include <memory>

#include "archive_file.hpp"
#include "deflate_engine.hpp"
#include "name_index.hpp"
#include "zip64_size.hpp"

namespace qarv {
namespace pakton_ns {

// What the central directory records of an entry, as the entry reader uses
// it.
struct Recorded {
    // Uncompressed; for the Zip64 placeholder the size in the entry's Zip64
    // extra field when that is below it, else the placeholder.
    uint32_t size;
    uint32_t crc;
    // minizip compares no CRC-32 for this entry (it counts down from the
    // placeholder): the entry reader does.
    bool crc_ours;
    // Read straight from the archive file: stored, with both sizes below the
    // placeholder (set when the entry is opened).
    bool straight;
    uint32_t compressed;
};

// Where ExtractTo hands an entry's bytes, one piece after another. Each
// member may throw; the entry is closed then, and the exception goes on
// unchanged.
class PieceSink {
public:
    // Once the entry is open, before any of it is read.
    virtual void Begin() {}
    // The next size bytes (size > 0); data is valid only during the call.
    virtual void Take(const char* data, uint32_t size) = 0;
    // After the last piece, before the size and CRC-32 checks.
    virtual void End() {}

protected:
    ~PieceSink() = default;
};

class EntryReader {
public:
    // The memory ExtractTo moves an entry through: ExtractFile's, one fwrite
    // each, and the sink's, large enough that inflating into it costs no
    // more than inflating into the caller's buffer (at 64 KiB, zlib's extra
    // calls to fill it cost some 2 % on a deflated entry). Whole blocks of
    // minizip's, so that the rest of its last block fits behind the last
    // piece of stored data.
    static constexpr uint32_t kFileChunk = 64 * 1024;
    static constexpr uint32_t kSinkChunk = 128 * 1024;
    // The largest deflated entry ExtractTo and ExtractFile decompress whole
    // in memory of their own, its compressed bytes beside it (ExtractData
    // does so into a buffer that holds it, at any size): small enough that
    // an extraction into a sink keeps within 1 MiB of heap whatever the
    // entry's size, on a 32-bit host with many readers open too.
    static constexpr uint32_t kWholeBound = 512 * 1024;
    // How far ExtractTo reads.
    enum Extent {
        kWhole,         // to the end of the entry's data
        kRecordedSize,  // as ExtractData into a buffer of the recorded size
    };

    // file is the archive's, read by position for stored data and Zip64
    // fields.
    explicit EntryReader(ArchiveFile* file) : file_(*file), zip64_(file) {}

    // The bytes in front of the archive, from the shape read at the open.
    void KnowBias(int64_t bias) { zip64_.KnowBias(bias); }

    // A chunk of `size` bytes for ExtractTo; throws std::bad_alloc.
    static std::unique_ptr<char[]> NewChunk(uint32_t size) {
        return std::unique_ptr<char[]>(new char[size]);
    }

    // Of the current entry, whose central record is `record`; false when the
    // archive cannot be read for its Zip64 size. Throws std::bad_alloc.
    bool Record(unzFile handle, const EntryRecord& record, Recorded* recorded);
    // Both sizes of the current entry, whose central record's 32-bit fields
    // are in `record`: each as the record holds it or, for the placeholder,
    // as its Zip64 extra field does, the uncompressed one as Record gives
    // it; a size the record does not give below 4 GiB is the placeholder.
    // False when the archive cannot be read for the Zip64 field. Throws
    // std::bad_alloc.
    bool Sizes(unzFile handle, const EntryRecord& record, uint32_t* size, uint32_t* compressed);

    // Opens the current entry, whose central record is `record`, and copies
    // at most capacity bytes of it into buffer; returns how many. Throws
    // ZipException with ExtractData's texts, std::bad_alloc.
    unsigned int ExtractData(unzFile handle, const EntryRecord& record, char* buffer,
                             unsigned int capacity);
    // Opens the current entry and hands it to sink through chunk (of
    // kFileChunk or kSinkChunk bytes, chunk_size), as far as extent says.
    // Throws ZipException with ExtractData's texts, std::bad_alloc, and what
    // sink throws.
    void ExtractTo(unzFile handle, const EntryRecord& record, char* chunk, uint32_t chunk_size,
                   PieceSink& sink, Extent extent);

private:
    class Open;

    // The extraction loop, over where the bytes are placed (entry_reader.cpp).
    template <class Placement>
    uint64_t Extract(unzFile handle, const EntryRecord& record, Placement& place);
    // Opens the current entry; throws "Found file in archive, but could not
    // open it." (std::bad_alloc when its Zip64 record does not fit).
    Recorded OpenCurrent(unzFile handle, const EntryRecord& record);
    // Reads count bytes of the archive at `at` into dst; false when fewer
    // arrived or the seek failed.
    bool ReadArchive(uint64_t at, char* dst, uint64_t count);
    // Reads the bytes [done, done + count) of the open stored entry into dst,
    // of `wanted` bytes handed out in all; with the last of them, also the
    // rest of the block minizip would have read, into scratch. False when
    // the archive gave fewer.
    bool ReadStored(unzFile handle, const Recorded& recorded, uint64_t done, char* dst,
                    uint64_t count, uint64_t wanted, char* scratch);

    ArchiveFile& file_;
    Zip64Sizes zip64_;
    WholeInflater inflater_;  // for deflated entries read whole, kept from one to the next
};

}  // namespace pakton_ns
}  // namespace qarv

#endif  // PAKTON_ENTRY_READER_HPP
