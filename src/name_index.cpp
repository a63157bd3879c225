#include "name_index.hpp"

#include <string.h>

namespace qarv {
namespace pakton_ns {

namespace {

// UNZ_MAXFILENAMEINZIP inside minizip's unzip.c: requests this long or longer
// are refused, and no more than this many bytes of a stored name are read for
// the comparison.
const size_t kMaxName = 256;
const int kCaseInsensitive = 2;
// The fixed part of a central-directory record, in front of its name.
const uLong kRecordSize = 46;

// minizip's case-insensitive comparison upper-cases a to z and nothing else.
void fold(const char* in, size_t length, char* out) {
    for (size_t i = 0; i < length; ++i) {
        const char c = in[i];
        out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
    }
}

uint64_t mix(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}

// Of `length` bytes, eight at a time.
uint64_t hash_bytes(uint64_t h, const char* bytes, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        h = mix(h, word);
    }
    uint64_t tail = 0;
    memcpy(&tail, bytes + i, length - i);
    return mix(h, tail ^ (static_cast<uint64_t>(length) << 56));
}

uint32_t hash_of(const char* key, size_t length) {
    return static_cast<uint32_t>(hash_bytes(0x9E3779B97F4A7C15ull, key, length));
}

bool same_position(const unz_file_pos& a, const unz_file_pos& b) {
    return a.pos_in_zip_directory == b.pos_in_zip_directory && a.num_of_file == b.num_of_file;
}

unz_file_pos after(const unz_file_pos& p, uLong span) {
    unz_file_pos next;
    next.pos_in_zip_directory = p.pos_in_zip_directory + span;
    next.num_of_file = p.num_of_file + 1;
    return next;
}

// Makes the record after `from` current, as unzGoToNextFile would, but
// positioned by what the index read of `from` rather than by minizip's own
// copy of it: a failed host read can leave that copy wrong. `entries` is the
// end record's count, by which unzGoToNextFile stops.
int step(unzFile file, const unz_file_pos& from, uLong span, ZPOS64_T entries, unz_file_pos* next) {
    // minizip's rule: a count of 0xFFFF (the 65,536-entry overflow) stops
    // nothing; the walk ends where a record cannot be read.
    if (entries != 0xFFFF && static_cast<ZPOS64_T>(from.num_of_file) + 1 == entries)
        return UNZ_END_OF_LIST_OF_FILE;
    *next = after(from, span);
    unz_file_pos target = *next;
    return unzGoToFilePos(file, &target);
}

ZPOS64_T entry_count(unzFile file) {
    unz_global_info64 info;
    return unzGetGlobalInfo64(file, &info) == UNZ_OK ? info.number_entry : 0;
}

}  // namespace

// One reading of the current record, as unzLocateFile reads it: the name
// into a buffer of kMaxName bytes, terminated only when it is shorter.
struct NameIndex::Reading {
    unz_file_info64 info;
    char name[kMaxName + 1];

    int Read(unzFile file) {
        return unzGetCurrentFileInfo64(file, &info, name, kMaxName, 0, 0, 0, 0);
    }

    size_t name_bytes() const {
        return info.size_filename < kMaxName ? static_cast<size_t>(info.size_filename) : kMaxName;
    }

    uLong span() const {
        return kRecordSize + info.size_filename + info.size_file_extra + info.size_file_comment;
    }

    // The part of the name that minizip compares: a C string of at most
    // kMaxName bytes. When no NUL byte stops a name of kMaxName bytes or
    // more, the unterminated buffer matches no request (every request is
    // shorter): false.
    bool comparable(size_t* length) const {
        const size_t read = name_bytes();
        const void* nul = memchr(name, 0, read);
        *length = nul != 0 ? static_cast<size_t>(static_cast<const char*>(nul) - name) : read;
        return nul != 0 || info.size_filename < kMaxName;
    }

