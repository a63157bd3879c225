#include "entry_reader.hpp"

#include <zlib.h>

#include <new>

#include "pakton.hpp"
#include "whole_entry_inflate.hpp"
#include "zip_format.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

using namespace messages;

// unzReadCurrentFile returns its count as an int: requests are kept well
// below 2 GiB so that a count never comes back negative.
const uint64_t kMaxRequest = 1u << 30;

// The Zip64 placeholder: the real size is in an extra field, which minizip
// reads where uLong has 32 bits only. Also the size of an entry whose real
// size is unknown or 4 GiB or more.
using zip_format::kPlaceholder;

// The capacity of an extraction to the entry's end: more than any entry
// holds.
const uint64_t kEndless = ~uint64_t{0};

uint64_t smaller(uint64_t a, uint64_t b) { return a < b ? a : b; }

// minizip reads an entry's data from the archive in blocks of this size
// (UNZ_BUFSIZE in unzip.c), from the data's first byte on.
const uint64_t kMinizipBlock = 16384;

// How much of the archive minizip reads to hand out `wanted` bytes of a
// stored entry: whole blocks, but never past its compressed size.
uint64_t minizip_reads(uint64_t wanted, uint64_t compressed) {
    const uint64_t blocks = (wanted + kMinizipBlock - 1) / kMinizipBlock;
    return smaller(blocks * kMinizipBlock, compressed);
}

// The two ways the loop places an entry's bytes. Each gives the most bytes
// it takes (Capacity), memory for the next piece (Space) and for the rest of
// minizip's last block behind the last stored piece (PrepareTail, Tail),
// memory for the whole entry or none (Whole) and the place of what went
// there (TakeWhole), and passes on the sink's steps (Begin, Take, End).

// Into the caller's buffer, every piece behind the one before.
class IntoBuffer {
public:
    IntoBuffer(char* buffer, unsigned int capacity) : buffer_(buffer), capacity_(capacity) {}
    uint64_t Capacity(const Recorded&) const { return capacity_; }
    // The rest of minizip's block may not go into the caller's buffer: it
    // gets memory of its own, false when there is none.
    bool PrepareTail(uint64_t tail) {
        if (tail > 0) scratch_.reset(new (std::nothrow) char[tail]);
        return tail == 0 || scratch_;
    }
    char* Space(uint64_t done, uint64_t* room) const {
        *room = smaller(capacity_ - done, kMaxRequest);
        return buffer_ + done;
    }
    char* Tail(char*) const { return scratch_.get(); }
    char* Whole(uint32_t) const { return buffer_; }  // capacity_ holds it
    void TakeWhole(const char*, uint32_t) const {}
    void Begin() const {}
    void Take(const char*, uint64_t) const {}
    void End() const {}

private:
    char* buffer_;
    uint64_t capacity_;
    std::unique_ptr<char[]> scratch_;
};

// Through one chunk into a sink. Pieces of stored data start at multiples of
// the chunk, which is whole blocks of minizip's, so the rest of the last
// block fits behind the last piece.
class ThroughChunk {
public:
    ThroughChunk(char* chunk, uint32_t size, PieceSink& sink, EntryReader::Extent extent)
        : chunk_(chunk), size_(size), sink_(sink), extent_(extent) {}
    uint64_t Capacity(const Recorded& recorded) const {
        return extent_ == EntryReader::kWhole ? kEndless : recorded.size;
    }
    bool PrepareTail(uint64_t) const { return true; }
    char* Space(uint64_t, uint64_t* room) const {
        *room = size_;
        return chunk_;
    }
    char* Tail(char* piece_end) const { return piece_end; }
    // Memory of its own, for an entry within EntryReader::kWholeBound.
    char* Whole(uint32_t size) {
        if (size > EntryReader::kWholeBound) return 0;
        whole_.reset(new (std::nothrow) char[size]);
        return whole_.get();
    }
    // The sink gets it in pieces of the chunk's size, as it would have.
    void TakeWhole(const char* data, uint32_t size) const {
        for (uint32_t done = 0; done < size;) {
            const uint32_t piece = size - done < size_ ? size - done : size_;
            sink_.Take(data + done, piece);
            done += piece;
        }
    }
    void Begin() const { sink_.Begin(); }
    void Take(const char* data, uint64_t size) const {
        sink_.Take(data, static_cast<uint32_t>(size));
    }
    void End() const { sink_.End(); }

private:
    char* chunk_;
    uint32_t size_;
    PieceSink& sink_;
    EntryReader::Extent extent_;
    std::unique_ptr<char[]> whole_;
};

}  // namespace

