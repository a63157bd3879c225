// The writer's table: minizip makes about 15 writes, 2 tells and 2 seeks for
// a small entry, so that on a host whose cost per call is that of the system
// most of the time would go to calls. The local header and the patch are
// sent before the minizip call that made them returns, so that a failure is
// still reported by the step that caused it.
#include "write_coalescing_io.hpp"

#include <string.h>

#include <algorithm>

#include "host_file.hpp"
#include "minizip_table.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

const char kLocalHeaderSignature[] = {'P', 'K', 3, 4};
const uint32_t kLocalHeaderFixed = 30;  // the fields in front of the name

const char kCentralSignature[] = {'P', 'K', 1, 2};

uint32_t little16(const char* p) {
    return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8;
}

uint32_t little32(const char* p) { return little16(p) | little16(p + 2) << 16; }

void put32(char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace

CoalescingWriteFile::CoalescingWriteFile() noexcept
    : host_(0), held_(kNothing), held_at_(0), collected_(), collected_size_(0), pieces_(),
      piece_count_(0), known_(false), position_(0), host_position_(0), after_tell_(false),
      failed_(false), announce_(kNone), announced_(0), announced_size_(0), data_with_header_(false),
      fields_(), fields_at_host_(false), patch_due_(false), patch_(), patches_(), patching_(false),
      next_patch_(0), record_left_(0), scanned_(0), directory_size_(0), directory_buffer_() {}

CoalescingWriteFile::~CoalescingWriteFile() {
    if (host_ != 0) Close();
}

voidpf CoalescingWriteFile::Open(const char* filename, int mode) noexcept {
    if (host_ != 0) return 0;
    host_ = host_open(filename, host_mode(mode), 0);
    if (host_ == 0) return 0;
    // Where the host opens a file is its own business: the first tell or
    // seek tells.
    held_ = kNothing;
    collected_size_ = 0;
    piece_count_ = 0;
    known_ = after_tell_ = failed_ = false;
    announce_ = kNone;
    patch_due_ = false;
    patches_.clear();
    patching_ = false;
    directory_size_ = 0;
    return this;
}

void CoalescingWriteFile::ReserveAnnounce() {
    if (patches_.size() == patches_.capacity())
        patches_.reserve(std::max<size_t>(16, 2 * patches_.capacity()));
}

bool CoalescingWriteFile::Announce(const char* data, uint32_t size, uint32_t crc,
                                   uint32_t content_size) noexcept {
    announce_ = kNone;
    if (host_ == 0 || size == 0 || patches_.size() == patches_.capacity()) return false;
    announced_ = data;
    announced_size_ = size;
    data_with_header_ = false;
    put32(fields_, crc);
    put32(fields_ + 4, size);
    put32(fields_ + 8, content_size);
    announce_ = kPending;
    return true;
}

void CoalescingWriteFile::FillAnnounced() noexcept {
    memcpy(collected_ + kFieldsAt, fields_, kFieldsSize);
    patch_.local_header = static_cast<uint32_t>(held_at_);
}

bool CoalescingWriteFile::WriteAnnounced() noexcept {
    const bool announced = HeaderAnnounced() && held_ == kNothing && known_;
    announce_ = kNone;
    if (!announced) {
        failed_ = true;
        return false;
    }
    const uint32_t put = data_with_header_ ? announced_size_
                                           : WriteNow(announced_, announced_size_);
    data_with_header_ = false;
    const bool ok = put == announced_size_;
    if (!ok) failed_ = true;
    patch_.size = put;
    patch_due_ = true;
    // The header stands at the host as it went only when the data went too.
    fields_at_host_ = ok;
    patches_.push_back(patch_);  // within the room Announce reserved
    return ok;
}

bool CoalescingWriteFile::PatchAnnounced() noexcept {
    // minizip's patch of the entry it closes: its CRC-32, the compressed
    // size it counted (none) and the content's size.
    if (!patch_due_ || held_at_ != patch_.local_header + kFieldsAt) return false;
    patch_due_ = false;
    if (collected_size_ < 8) return false;
    put32(collected_ + 4, patch_.size);
    return fields_at_host_ && collected_size_ == kFieldsSize &&
           memcmp(collected_, fields_, kFieldsSize) == 0;
}

void CoalescingWriteFile::BeginDirectory() noexcept {
    patching_ = !patches_.empty();
    next_patch_ = 0;
    record_left_ = 0;
    scanned_ = 0;
    directory_size_ = 0;
}

uint32_t CoalescingWriteFile::ScanDirectory() noexcept {
    uint32_t at = scanned_;
    while (patching_) {
        const uint32_t skip = std::min(record_left_, directory_size_ - at);
        at += skip;
        record_left_ -= skip;
        if (record_left_ > 0 || directory_size_ - at < sizeof kCentralSignature) break;
        char* const record = directory_buffer_ + at;
        if (memcmp(record, kCentralSignature, sizeof kCentralSignature) != 0) {
            patching_ = false;  // past the last record
            break;
        }
        if (directory_size_ - at < kRecordFixed) break;
        // Records come in the order of their entries, and so of their local
        // headers; a record minizip could not keep has no patch to take.
        const uint32_t offset = little32(record + 42);
        while (next_patch_ < patches_.size() && patches_[next_patch_].local_header < offset)
            ++next_patch_;
        if (next_patch_ < patches_.size() && patches_[next_patch_].local_header == offset)
            put32(record + 20, patches_[next_patch_++].size);
        if (next_patch_ == patches_.size()) patching_ = false;
        record_left_ = kRecordFixed + little16(record + 28) + little16(record + 30) +
                       little16(record + 32);
    }
    scanned_ = at;
    return patching_ ? at : directory_size_;
}

bool CoalescingWriteFile::SendDirectory(uint32_t count) noexcept {
    bool reported = false;
    const uint32_t put = host_write(host_, directory_buffer_, count, &reported);
    if (reported || put != count) {
        Lose();
        patching_ = false;
        directory_size_ = 0;
        return false;
    }
    if (known_) host_position_ += put;
    memmove(directory_buffer_, directory_buffer_ + count, directory_size_ - count);
    directory_size_ -= count;
    scanned_ -= std::min(scanned_, count);
    return true;
}

uint32_t CoalescingWriteFile::WriteDirectory(const char* buf, uint32_t count) noexcept {
    after_tell_ = false;
    uint32_t taken = 0;
    while (taken < count) {
        const uint32_t n = std::min(count - taken, kDirectoryBuffer - directory_size_);
        memcpy(directory_buffer_ + directory_size_, buf + taken, n);
        directory_size_ += n;
        taken += n;
        if (known_) position_ += n;
        const uint32_t ready = ScanDirectory();
        if (ready > 0 && !SendDirectory(ready)) return 0;
    }
    return count;
}

bool CoalescingWriteFile::Collect(const void* buf, uint32_t count) noexcept {
    if (piece_count_ == kMaxPieces || count > kCollectSize - collected_size_) return false;
    memcpy(collected_ + collected_size_, buf, count);
    collected_size_ += count;
    pieces_[piece_count_++] = count;
    position_ += count;
    return true;
}

bool CoalescingWriteFile::LocalHeaderComplete() const noexcept {
    return collected_size_ >= kLocalHeaderFixed &&
           collected_size_ >=
               kLocalHeaderFixed + little16(collected_ + 26) + little16(collected_ + 28);
}

uint32_t CoalescingWriteFile::WriteNow(const void* buf, uint32_t count) noexcept {
    bool reported = false;
    const uint32_t put = host_write(host_, buf, count, &reported);
    // A report fails the write even when the host took every byte: it may
    // speak of bytes an earlier write handed over.
    if (reported) {
        Lose();
        return put < count ? put : 0;
    }
    if (known_) position_ = host_position_ = host_position_ + put;
    return put;
}

bool CoalescingWriteFile::SeekNow(uint64_t offset, int origin) noexcept {
    uint32_t at = 0;
    if (!host_seek(host_, offset, origin, &at)) {
        Lose();
        return false;
    }
    known_ = true;
    position_ = host_position_ = at;
    return true;
}

bool CoalescingWriteFile::Send() noexcept {
    const Held held = held_;
    held_ = kNothing;
    bool ok = true;
    // A patch goes where minizip's seek went; a seek the host refuses sends
    // none of the writes behind it, as minizip would not have made them.
    if (held == kPatch && PatchAnnounced()) {
        // The host has these bytes already: the header went with them.
        position_ = held_at_ + collected_size_;
        collected_size_ = 0;
        piece_count_ = 0;
        return true;
    }
    if (held == kLocalHeader) announce_ = kNone;
    if (held == kPatch) ok = SeekNow(held_at_, ZLIB_FILEFUNC_SEEK_SET);
    if (ok && collected_size_ > 0) {
        bool reported = false;
        const uint32_t put = host_write(host_, collected_, collected_size_, &reported);
        if (reported) {
            // Whatever the host took, it reported a failure: sending the
            // pieces again could only hide it.
            Lose();
            ok = false;
        } else if (put == collected_size_) {
            position_ = host_position_ = held_at_ + put;
        } else {
            ok = Replay(put);
        }
    }
    collected_size_ = 0;
    piece_count_ = 0;
    return ok;
}

bool CoalescingWriteFile::Replay(uint32_t sent) noexcept {
    // With nothing taken the host stands where the pieces start; otherwise
    // it is sent there.
    if (sent > 0) {
        if (!SeekNow(held_at_, ZLIB_FILEFUNC_SEEK_SET)) return false;
    } else {
        position_ = host_position_ = held_at_;
    }
    const char* piece = collected_;
    for (int i = 0; i < piece_count_; ++i) {
        if (WriteNow(piece, pieces_[i]) != pieces_[i]) return false;
        piece += pieces_[i];
    }
    return true;
}

uint32_t CoalescingWriteFile::Write(const void* buf, uLong size) noexcept {
    const uint32_t count = narrow_count(size);
    const uint32_t put = patching_ && held_ == kNothing
                             ? WriteDirectory(static_cast<const char*>(buf), count)
                             : WriteRequest(buf, count);
    if (put != size) failed_ = true;
    return put;
}

bool CoalescingWriteFile::EndDirectoryScan() noexcept {
    patching_ = false;
    if (directory_size_ == 0) return true;
    if (SendDirectory(directory_size_)) return true;
    failed_ = true;
    return false;
}

long CoalescingWriteFile::Tell() noexcept {
    // zipClose tells where the directory starts; a tell behind its first
    // write comes after its records.
    if (directory_size_ > 0) EndDirectoryScan();
    const uint32_t told = TellRequest();
    if (told >= kLostPosition) failed_ = true;
    return static_cast<long>(told);
}

long CoalescingWriteFile::Seek(uLong offset, int origin) noexcept {
    EndDirectoryScan();
    const bool moved = SeekRequest(offset, origin);
    if (!moved) failed_ = true;
    return moved ? 0 : -1;
}

uint32_t CoalescingWriteFile::WriteRequest(const void* buf, uint32_t count) noexcept {
    const bool after_tell = after_tell_;
    after_tell_ = false;
    if (held_ == kNothing) {
        // minizip tells where a local header goes, then writes its signature.
        if (known_ && after_tell && count == sizeof kLocalHeaderSignature &&
            memcmp(buf, kLocalHeaderSignature, count) == 0) {
            held_ = kLocalHeader;
            held_at_ = position_;
            Collect(buf, count);
            return count;
        }
        return WriteNow(buf, count);
    }
    if (Collect(buf, count)) {
        if (held_ == kLocalHeader && LocalHeaderComplete()) {
            // An announced entry's header goes with its CRC-32 and sizes,
            // and data that fits the pieces held goes with it, in the same
            // host write: a failure of either fails the header, and minizip
            // does not start the entry.
            // A record's offset of the header keeps to 32 bits.
            const bool announced = announce_ == kPending && held_at_ < kLostPosition;
            if (announced) {
                FillAnnounced();
                data_with_header_ = Collect(announced_, announced_size_);
            }
            if (!Send()) return 0;
            if (announced) announce_ = kHeaderSent;
        }
        return count;
    }
    // It does not fit: what is held goes first, and this write follows only
    // when all of that went through.
    if (!Send()) return 0;
    return WriteNow(buf, count);
}

uint32_t CoalescingWriteFile::TellRequest() noexcept {
    if (held_ == kLocalHeader && !Send()) return kLostPosition;
    after_tell_ = true;
    if (known_) return told_position(position_);
    if (failed_) {
        // After a failed request the host may stand anywhere (a failed seek
        // back leaves it inside a local header). minizip only appends, so
        // what it writes next belongs at the file's end.
        if (!SeekNow(0, ZLIB_FILEFUNC_SEEK_END)) return kLostPosition;
        return told_position(position_);
    }
    const uint32_t told = host_tell(host_);
    if (told < kLostPosition) {
        known_ = true;
        position_ = host_position_ = told;
    }
    return told;
}

bool CoalescingWriteFile::SeekRequest(uLong offset, int origin) noexcept {
    after_tell_ = false;
    if (held_ != kNothing) {
        // This seek is made whatever became of what was held, as minizip
        // makes the seek back after a failed patch.
        const bool sent = Send();
        // After a patch the host already has, it stands where minizip goes.
        if (sent && known_ && origin == ZLIB_FILEFUNC_SEEK_SET && offset == host_position_) {
            position_ = offset;
            return true;
        }
        return SeekNow(offset, origin) && sent;
    }
    if (known_ && origin == ZLIB_FILEFUNC_SEEK_SET && offset < position_) {
        held_ = kPatch;
        held_at_ = offset;
        position_ = offset;
        return true;
    }
    return SeekNow(offset, origin);
}

int CoalescingWriteFile::Close() noexcept {
    const bool scanned = EndDirectoryScan();
    const bool sent = (held_ == kNothing || Send()) && scanned;
    bool reported = false;
    const int result = host_close(host_, &reported);
    host_ = 0;
    known_ = after_tell_ = false;
    if (sent && result == 0 && !reported) return 0;
    failed_ = true;
    return -1;
}

zlib_filefunc_def* fill_write_coalescing_filefunc(zlib_filefunc_def* table,
                                                  CoalescingWriteFile* file) {
    return fill_filefunc(table, file);
}

}  // namespace pakton_ns
}  // namespace qarv
