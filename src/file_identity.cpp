/*
 * Asks the system which volume and index stand behind a path and compares two such pairs, so that
 * one file is recognised under different names. An OpenedFile fixes its absolute path on
 * construction and gets its pair from Identify, while IsNamedBy looks up the candidate path afresh
 * on each call. If either pair is unknown, the comparison goes by path instead.
 */
#include "file_identity.hpp"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/stat.h>
#endif

#include <new>
#include <system_error>

namespace qarv {
namespace pakton_ns {

FileIdentity identity_of(const std::string& path) {
    FileIdentity identity = {false, 0, 0};
#if defined(_WIN32)
    // No access rights asked for and every sharing mode allowed: the file may
    // be open anywhere (the archive itself is), and folders open too.
    HANDLE file = CreateFileA(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (file == INVALID_HANDLE_VALUE) return identity;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
        identity.known = true;
        identity.volume = info.dwVolumeSerialNumber;
        // The cast comes before the shift because a 32-bit value cannot be shifted by 32: high 1
        // and low 2 give 0x100000002.
        identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(file);
#else
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        identity.known = true;
        identity.volume = static_cast<uint64_t>(st.st_dev);
        identity.index = static_cast<uint64_t>(st.st_ino);
    }
#endif
    return identity;
}

OpenedFile::OpenedFile(const std::string& path) : identity_{false, 0, 0} {
    try {
        const std::filesystem::path given(path);
        std::error_code error;
        absolute_ = std::filesystem::absolute(given, error);
        // A relative path kept as given still follows the working directory.
        if (error) absolute_ = given;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        absolute_.clear();
    }
}

void OpenedFile::Identify(const std::string& path) { identity_ = identity_of(path); }

bool OpenedFile::IsNamedBy(const std::string& path) const {
    const FileIdentity other = identity_of(path);
    // An index is unique only within its volume, so both numbers must match.
    if (identity_.known && other.known)
        return identity_.volume == other.volume && identity_.index == other.index;
    if (absolute_.empty()) return false;
    try {
        std::error_code error;
        return std::filesystem::equivalent(absolute_, std::filesystem::path(path), error) && !error;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace pakton_ns
}  // namespace qarv