    // Of everything read, so that two readings can be compared.
    uint64_t digest() const {
        const uint64_t fields[] = {info.version,
                                   info.version_needed,
                                   info.flag,
                                   info.compression_method,
                                   info.dosDate,
                                   info.crc,
                                   info.compressed_size,
                                   info.uncompressed_size,
                                   info.size_filename,
                                   info.size_file_extra,
                                   info.size_file_comment,
                                   info.disk_num_start,
                                   info.internal_fa,
                                   info.external_fa};
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (uint64_t field : fields) h = mix(h, field);
        return hash_bytes(h, name, name_bytes());
    }
};

NameIndex::NameIndex()
    : last_(), last_span_(0), last_valid_(false), all_indexed_(false), pending_first_(),
      pending_reached_end_(false) {}

int NameIndex::Locate(unzFile file, const char* name, EntryRecord* record) noexcept {
    int err = Find(file, name);
    if (err != UNZ_OK) return err;
    unz_file_info64 info;
    err = ReadCurrent(file, &info);
    if (err != UNZ_OK || record == 0) return err;
    record->compressed_size = info.compressed_size;
    record->uncompressed_size = info.uncompressed_size;
    record->crc = static_cast<uint32_t>(info.crc);
    record->flag = static_cast<uint16_t>(info.flag);
    record->compression_method = static_cast<uint16_t>(info.compression_method);
    return UNZ_OK;
}

int NameIndex::List(unzFile file, std::vector<std::string>* names) {
    std::vector<std::string> all;
    std::vector<char> name(65536);
    int err = unzGoToFirstFile(file);
    while (err == UNZ_OK) {
        unz_file_info64 info;
        err = unzGetCurrentFileInfo64(file, &info, name.data(), static_cast<uLong>(name.size()), 0,
                                      0, 0, 0);
        if (err != UNZ_OK) return err;
        all.push_back(std::string(name.data()));
        err = unzGoToNextFile(file);
    }
    if (err != UNZ_END_OF_LIST_OF_FILE) return err;
    names->swap(all);
    return UNZ_OK;
}

int NameIndex::Find(unzFile file, const char* name) noexcept {
    const size_t length = strlen(name);
    if (length >= kMaxName) return UNZ_PARAMERROR;
    char key[kMaxName];
    fold(name, length, key);
    const uint32_t hash = hash_of(key, length);
    try {
        if (table_.Find(key, length, hash) == 0 && !all_indexed_ && !pending_digests_.empty())
            Confirm(file);
        if (const unz_file_pos* known = table_.Find(key, length, hash)) {
            unz_file_pos position = *known;
            return unzGoToFilePos(file, &position);
        }
        if (all_indexed_) return UNZ_END_OF_LIST_OF_FILE;
        return Walk(file, key, length);
    } catch (...) {
        // Only growing the index throws, and it leaves the index consistent:
        // this lookup walks without it.
        unz_file_pos current;
        if (unzGetFilePos(file, &current) != UNZ_OK) unzGoToFirstFile(file);
        return unzLocateFile(file, name, kCaseInsensitive);
    }
}

int NameIndex::ReadCurrent(unzFile file, unz_file_info64* info) noexcept {
    Reading reading;
    const int err = reading.Read(file);
    if (err != UNZ_OK) return err;
    *info = reading.info;
    // Right after a walk found its entry, this is the second reading of it.
    unz_file_pos current;
    if (pending_digests_.size() == 1 && unzGetFilePos(file, &current) == UNZ_OK &&
        same_position(current, pending_first_)) {
        const bool alike = reading.digest() == pending_digests_[0];
        try {
            if (alike) Trust(reading, current);
            ClearPending(alike);
        } catch (...) {
            // It stays pending, for the next lookup to read again.
        }
    }
    return UNZ_OK;
}

void NameIndex::Confirm(unzFile file) {
    size_t confirmed = 0;
    try {
        const ZPOS64_T entries = entry_count(file);
        unz_file_pos position = pending_first_;
        unz_file_pos target = position;
        int err = unzGoToFilePos(file, &target);
        for (; err == UNZ_OK && confirmed < pending_digests_.size(); ++confirmed) {
            // From the second on: Trust has just moved last_ to the record
            // before.
            if (confirmed > 0) {
                err = step(file, last_, last_span_, entries, &position);
                if (err != UNZ_OK) break;
            }
            Reading again;
            err = again.Read(file);
            if (err != UNZ_OK || again.digest() != pending_digests_[confirmed]) break;
            Trust(again, position);
        }
    } catch (...) {
        // The records confirmed so far are in the index; the rest stay
        // pending.
        pending_digests_.erase(pending_digests_.begin(),
                               pending_digests_.begin() + static_cast<ptrdiff_t>(confirmed));
        if (confirmed > 0) pending_first_ = after(last_, last_span_);
        throw;
    }
    // What did not read alike, and everything behind it, is walked again.
    ClearPending(confirmed == pending_digests_.size());
}

void NameIndex::Trust(Reading& reading, const unz_file_pos& position) {
    size_t length = 0;
    if (reading.comparable(&length)) {
        fold(reading.name, length, reading.name);
        const uint32_t hash = hash_of(reading.name, length);
        if (table_.Find(reading.name, length, hash) == 0)
            table_.Add(reading.name, length, hash, position);
    }
    last_ = position;
    last_span_ = reading.span();
    last_valid_ = true;
}

void NameIndex::ClearPending(bool all_trusted) {
    if (all_trusted && pending_reached_end_) all_indexed_ = true;
    pending_digests_.clear();
    pending_reached_end_ = false;
}

int NameIndex::Walk(unzFile file, const char* key, size_t length) {
    // Nothing is pending here: Locate has had the pending records confirmed.
    const ZPOS64_T entries = entry_count(file);
    unz_file_pos position;
    int err = last_valid_ ? step(file, last_, last_span_, entries, &position)
                          : unzGoToFirstFile(file);
    if (!last_valid_ && err == UNZ_OK) err = unzGetFilePos(file, &position);
    while (err == UNZ_OK) {
        Reading reading;
        err = reading.Read(file);
        if (err != UNZ_OK) return err;
        pending_digests_.push_back(reading.digest());
        if (pending_digests_.size() == 1) pending_first_ = position;
        size_t stored_length = 0;
        if (reading.comparable(&stored_length) && stored_length == length) {
            fold(reading.name, stored_length, reading.name);
            if (memcmp(reading.name, key, length) == 0) return UNZ_OK;
        }
        const unz_file_pos from = position;
        err = step(file, from, reading.span(), entries, &position);
    }
    if (err == UNZ_END_OF_LIST_OF_FILE) {
        if (pending_digests_.empty()) all_indexed_ = true;
        else pending_reached_end_ = true;
    }
    return err;
}

const unz_file_pos* NameTable::Find(const char* key, size_t length, uint32_t hash) const {
    if (slots_.empty()) return 0;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots_[i];
        if (slot == 0) return 0;
        const Entry& e = entries_[slot - 1];
        // An empty name may stand in an empty names_, whose data() is null.
        if (e.hash == hash && e.length == length &&
            (length == 0 || memcmp(names_.data() + e.offset, key, length) == 0))
            return &e.position;
    }
}

void NameTable::Add(const char* key, size_t length, uint32_t hash, const unz_file_pos& position) {
    // A larger table is a consistent one: a throw after Grow loses nothing.
    if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
    const Entry entry = {hash, static_cast<uint32_t>(length), names_.size(), position};
    entries_.push_back(entry);
    try {
        names_.insert(names_.end(), key, key + length);
    } catch (...) {
        entries_.pop_back();
        throw;
    }
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(entries_.size());
}

void NameTable::Grow() {
    std::vector<uint32_t> larger(slots_.empty() ? 64 : slots_.size() * 2, 0);
    const size_t mask = larger.size() - 1;
    for (size_t e = 0; e < entries_.size(); ++e) {
        size_t i = entries_[e].hash & mask;
        while (larger[i] != 0) i = (i + 1) & mask;
        larger[i] = static_cast<uint32_t>(e + 1);
    }
    slots_.swap(larger);
}

}  // namespace pakton_ns
}  // namespace qarv
