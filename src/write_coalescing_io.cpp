// The writer's table: minizip makes about 15 writes, 2 tells and 2 seeks for
// a small entry, so that on a host whose cost per call is that of the system
// most of the time would go to calls. The local header and the patch are
// sent before the minizip call that made them returns, so that a failure is
// still reported by the step that caused it.
#include "write_coalescing_io.hpp"

#include <string.h>

#include "host_file.hpp"
#include "minizip_table.hpp"

namespace qarv {
namespace pakton_ns {

namespace {

const char kLocalHeaderSignature[] = {'P', 'K', 3, 4};
const uint32_t kLocalHeaderFixed = 30;  // the fields in front of the name

uint32_t little16(const char* p) {
    return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8;
}

}  // namespace

CoalescingWriteFile::CoalescingWriteFile() noexcept
    : host_(0), held_(kNothing), held_at_(0), collected_(), collected_size_(0), pieces_(),
      piece_count_(0), known_(false), position_(0), host_position_(0), after_tell_(false),
      failed_(false) {}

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
    return this;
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
    const uint32_t put = WriteRequest(buf, narrow_count(size));
    if (put != size) failed_ = true;
    return put;
}

long CoalescingWriteFile::Tell() noexcept {
    const uint32_t told = TellRequest();
    if (told >= kLostPosition) failed_ = true;
    return static_cast<long>(told);
}

long CoalescingWriteFile::Seek(uLong offset, int origin) noexcept {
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
        if (held_ == kLocalHeader && LocalHeaderComplete() && !Send()) return 0;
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
    const bool sent = held_ == kNothing || Send();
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