// The open entry, closed on every way out; Close reports its status.
class EntryReader::Open {
public:
    explicit Open(unzFile handle) : handle_(handle), open_(true) {}
    ~Open() {
        if (open_) unzCloseCurrentFile(handle_);
    }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;

    // Closes the entry, turning its status into the CRC or unknown error.
    void Close() {
        open_ = false;
        const int status = unzCloseCurrentFile(handle_);
        if (status == UNZ_CRCERROR) throw ZipException(kCrcError);
        if (status != UNZ_OK) throw ZipException(kUnknownError);
    }

private:
    unzFile handle_;
    bool open_;
};

bool EntryReader::Record(unzFile handle, const EntryRecord& record, Recorded* recorded) {
    recorded->crc = record.crc;
    recorded->crc_ours = false;
    if (record.uncompressed_size < kPlaceholder) {
        recorded->size = static_cast<uint32_t>(record.uncompressed_size);
        return true;
    }
    // The placeholder as it stands in the record (minizip has not read the
    // Zip64 field), or a size of 4 GiB or more from that field: minizip does
    // not reach the end of such an entry, and compares no CRC-32.
    recorded->size = kPlaceholder;
    recorded->crc_ours = true;
    if (record.uncompressed_size > kPlaceholder) return true;
    // The record's lengths, to find its Zip64 field; the entry is current.
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(handle, &info, 0, 0, 0, 0, 0, 0) != UNZ_OK) return false;
    uint64_t size = 0;
    switch (zip64_.Read(handle, info, &size)) {
    case Zip64Sizes::kUnreadable: return false;
    case Zip64Sizes::kNone: return true;
    case Zip64Sizes::kFound: break;
    }
    if (size < kPlaceholder) recorded->size = static_cast<uint32_t>(size);
    return true;
}

bool EntryReader::Sizes(unzFile handle, const EntryRecord& record, uint32_t* size,
                        uint32_t* compressed) {
    uint64_t usize = record.uncompressed_size, csize = record.compressed_size;
    if (usize == kPlaceholder || csize == kPlaceholder) {
        // The sizes as minizip reads them, as EntrySize takes them: where
        // uLong has 32 bits minizip reads the Zip64 field itself, and is
        // laxer about its length than the reader.
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(handle, &info, 0, 0, 0, 0, 0, 0) != UNZ_OK) return false;
        usize = info.uncompressed_size;
        csize = info.compressed_size;
        uint64_t field_usize = usize, field_csize = csize;
        if ((usize == kPlaceholder || csize == kPlaceholder) &&
            zip64_.ReadSizes(handle, info, &field_usize, &field_csize) == Zip64Sizes::kUnreadable)
            return false;
        if (usize == kPlaceholder) usize = field_usize;
        if (csize == kPlaceholder) csize = field_csize;
    }
    *size = static_cast<uint32_t>(smaller(usize, kPlaceholder));
    *compressed = static_cast<uint32_t>(smaller(csize, kPlaceholder));
    return true;
}

Recorded EntryReader::OpenCurrent(unzFile handle, const EntryRecord& record) {
    // minizip would hand out the ciphertext of an encrypted entry, and the raw
    // bytes of one compressed by a method it cannot inflate, as content.
    const bool encrypted = (record.flag & 1u) != 0;
    const bool known_method = record.compression_method == 0 ||
                              record.compression_method == Z_DEFLATED;
    Recorded recorded;
    if (encrypted || !known_method || !Record(handle, record, &recorded))
        throw ZipException(kCannotOpenEntry);
    if (unzOpenCurrentFile(handle) != UNZ_OK) throw ZipException(kCannotOpenEntry);
    // A stored entry whose sizes are known is read from the archive file
    // straight into the destination, where minizip would copy it a byte at
    // a time through its own buffer.
    recorded.straight = record.compression_method == 0 && !recorded.crc_ours &&
                        record.compressed_size < kPlaceholder;
    recorded.compressed = static_cast<uint32_t>(smaller(record.compressed_size, kPlaceholder));
    return recorded;
}

bool EntryReader::ReadArchive(uint64_t at, char* dst, uint64_t count) {
    // A position above the host's 32 bits fails there, as minizip's seek
    // would.
    return file_.ReadAll(at, dst, count);
}

bool EntryReader::ReadStored(unzFile handle, const Recorded& recorded, uint64_t done, char* dst,
                             uint64_t count, uint64_t wanted, char* scratch) {
    const uint64_t start = unzGetCurrentFileZStreamPos64(handle);
    if (!ReadArchive(start + done, dst, count)) return false;
    // When these are the last bytes handed out, the rest of minizip's last
    // block is read too: an archive that ends inside it fails as with
    // minizip.
    const uint64_t end = done + count;
    if (end < smaller(wanted, recorded.compressed)) return true;
    return ReadArchive(start + end, scratch, minizip_reads(wanted, recorded.compressed) - end);
}

