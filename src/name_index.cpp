#include "name_index.hpp"

#include <stdint.h>
#include <string.h>

#include <chrono>

#include "archive_file.hpp"
#include "zip_format.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

// UNZ_MAXFILENAMEINZIP inside minizip's unzip.c: minizip's lookup refuses
// requests this long or longer, and compares no more than this many bytes of
// a stored name. Below it, its outcome is the index's.
const size_t kMinizipLimit = 256;
// The longest name a record can hold.
const size_t kMaxName = 0xFFFF;
const int kCaseInsensitive = 2;
// The fixed part of a central-directory record, in front of its name.
const uLong kRecordSize = zip_format::kCentralSize;

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

bool folded_equal(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void Absorb(uint64_t m) {
        v3 ^= m;
        Round();
        v0 ^= m;
    }
};

// SipHash-1-3 of `length` bytes folded, under the key: whoever does not know
// the key cannot make names of one hash.
uint32_t hash_of(const uint64_t key[2], const char* name, size_t length) {
    SipState s = {key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull,
                  key[0] ^ 0x6c7967656e657261ull, key[1] ^ 0x7465646279746573ull};
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t m = 0;
        for (int k = 7; k >= 0; --k) m = m << 8 | static_cast<unsigned char>(fold(name[i + k]));
        s.Absorb(m);
    }
    uint64_t last = static_cast<uint64_t>(length) << 56;
    for (size_t k = 0; i + k < length; ++k)
        last |= static_cast<uint64_t>(static_cast<unsigned char>(fold(name[i + k]))) << (8 * k);
    s.Absorb(last);
    s.v2 ^= 0xFF;
    for (int r = 0; r < 3; ++r) s.Round();
    const uint64_t h = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// splitmix64's finalizer: spreads every bit of x over the result.
uint64_t spread(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

unz_file_pos after(const unz_file_pos& p, uLong span) {
    unz_file_pos next;
    next.pos_in_zip_directory = p.pos_in_zip_directory + span;
    next.num_of_file = p.num_of_file + 1;
    return next;
}

ZPOS64_T entry_count(unzFile file) {
    unz_global_info64 info;
    return unzGetGlobalInfo64(file, &info) == UNZ_OK ? info.number_entry : 0;
}

// The fields of a central record from its fixed part in memory, as minizip
// reads them where uLong has 64 bits.
EntryRecord record_at(const unsigned char* fixed) {
    EntryRecord r;
    r.flag = zip_format::u16(fixed + 8);
    r.compression_method = zip_format::u16(fixed + 10);
    r.crc = zip_format::u32(fixed + 16);
    r.compressed_size = zip_format::u32(fixed + 20);
    r.uncompressed_size = zip_format::u32(fixed + 24);
    return r;
}

EntryRecord record_of(const unz_file_info64& info) {
    EntryRecord r;
    r.compressed_size = info.compressed_size;
    r.uncompressed_size = info.uncompressed_size;
    r.crc = static_cast<uint32_t>(info.crc);
    r.flag = static_cast<uint16_t>(info.flag);
    r.compression_method = static_cast<uint16_t>(info.compression_method);
    return r;
}

}  // namespace

// One reading of the current record: its fields, and its name up to the first
// NUL byte.
struct NameIndex::Reading {
    // Only the lengths when taken from the file's memory (has_info false).
    unz_file_info64 info;
    bool has_info;
    const char* name;  // in buffer, or in a buffer for long names
    size_t length;
    size_t stored;               // every byte of the name, a NUL and what follows it included
    const unsigned char* fixed;  // the record's fixed part in the file's memory, or null
    char buffer[kMinizipLimit];

    uLong span() const {
        return kRecordSize + info.size_filename + info.size_file_extra + info.size_file_comment;
    }
};

NameIndex::NameIndex(const ArchiveFile* file)
    : NameIndex(file, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) ^
                          spread(static_cast<uint64_t>(
                              std::chrono::steady_clock::now().time_since_epoch().count()))) {}

