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

// minizip's case-insensitive comparison upper-cases a to z and nothing else.
void fold(const char* in, size_t length, char* out) {
    for (size_t i = 0; i < length; ++i) {
        const char c = in[i];
        out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
    }
}

uint32_t hash_of(const char* key, size_t length) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(key[i]);
        h *= 16777619u;
    }
    return h;
}

// The part of a stored name that minizip compares: at most kMaxName bytes
// are read, and a name is a C string there. When no NUL byte stops a name of
// kMaxName bytes or more, the unterminated buffer matches no request (every
// request is shorter), so the record cannot be found by any name.
bool comparable_length(const char* stored, uLong stored_size, size_t* length) {
    const size_t read = stored_size < kMaxName ? static_cast<size_t>(stored_size) : kMaxName;
    const void* nul = memchr(stored, 0, read);
    if (nul != 0) {
        *length = static_cast<size_t>(static_cast<const char*>(nul) - stored);
        return true;
    }
    *length = read;
    return stored_size < kMaxName;
}

// The fixed part of a central-directory record, in front of its name.
const uLong kRecordSize = 46;

bool same_info(const unz_file_info64& a, const unz_file_info64& b) {
    return a.version == b.version && a.version_needed == b.version_needed && a.flag == b.flag &&
           a.compression_method == b.compression_method && a.dosDate == b.dosDate &&
           a.crc == b.crc && a.compressed_size == b.compressed_size &&
           a.uncompressed_size == b.uncompressed_size && a.size_filename == b.size_filename &&
           a.size_file_extra == b.size_file_extra && a.size_file_comment == b.size_file_comment &&
           a.disk_num_start == b.disk_num_start && a.internal_fa == b.internal_fa &&
           a.external_fa == b.external_fa;
}

// Reads the current record and its name as unzLocateFile does: into a buffer
// of kMaxName bytes, terminated only when the name is shorter. minizip takes a
// failed one-byte host read of a header field for a short value and goes on
// shifted, so that a name can come out wrong with no error; the record is
// read twice and kept only when both readings agree, so that one failed host
// call never puts a wrong name into the index for good.
int read_record(unzFile file, unz_file_info64* info, char* name) {
    unz_file_info64 again;
    char name_again[kMaxName + 1];
    int err = unzGetCurrentFileInfo64(file, info, name, kMaxName, 0, 0, 0, 0);
    if (err == UNZ_OK) err = unzGetCurrentFileInfo64(file, &again, name_again, kMaxName, 0, 0, 0, 0);
    if (err != UNZ_OK) return err;
    const size_t read = info->size_filename < kMaxName ? static_cast<size_t>(info->size_filename)
                                                       : kMaxName;
    if (!same_info(*info, again) || memcmp(name, name_again, read) != 0) return UNZ_ERRNO;
    return UNZ_OK;
}

bool same_position(const unz_file_pos& a, const unz_file_pos& b) {
    return a.pos_in_zip_directory == b.pos_in_zip_directory && a.num_of_file == b.num_of_file;
}

}  // namespace

NameIndex::NameIndex() : frontier_(), frontier_span_(0), walked_(false), complete_(false) {}

int NameIndex::Locate(unzFile file, const char* name) noexcept {
    const size_t length = strlen(name);
    if (length >= kMaxName) return UNZ_PARAMERROR;
    char key[kMaxName];
    fold(name, length, key);
    const uint32_t hash = hash_of(key, length);
    if (const Record* known = Find(key, length, hash)) {
        unz_file_pos position = known->position;
        return unzGoToFilePos(file, &position);
    }
    if (complete_) return UNZ_END_OF_LIST_OF_FILE;
    try {
        return Walk(file, key, length, hash);
    } catch (...) {
        // Only growing the index throws, and it leaves the index as it was:
        // this lookup walks without it.
        unz_file_pos current;
        if (unzGetFilePos(file, &current) != UNZ_OK) unzGoToFirstFile(file);
        return unzLocateFile(file, name, kCaseInsensitive);
    }
}

