/*
 * Passes minizip's requests straight to the host_file.hpp functions, with no buffering between.
 * The only state is host_: Open fills it, the other calls use it, and Close empties it so that the
 * object can open another file.
 */
#include "host_io.hpp"

#include "host_file.hpp"
#include "minizip_table.hpp"

namespace pakton_test {

using namespace qarv::pakton_ns;

OneCallFile::~OneCallFile() {
    if (host_ != nullptr) Close();
}

void* OneCallFile::Open(const char* filename, int mode) noexcept {
    // Replacing host_ here would lose a handle that still has to be closed.
    if (host_ != nullptr) return nullptr;
    host_ = host_open(filename, host_mode(mode), nullptr);
    return host_ != nullptr ? this : nullptr;
}

uint32_t OneCallFile::Read(char* buf, uint32_t count) noexcept {
    return host_read(host_, buf, count, nullptr);
}

uint32_t OneCallFile::Write(const void* buf, uint32_t count) noexcept {
    return host_write(host_, buf, count, nullptr);
}

long OneCallFile::Tell() noexcept { return static_cast<long>(host_tell(host_)); }

long OneCallFile::Seek(uLong offset, int origin) noexcept {
    return host_seek(host_, offset, origin, nullptr) ? 0 : -1;
}

int OneCallFile::Close() noexcept {
    const int result = host_close(host_, nullptr);
    // Cleared even after a failed close, so that the destructor does not close the handle twice.
    host_ = nullptr;
    return result;
}

zlib_filefunc_def* fill_one_call_filefunc(zlib_filefunc_def* table, OneCallFile* file) {
    return fill_filefunc(table, file);
}

}  // namespace pakton_test