NameIndex::NameIndex(const ArchiveFile* file, uint64_t seed)
    : file_(file), peek_(false), bias_(0), directory_end_(0), end_known_(false),
      most_records_(UINT64_MAX), next_(), started_(false), complete_(false) {
    key_[0] = spread(seed);
    key_[1] = spread(key_[0] ^ 0x9E3779B97F4A7C15ull);
}

// unzGoToNextFile's rule: a count of 0xFFFF (the 65,536-entry overflow) stops
// nothing, and a walk ends where a record cannot be read; with that count,
// also where the directory ends.
int NameIndex::GoTo(unzFile file, const unz_file_pos& position, ZPOS64_T entries) const {
    if (entries != 0xFFFF && static_cast<ZPOS64_T>(position.num_of_file) == entries)
        return UNZ_END_OF_LIST_OF_FILE;
    if (entries == 0xFFFF && end_known_ && position.pos_in_zip_directory == directory_end_)
        return UNZ_END_OF_LIST_OF_FILE;
    unz_file_pos target = position;
    return unzGoToFilePos(file, &target);
}

bool NameIndex::ReadHeld(const unz_file_pos& position, Reading* r) const noexcept {
    if (!peek_) return false;
    const int64_t at = static_cast<int64_t>(position.pos_in_zip_directory) + bias_;
    if (at < 0) return false;
    const unsigned char* fixed =
        reinterpret_cast<const unsigned char*>(file_->Peek(static_cast<uint64_t>(at), kRecordSize));
    if (fixed == 0) return false;
    const uLong name_length = zip_format::u16(fixed + 28);
    const char* name = file_->Peek(at + kRecordSize, static_cast<uint32_t>(name_length));
    if (name == 0) return false;
    r->info.size_filename = name_length;
    r->info.size_file_extra = zip_format::u16(fixed + 30);
    r->info.size_file_comment = zip_format::u16(fixed + 32);
    r->has_info = false;
    r->fixed = fixed;
    r->name = name;
    r->stored = name_length;
    const void* nul = memchr(name, 0, name_length);
    r->length = nul != 0 ? static_cast<size_t>(static_cast<const char*>(nul) - name) : name_length;
    return true;
}

uint32_t NameIndex::Hash(const char* name, size_t length) const noexcept {
    return hash_of(key_, name, length);
}

int NameIndex::Read(unzFile file, Reading* r, std::vector<char>* long_name) {
    const int err =
        unzGetCurrentFileInfo64(file, &r->info, r->buffer, sizeof r->buffer, 0, 0, 0, 0);
    if (err != UNZ_OK) return err;
    r->has_info = true;
    r->fixed = 0;
    r->name = r->buffer;
    size_t read = static_cast<size_t>(r->info.size_filename);
    if (read > sizeof r->buffer) {
        // Rare: read the record again, with room for its whole name.
        if (long_name->size() < read) long_name->resize(read);
        const int again = unzGetCurrentFileInfo64(file, &r->info, long_name->data(),
                                                  static_cast<uLong>(read), 0, 0, 0, 0);
        if (again != UNZ_OK) return again;
        r->name = long_name->data();
        if (r->info.size_filename < read) read = static_cast<size_t>(r->info.size_filename);
    }
    const void* nul = memchr(r->name, 0, read);
    r->length = nul != 0 ? static_cast<size_t>(static_cast<const char*>(nul) - r->name) : read;
    r->stored = read;
    return UNZ_OK;
}

int NameIndex::ReadAt(unzFile file, const unz_file_pos& position, Reading* reading,
                      std::vector<char>* long_name) {
    unz_file_pos target = position;
    const int err = unzGoToFilePos(file, &target);
    if (err != UNZ_OK) return err;
    return ReadHeld(position, reading) ? UNZ_OK : Read(file, reading, long_name);
}