int NameIndex::Walk(unzFile file, const char* key, size_t length, uint32_t hash) {
    int err;
    unz_file_pos expected = unz_file_pos();  // where the next record must stand
    bool check = walked_;
    if (!walked_) {
        err = unzGoToFirstFile(file);
    } else {
        // After a walk that found its name the frontier is still current;
        // otherwise it is read again, and the walk steps on from there.
        unz_file_pos current;
        if (unzGetFilePos(file, &current) != UNZ_OK || !same_position(current, frontier_)) {
            unz_file_pos position = frontier_;
            err = unzGoToFilePos(file, &position);
            if (err != UNZ_OK) return err;
        }
        err = unzGoToNextFile(file);
        expected.pos_in_zip_directory = frontier_.pos_in_zip_directory + frontier_span_;
        expected.num_of_file = frontier_.num_of_file + 1;
    }
    while (err == UNZ_OK) {
        unz_file_pos position;
        err = unzGetFilePos(file, &position);
        if (err != UNZ_OK) return err;
        // unzGoToNextFile steps by lengths it read once; a failed host read
        // there passes as a short value, and lands the walk off a record.
        if (check && !same_position(position, expected)) return UNZ_ERRNO;
        unz_file_info64 info;
        char stored[kMaxName + 1];
        err = read_record(file, &info, stored);
        if (err != UNZ_OK) return err;
        size_t stored_length = 0;
        uint32_t stored_hash = 0;
        const bool comparable = comparable_length(stored, info.size_filename, &stored_length);
        if (comparable) {
            fold(stored, stored_length, stored);
            stored_hash = hash_of(stored, stored_length);
            if (Find(stored, stored_length, stored_hash) == 0)
                Add(stored, stored_length, stored_hash, position);
        }
        // Only now is the record fully seen: when Add throws, it is read again.
        frontier_ = position;
        frontier_span_ = kRecordSize + info.size_filename + info.size_file_extra +
                         info.size_file_comment;
        walked_ = true;
        if (comparable && stored_hash == hash && stored_length == length &&
            memcmp(stored, key, length) == 0)
            return UNZ_OK;
        err = unzGoToNextFile(file);
        expected.pos_in_zip_directory = position.pos_in_zip_directory + frontier_span_;
        expected.num_of_file = position.num_of_file + 1;
        check = true;
    }
    if (err == UNZ_END_OF_LIST_OF_FILE) complete_ = true;
    return err;
}

const NameIndex::Record* NameIndex::Find(const char* key, size_t length, uint32_t hash) const {
    if (slots_.empty()) return 0;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots_[i];
        if (slot == 0) return 0;
        const Record& r = records_[slot - 1];
        // An empty name is compared by its length alone: while every name is
        // empty the store is too, and has no byte to point at.
        if (r.hash == hash && r.length == length &&
            (length == 0 || memcmp(&names_[r.offset], key, length) == 0))
            return &r;
    }
}

void NameIndex::Add(const char* key, size_t length, uint32_t hash, const unz_file_pos& position) {
    if ((records_.size() + 1) * 2 > slots_.size()) Grow();
    const Record record = {hash, static_cast<uint32_t>(length), names_.size(), position};
    records_.push_back(record);
    try {
        names_.insert(names_.end(), key, key + length);
    } catch (...) {
        records_.pop_back();
        throw;
    }
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(records_.size());
}

void NameIndex::Grow() {
    std::vector<uint32_t> larger(slots_.empty() ? 64 : slots_.size() * 2, 0);
    const size_t mask = larger.size() - 1;
    for (size_t r = 0; r < records_.size(); ++r) {
        size_t i = records_[r].hash & mask;
        while (larger[i] != 0) i = (i + 1) & mask;
        larger[i] = static_cast<uint32_t>(r + 1);
    }
    slots_.swap(larger);
}

}  // namespace pakton_ns
}  // namespace qarv