namespace {

// Whether compressed bytes could be a Deflate stream of size bytes: no
// stream is longer than its content by more than stored blocks' five bytes
// in 64 KiB and a few bytes at the end. A record that says more is damaged,
// and the memory it asks for whole is not given; minizip streams it.
bool plausible_deflate(uint64_t compressed, uint64_t size) {
    return compressed < kPlaceholder && compressed <= size + size / 8192 + 64;
}

}  // namespace

template <class Placement>
uint64_t EntryReader::Extract(unzFile handle, const EntryRecord& record, Placement& place) {
    const Recorded recorded = OpenCurrent(handle, record);
    Open open(handle);
    place.Begin();
    const uint64_t capacity = place.Capacity(recorded);
    const bool known = recorded.size != kPlaceholder;
    // A deflated entry whose sizes are known and that fits whole where it
    // goes is decompressed in one go, its CRC-32 checked; on any failure
    // minizip reads it as below, from its first byte.
    if (record.compression_method == Z_DEFLATED && known && !recorded.crc_ours &&
        recorded.size > 0 && capacity >= recorded.size &&
        plausible_deflate(record.compressed_size, recorded.size)) {
        char* const whole = place.Whole(recorded.size);
        if (whole != 0 &&
            inflate_whole_entry(file_, unzGetCurrentFileZStreamPos64(handle), recorded.compressed,
                                whole, recorded.size, recorded.crc, inflater_)) {
            place.TakeWhole(whole, recorded.size);
            place.End();
            open.Close();
            return recorded.size;
        }
    }
    // Where minizip counts down from the placeholder it would read on past
    // the entry's size: no further than that, as where it knows the size.
    const uint64_t limit = recorded.crc_ours && known && recorded.size < capacity ? recorded.size
                                                                                  : capacity;
    // A stored entry goes from the archive straight to its place; the bytes
    // handed out and the bytes read from the archive are minizip's.
    const uint64_t wanted = smaller(capacity, recorded.size);
    const uint64_t delivered = smaller(wanted, recorded.compressed);
    const uint64_t tail = minizip_reads(wanted, recorded.compressed) - delivered;
    // Without memory for the rest of minizip's block, minizip does the work.
    const bool straight = recorded.straight && place.PrepareTail(tail);
    // The CRC-32 is checked here where minizip does not check it.
    const bool ours = recorded.crc_ours || straight;
    uint32_t crc = 0;
    uint64_t total = 0;
    for (;;) {
        uint64_t room = 0;
        char* const dst = place.Space(total, &room);
        uint64_t got = 0;
        if (straight) {
            got = smaller(room, delivered - total);
            if (got == 0) break;
            if (!ReadStored(handle, recorded, total, dst, got, wanted, place.Tail(dst + got)))
                throw ZipException(kReadError);
        } else {
            const uint64_t request = smaller(limit - total, room);
            if (request == 0) break;
            const int n = unzReadCurrentFile(handle, dst, static_cast<unsigned int>(request));
            if (n < 0) throw ZipException(kReadError);
            if (n == 0) break;
            got = static_cast<uint64_t>(n);
        }
        if (ours) crc = crc32_of(crc, dst, static_cast<size_t>(got));
        place.Take(dst, got);
        total += got;
    }
    place.End();
    // minizip checks the CRC-32 only when every recorded byte arrived: a
    // Deflate stream that ends early would otherwise pass as success.
    if (known && total < capacity && total < recorded.size) throw ZipException(kReadError);
    open.Close();
    // Where minizip compares no CRC-32 the reader does, once the whole entry
    // has come: all its known size, or, when the size is unknown, what came
    // before the stream ended short of the capacity.
    const bool whole = known ? total == recorded.size : total < capacity;
    if (ours && whole && crc != recorded.crc) throw ZipException(kCrcError);
    return total;
}

unsigned int EntryReader::ExtractData(unzFile handle, const EntryRecord& record, char* buffer,
                                      unsigned int capacity) {
    IntoBuffer place(buffer, capacity);
    return static_cast<unsigned int>(Extract(handle, record, place));
}

void EntryReader::ExtractTo(unzFile handle, const EntryRecord& record, char* chunk,
                            uint32_t chunk_size, PieceSink& sink, Extent extent) {
    ThroughChunk place(chunk, chunk_size, sink, extent);
    Extract(handle, record, place);
}

}  // namespace pakton_ns
}  // namespace qarv