int NameIndex::FieldsOf(unzFile file, const Reading& r, EntryRecord* record) {
    if (r.has_info) {
        *record = record_of(r.info);
        return UNZ_OK;
    }
    // minizip reads the sizes from a Zip64 field only where the record holds
    // the placeholder; otherwise its fields are those of the fixed part.
    if (zip_format::u32(r.fixed + 20) != zip_format::kPlaceholder &&
        zip_format::u32(r.fixed + 24) != zip_format::kPlaceholder) {
        *record = record_at(r.fixed);
        return UNZ_OK;
    }
    unz_file_info64 info;
    const int err = unzGetCurrentFileInfo64(file, &info, 0, 0, 0, 0, 0, 0);
    if (err == UNZ_OK) *record = record_of(info);
    return err;
}

size_t NameIndex::Room(uint64_t entries) const noexcept {
    const uint64_t most = most_records_ < 0xFFFF ? most_records_ : 0xFFFF;
    return static_cast<size_t>(entries < most ? entries : most);
}

void NameIndex::Cache(const Reading& reading, const unz_file_pos& position, ZPOS64_T entries) {
    // The end record's count is what the walk will meet: room for it at once.
    if (!started_) table_.Reserve(Room(entries));
    table_.Append(Hash(reading.name, reading.length), position);
    next_ = after(position, reading.span());
    started_ = true;
}

template <typename Visit>
int NameIndex::Walk(unzFile file, bool from_start, Visit visit) {
    const ZPOS64_T entries = entry_count(file);
    unz_file_pos position;
    int err;
    if (from_start || !started_) {
        position.pos_in_zip_directory = 0;
        position.num_of_file = 0;
        err = unzGoToFirstFile(file);
        if (err == UNZ_OK) err = unzGetFilePos(file, &position);
        // The end record counts no entries, and no record stands where the
        // central directory starts: an archive without entries. (With a count
        // of 0 minizip walks on while records can be read.)
        if (err != UNZ_OK && entries == 0 && !started_) {
            complete_ = true;
            return UNZ_END_OF_LIST_OF_FILE;
        }
    } else {
        position = next_;
        err = GoTo(file, position, entries);
    }
    while (err == UNZ_OK) {
        // minizip has just read the record without an error: from held
        // memory, its name and lengths are those bytes as minizip read them.
        Reading reading;
        if (!ReadHeld(position, &reading)) {
            err = Read(file, &reading, &long_name_);
            if (err != UNZ_OK) return err;
        }
        // Records in front of next_ are cached already.
        if (!complete_ && position.num_of_file == (started_ ? next_.num_of_file : 0))
            Cache(reading, position, entries);
        if (visit(reading)) return UNZ_OK;
        position = after(position, reading.span());
        err = GoTo(file, position, entries);
    }
    if (err == UNZ_END_OF_LIST_OF_FILE && started_ && position.num_of_file == next_.num_of_file)
        complete_ = true;
    return err;
}

int NameIndex::Locate(unzFile file, const char* name, EntryRecord* record) noexcept {
    const size_t length = strlen(name);
    if (length > kMaxName) return UNZ_END_OF_LIST_OF_FILE;  // no record holds such a name
    const uint32_t hash = Hash(name, length);
    try {
        table_.Index();
        size_t cursor = 0;
        for (size_t i; (i = table_.Next(hash, &cursor)) != NameTable::kNone;) {
            Reading r;
            const int err = ReadAt(file, table_.position(i), &r, &long_name_);
            if (err != UNZ_OK) return err;
            if (r.length == length && folded_equal(r.name, name, length))
                return record != 0 ? FieldsOf(file, r, record) : UNZ_OK;
        }
        if (complete_) return UNZ_END_OF_LIST_OF_FILE;
        int fields = UNZ_OK;
        const int err = Walk(file, false, [&](const Reading& r) {
            if (r.length != length || !folded_equal(r.name, name, length)) return false;
            if (record != 0) fields = FieldsOf(file, r, record);
            return true;
        });
        return err == UNZ_OK ? fields : err;
    } catch (...) {
        // Only growing the cache or the buffer for long names throws
        // (std::bad_alloc), and it leaves the cache consistent: this lookup
        // walks as minizip does, without it, where minizip's outcome is the
        // index's.
        if (length >= kMinizipLimit) return kOutOfMemory;
        unz_file_pos current;
        if (unzGetFilePos(file, &current) != UNZ_OK) unzGoToFirstFile(file);
        int err = unzLocateFile(file, name, kCaseInsensitive);
        unz_file_info64 info;
        if (err == UNZ_OK) err = unzGetCurrentFileInfo64(file, &info, 0, 0, 0, 0, 0, 0);
        if (err == UNZ_OK && record != 0) *record = record_of(info);
        return err;
    }
}

int NameIndex::List(unzFile file, std::vector<std::string>* names) {
    std::vector<std::string> all;
    const ZPOS64_T entries = entry_count(file);
    all.reserve(Room(entries));
    const int err = Walk(file, true, [&](const Reading& r) {
        all.push_back(std::string(r.name, r.length));
        return false;
    });
    if (err != UNZ_END_OF_LIST_OF_FILE) return err;
    names->swap(all);
    return UNZ_OK;
}

int NameIndex::ListRecords(unzFile file, RecordVisitor& visitor) {
    const int err = Walk(file, true, [&](const Reading& r) {
        const EntryRecord fields = r.has_info ? record_of(r.info) : record_at(r.fixed);
        return !visitor.Visit(r.name, r.stored, fields);
    });
    return err == UNZ_END_OF_LIST_OF_FILE ? UNZ_OK : err;
}

int NameIndex::LocateAt(unzFile file, size_t index, EntryRecord* record) {
    if (index < table_.size()) {
        unz_file_info64 info;
        unz_file_pos target = table_.position(index);
        int err = unzGoToFilePos(file, &target);
        if (err == UNZ_OK) err = unzGetCurrentFileInfo64(file, &info, 0, 0, 0, 0, 0, 0);
        if (err == UNZ_OK) *record = record_of(info);
        return err;
    }
    if (complete_) return UNZ_END_OF_LIST_OF_FILE;
    // The walk goes on from the first record not cached.
    size_t at = started_ ? static_cast<size_t>(next_.num_of_file) : 0;
    int fields = UNZ_OK;
    const int err = Walk(file, false, [&](const Reading& r) {
        if (at++ != index) return false;
        fields = FieldsOf(file, r, record);
        return true;
    });
    return err == UNZ_OK ? fields : err;
}

size_t NameTable::Next(uint32_t hash, size_t* cursor) const noexcept {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    // *cursor counts the slots looked at from the hash's own.
    for (size_t i = (hash + *cursor) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots_[i];
        if (slot == 0) return kNone;
        ++*cursor;
        if (entries_[slot - 1].hash == hash) return slot - 1;
    }
}

void NameTable::Append(uint32_t hash, const unz_file_pos& position) {
    const Entry entry = {hash, static_cast<uint32_t>(position.pos_in_zip_directory)};
    entries_.push_back(entry);
}

void NameTable::Reserve(size_t count) { entries_.reserve(count); }

void NameTable::Index() {
    if (indexed_ == entries_.size()) return;
    size_t slots = slots_.empty() ? 64 : slots_.size();
    while (slots < 2 * entries_.size()) slots *= 2;
    if (slots != slots_.size()) Rehash(slots);
    const size_t mask = slots_.size() - 1;
    for (; indexed_ < entries_.size(); ++indexed_) {
        size_t i = entries_[indexed_].hash & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<uint32_t>(indexed_ + 1);
    }
}

void NameTable::Rehash(size_t count) {
    std::vector<uint32_t> larger(count, 0);
    const size_t mask = larger.size() - 1;
    for (size_t e = 0; e < indexed_; ++e) {
        size_t i = entries_[e].hash & mask;
        while (larger[i] != 0) i = (i + 1) & mask;
        larger[i] = static_cast<uint32_t>(e + 1);
    }
    slots_.swap(larger);
}

}  // namespace pakton_ns
}  // namespace qarv
